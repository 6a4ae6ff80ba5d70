/*
 * Supplies the current time and a wait for the next second, both through replaceable functions
 * guarded by one mutex.
 */
#include "platform/clock.h"

#include <mutex>
#include <thread>

namespace drusk::clock {

namespace {

std::mutex g_mutex;
std::function<TimePoint()> g_now;
std::function<void(std::chrono::nanoseconds)> g_sleep;

}  // namespace

TimePoint now() {
  std::function<TimePoint()> fn;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    fn = g_now;
  }
  // Called on a copy after the lock is released, so a replacement may itself use this clock
  // without deadlocking.
  return fn ? fn() : std::chrono::system_clock::now();
}

std::int64_t unix_seconds() {
  using namespace std::chrono;
  // floor keeps times before 1970 consistent: -0.5 s gives -1, not 0.
  return floor<seconds>(now().time_since_epoch()).count();
}

void wait_past_second(std::int64_t seconds) {
  using namespace std::chrono;
  while (unix_seconds() <= seconds) {
    auto next = TimePoint(std::chrono::seconds(seconds + 1));
    auto left = duration_cast<nanoseconds>(next - now());
    // Keeps the wait positive if the second has just passed.
    if (left < milliseconds(1)) left = milliseconds(1);
    std::function<void(nanoseconds)> sleep;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      sleep = g_sleep;
    }
    // A replacement sleep must let now() advance, or the loop never ends.
    if (sleep)
      sleep(left);
    else
      std::this_thread::sleep_for(left);
  }
}

void set_clock_for_testing(std::function<TimePoint()> fn,
                           std::function<void(std::chrono::nanoseconds)> sleep) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_now = std::move(fn);
  g_sleep = std::move(sleep);
}

}  // namespace drusk::clock
