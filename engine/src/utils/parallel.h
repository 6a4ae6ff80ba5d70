// Parallel loops that stay on the calling thread for small jobs. The first
// use of the thread pool in a process loads its allocator and starts a thread
// per core, about 1.5 ms: as long as a whole status of a small folder. A job
// of fewer than `serial_below` items therefore runs in place, in index order;
// the bodies are the same either way.
#pragma once

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

namespace drusk {

inline constexpr std::size_t kSmallJob = 64;

// The `serial_below` that runs a job in place exactly when `small` is true
// (for loops whose items differ in size: the caller judges the whole job).
constexpr std::size_t in_place_when(bool small) { return small ? static_cast<std::size_t>(-1) : 0; }

// body(i) for every i below n.
template <class Body>
void parallel_for_each_index(std::size_t n, const Body& body, std::size_t serial_below = kSmallJob) {
  if (n < serial_below) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  tbb::parallel_for(std::size_t(0), n, body);
}

// body(range) over [0, n) in ranges of about `grain` items (one range of all
// of them when run in place).
template <class Body>
void parallel_for_ranges(std::size_t n, std::size_t grain, const Body& body, std::size_t serial_below = kSmallJob) {
  if (n < serial_below) {
    if (n > 0) body(tbb::blocked_range<std::size_t>(0, n, n));
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), body);
}

// Both calls, side by side when the job is not small.
template <class First, class Second>
void parallel_pair(bool small, const First& first, const Second& second) {
  if (small) {
    first();
    second();
    return;
  }
  tbb::parallel_invoke(first, second);
}

}  // namespace drusk
