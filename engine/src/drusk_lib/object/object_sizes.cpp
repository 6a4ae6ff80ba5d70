#include "drusk_lib/object/object_sizes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "drusk_lib/object/tree.h"
#include "utils/hash_object/object_path.h"
#include "utils/parallel.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The prefix folder of `id` (0 to 255), or -1 for an id that is not read
// from one.
int prefix_of(const std::string& id) {
  if (!is_object_id(id)) return -1;
  const int high = hex_value(id[0]), low = hex_value(id[1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

ObjectSizes ObjectSizes::read(const ObjectMap& map, const fs::path& objects) {
  ObjectSizes out;
  // A path too long for a plain stat is never read from a folder.
  if (objects.native().size() + 80 > PATH_MAX) return out;
  // The ids grouped by prefix folder, so each thread holds one folder open
  // at a time: a process holding hundreds of descriptors at once makes the
  // kernel grow its table, which waits for every thread of the process.
  constexpr size_t kFolders = 256;
  std::vector<std::pair<int, const std::string*>> ids;
  ids.reserve(map.blobs.size());
  std::vector<size_t> start(kFolders + 1, 0);
  for (const auto& [path, blob] : map.blobs) {
    if (!blob.hash) continue;
    const int prefix = prefix_of(*blob.hash);
    if (prefix < 0) continue;
    ids.emplace_back(prefix, &*blob.hash);
    ++start[static_cast<size_t>(prefix) + 1];
  }
  for (size_t f = 0; f < kFolders; ++f) start[f + 1] += start[f];
  std::vector<const std::string*> grouped(ids.size());
  std::vector<size_t> next(start.begin(), start.end() - 1);
  for (const auto& [prefix, id] : ids) grouped[next[static_cast<size_t>(prefix)]++] = id;

  // Each prefix folder's ids are read and looked up on their own, so the
  // tables are filled side by side.
  out.by_prefix_.resize(kFolders);
  parallel_for_each_index(
      kFolders,
      [&](size_t f) {
        if (start[f] == start[f + 1]) return;
        const std::string folder = (objects / grouped[start[f]]->substr(0, 2)).native();
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        Table& table = out.by_prefix_[f];
        table.reserve(start[f + 1] - start[f]);
        for (size_t i = start[f]; i < start[f + 1]; ++i) {
          const std::string& id = *grouped[i];
          struct stat st {};
          if (::fstatat(fd, id.c_str() + 2, &st, 0) == 0)
            table.emplace(id, static_cast<std::uint64_t>(st.st_size));
        }
        ::close(fd);
      },
      1);
  return out;
}

std::optional<std::uint64_t> ObjectSizes::find(std::string_view id) const {
  if (by_prefix_.empty() || id.size() < 2) return std::nullopt;
  const int high = hex_value(id[0]), low = hex_value(id[1]);
  if (high < 0 || low < 0) return std::nullopt;
  const Table& table = by_prefix_[static_cast<size_t>(high * 16 + low)];
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace drusk
