// Modification times of files as a listing read them, by the key of an object
// map each stands for (the key itself, not its text: the map must outlive
// them): an index update that takes them reads those files no second time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <tbb/parallel_sort.h>

namespace drusk {

// A file's modification time in nanoseconds since 1970, as an index entry
// records it; kUnknownTime for one too far off for that.
constexpr std::int64_t kUnknownTime = std::numeric_limits<std::int64_t>::min();
inline std::int64_t time_in_nanos(std::int64_t seconds, std::uint32_t nanos) {
  std::int64_t time = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &time) || __builtin_add_overflow(time, nanos, &time))
    return kUnknownTime;
  return time;
}

class FileTimes {
 public:
  void add(const std::string* key, std::int64_t time) { times_.emplace_back(key, time); }
  // Once every time is added: makes them found.
  void seal() {
    tbb::parallel_sort(times_.begin(), times_.end(),
                       [](const auto& a, const auto& b) { return std::less<const std::string*>()(a.first, b.first); });
  }
  const std::int64_t* find(const std::string* key) const {
    auto it = std::lower_bound(times_.begin(), times_.end(), key, [](const auto& item, const std::string* k) {
      return std::less<const std::string*>()(item.first, k);
    });
    return it != times_.end() && it->first == key ? &it->second : nullptr;
  }

 private:
  std::vector<std::pair<const std::string*, std::int64_t>> times_;
};

}  // namespace drusk
