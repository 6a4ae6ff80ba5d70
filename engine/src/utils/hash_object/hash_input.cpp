/*
 * Runs hash_object over many paths on the TBB pool and gathers the digests, as a map keyed by path
 * or as a list in input order. The public functions all go through the template hash_all. A path
 * whose hashing returns an error is logged and leaves an empty slot, while the others carry on.
 * Tasks write only their own slots of the shared result, so it needs no lock.
 */
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <optional>

#include "platform/log.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// The path as text with every invalid UTF-8 sequence shown as U+FFFD.
std::string display_path(const fs::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an impossible
    // lead.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= raw.size() && is_valid_utf8(std::string_view(raw).substr(i, len));
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips a single byte, so valid text right after a bad one survives: "a", FF, "b" gives "a",
      // U+FFFD, "b". A cut-off E2 82 gives two marks.
      i += 1;
    }
  }
  return out;
}

const fs::path& path_text(const fs::path& path) { return path; }
const std::string& path_text(const std::string& path) { return path; }
// Pointers are dereferenced unchecked, so none may be null.
const std::string& path_text(const std::string* path) { return *path; }

// hash_object of every path on the pool: the digest of paths[i] at [i], none
// where it failed (logged). Logs the summary line.
template <class Path>
std::vector<std::optional<Digest>> hash_all(const std::vector<Path>& paths, ObjectKind kind, bool write,
                                            const fs::path& object_dir) {
  const auto start = std::chrono::steady_clock::now();

  // Sized before the tasks start, so no slot moves while they write.
  std::vector<std::optional<Digest>> digests(paths.size());
  auto hash_one = [&](std::size_t i) {
    const fs::path path(path_text(paths[i]));
    auto hashed = hash_object(path, kind, write, object_dir);
    if (hashed) {
      digests[i] = hashed->first;
    } else {
      LOG_ERROR("[hash_object] {}, err {}", display_path(path), hashed.error().display());
    }
  };
  try {
    // Grain 1: one task per path, so large and small files balance out.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, paths.size(), 1), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) hash_one(i);
    });
  } catch (const std::exception& e) {
    // Digests stored before the exception are kept and returned; paths not reached stay empty.
    LOG_ERROR("[hash_object] thread pool failed: {}", e.what());
  }

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Counts the paths given, failed ones included. 2007 ms is shown as 2.007s.
  LOG_INFO("Hashed {} objects in {}.{:03}s", paths.size(), elapsed / 1000, elapsed % 1000);
  return digests;
}

}  // namespace

std::map<fs::path, Digest> hash_input(const std::vector<fs::path>& paths, ObjectKind kind, bool write,
                                      const fs::path& object_dir) {
  const auto digests = hash_all(paths, kind, write, object_dir);
  std::map<fs::path, Digest> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Failed paths are left out of the map, and a path given twice keeps its first digest.
    if (digests[i]) out.emplace(paths[i], *digests[i]);
  }
  return out;
}

std::vector<std::optional<Digest>> hash_each(const std::vector<std::string>& paths, ObjectKind kind, bool write,
                                             const fs::path& object_dir) {
  return hash_all(paths, kind, write, object_dir);
}

std::vector<std::optional<Digest>> hash_each(const std::vector<const std::string*>& paths, ObjectKind kind, bool write,
                                             const fs::path& object_dir) {
  // The call blocks until the pool is done, so the pointed-to strings need to live only until it
  // returns.
  return hash_all(paths, kind, write, object_dir);
}

}  // namespace drusk
