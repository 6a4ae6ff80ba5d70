#include "drusk_lib/object/object_sizes.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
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

}  // namespace

ObjectStats::ObjectStats(const fs::path& objects, bool wanted) {
  folders_.fill(-1);
  // A path too long for a plain stat is never read from a folder.
  if (!wanted || objects.native().size() + 80 > PATH_MAX) return;
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < folders_.size(); ++i) {
    const char name[3] = {kHex[i >> 4], kHex[i & 15], 0};
    folders_[i] = ::open((objects / name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
}

ObjectStats::~ObjectStats() {
  for (int fd : folders_)
    if (fd >= 0) ::close(fd);
}

bool ObjectStats::stat(const std::string& id, struct stat& st) const {
  if (!is_object_id(id)) return false;
  const int high = hex_value(id[0]), low = hex_value(id[1]);
  if (high < 0 || low < 0) return false;
  const int fd = folders_[static_cast<size_t>(high * 16 + low)];
  return fd >= 0 && ::fstatat(fd, id.c_str() + 2, &st, 0) == 0;
}

ObjectSizes ObjectSizes::read(const ObjectMap& map, const fs::path& objects) {
  std::vector<const std::string*> ids;
  ids.reserve(map.blobs.size());
  for (const auto& [path, blob] : map.blobs)
    if (blob.hash) ids.push_back(&*blob.hash);
  const ObjectStats stats(objects, !ids.empty());
  constexpr std::int64_t kUnread = -1;
  std::vector<std::int64_t> sizes(ids.size(), kUnread);
  parallel_for_ranges(ids.size(), 256, [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      struct stat st {};
      if (stats.stat(*ids[i], st)) sizes[i] = static_cast<std::int64_t>(st.st_size);
    }
  });
  ObjectSizes out;
  out.sizes_.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    if (sizes[i] != kUnread) out.sizes_.emplace(*ids[i], static_cast<std::uint64_t>(sizes[i]));
  return out;
}

std::optional<std::uint64_t> ObjectSizes::find(std::string_view id) const {
  auto it = sizes_.find(id);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace drusk
