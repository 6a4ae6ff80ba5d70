// The engine's clock: UTC now and Unix seconds, with a test seam so tests can
// make several operations fall into one second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace drusk::clock {

using TimePoint = std::chrono::system_clock::time_point;

// The current UTC time.
TimePoint now();
// Whole seconds since the Unix epoch (rounded towards the past).
std::int64_t unix_seconds();
// Waits until unix_seconds() has moved past `seconds`.
void wait_past_second(std::int64_t seconds);

// Test seam: while set, now() asks `fn` and waiting calls `sleep` (which a test
// double uses to move its time on). Empty functions restore the system clock.
void set_clock_for_testing(std::function<TimePoint()> fn,
                           std::function<void(std::chrono::nanoseconds)> sleep);

}  // namespace drusk::clock
