// Modification times of files as a listing read them, by the key of an object
// map each stands for (the key itself, not its text: the map must outlive
// them): an index update that takes them reads those files no second time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <tbb/parallel_sort.h>

namespace drusk {

// A file's modification time as its status gives it.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

class FileTimes {
 public:
  void add(const std::string* key, FileTime time) { times_.emplace_back(key, time); }
  // Once every time is added: makes them found.
  void seal() {
    tbb::parallel_sort(times_.begin(), times_.end(),
                       [](const auto& a, const auto& b) { return std::less<const std::string*>()(a.first, b.first); });
  }
  const FileTime* find(const std::string* key) const {
    auto it = std::lower_bound(times_.begin(), times_.end(), key, [](const auto& item, const std::string* k) {
      return std::less<const std::string*>()(item.first, k);
    });
    return it != times_.end() && it->first == key ? &it->second : nullptr;
  }

 private:
  std::vector<std::pair<const std::string*, FileTime>> times_;
};

}  // namespace drusk
