// The lengths of the object files an index update records, read ahead of
// it, possibly on the thread pool while the caller does other work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace drusk {

struct ObjectMap;

// The lengths of the object files of the blobs of a map, by id.
class ObjectSizes {
 public:
  ObjectSizes() = default;
  // Reads them for every blob of `map` with an id, in parallel, each object
  // looked up from its prefix folder (most of a stat by full path is the
  // walk down to it). An object that cannot be read this way is left out:
  // whoever needs it reads it by path and reports what a plain stat finds.
  // Views into the map's ids: the map must outlive the result.
  static ObjectSizes read(const ObjectMap& map, const std::filesystem::path& objects);

  std::optional<std::uint64_t> find(std::string_view id) const;

 private:
  using Table = std::unordered_map<std::string_view, std::uint64_t>;
  std::vector<Table> by_prefix_;  // by prefix folder (0 to 255); empty when nothing was read
};

}  // namespace drusk
