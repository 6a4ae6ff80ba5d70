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

  constexpr std::int64_t kUnread = -1;
  std::vector<std::int64_t> sizes(grouped.size(), kUnread);
  parallel_for_ranges(grouped.size(), 256, [&](const tbb::blocked_range<size_t>& r) {
    std::string folder_name;
    int fd = -1;
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const std::string& id = *grouped[i];
      if (fd < 0 || id.compare(0, 2, folder_name) != 0) {
        if (fd >= 0) ::close(fd);
        folder_name = id.substr(0, 2);
        fd = ::open((objects / folder_name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      }
      struct stat st {};
      if (fd >= 0 && ::fstatat(fd, id.c_str() + 2, &st, 0) == 0) sizes[i] = static_cast<std::int64_t>(st.st_size);
    }
    if (fd >= 0) ::close(fd);
  });
  out.sizes_.reserve(grouped.size());
  for (size_t i = 0; i < grouped.size(); ++i)
    if (sizes[i] != kUnread) out.sizes_.emplace(*grouped[i], static_cast<std::uint64_t>(sizes[i]));
  return out;
}

std::optional<std::uint64_t> ObjectSizes::find(std::string_view id) const {
  auto it = sizes_.find(id);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace drusk
