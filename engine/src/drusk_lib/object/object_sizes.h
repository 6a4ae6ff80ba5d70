// The lengths of the object files an index update records, read on the
// thread pool ahead of the update (while the caller does other work), and
// the look-up of object files from their open prefix folders.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace drusk {

struct ObjectMap;

// Status reads of object files, each looked up from its open prefix folder
// instead of from the root: most of a stat is the walk down the path. The
// folders are opened once, before any read; a read that fails here is to be
// made again by full path, so errors are those of a plain stat.
class ObjectStats {
 public:
  // Opens nothing unless `wanted`.
  ObjectStats(const std::filesystem::path& objects, bool wanted);
  ~ObjectStats();
  ObjectStats(const ObjectStats&) = delete;
  ObjectStats& operator=(const ObjectStats&) = delete;

  // Whether the object file of `id` was read into `st` (links followed).
  bool stat(const std::string& id, struct stat& st) const;

 private:
  std::array<int, 256> folders_{};
};

// The lengths of the object files of the blobs of a map, by id.
class ObjectSizes {
 public:
  ObjectSizes() = default;
  // Reads them for every blob of `map` with an id, in parallel; an object
  // that cannot be read this way is left out (whoever needs it reads it
  // again and reports what it finds). Views into the map's ids: the map
  // must outlive the result.
  static ObjectSizes read(const ObjectMap& map, const std::filesystem::path& objects);

  std::optional<std::uint64_t> find(std::string_view id) const;

 private:
  std::unordered_map<std::string_view, std::uint64_t> sizes_;
};

}  // namespace drusk
