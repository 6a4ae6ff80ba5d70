// Modification times of files as a listing read them, by the blob of an
// object map each stands for: an index update that takes them reads those
// files no second time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <tbb/parallel_sort.h>

namespace drusk {

struct Blob;

// A file's modification time as its status gives it.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

class FileTimes {
 public:
  void add(const Blob* blob, FileTime time) { times_.emplace_back(blob, time); }
  // Once every time is added: makes them found.
  void seal() {
    tbb::parallel_sort(times_.begin(), times_.end(),
                       [](const auto& a, const auto& b) { return std::less<const Blob*>()(a.first, b.first); });
  }
  const FileTime* find(const Blob* blob) const {
    auto it = std::lower_bound(times_.begin(), times_.end(), blob, [](const auto& item, const Blob* b) {
      return std::less<const Blob*>()(item.first, b);
    });
    return it != times_.end() && it->first == blob ? &it->second : nullptr;
  }

 private:
  std::vector<std::pair<const Blob*, FileTime>> times_;
};

}  // namespace drusk
