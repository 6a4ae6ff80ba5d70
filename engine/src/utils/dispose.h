// Freeing a large structure away from the caller: the maps of a folder of
// 100,000 files take tens of milliseconds to free, which no caller needs to
// wait for once it is done with them.
#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace drusk {

// Takes `value` and destroys it on a thread of its own, or in place when no
// thread can be started. `value` must own everything it holds: nothing it
// points to may be freed or changed by anyone else before it is gone.
template <class T>
void dispose_in_background(T&& value) {
  static_assert(!std::is_lvalue_reference_v<T>, "hand over the value itself (std::move)");
  auto owned = std::make_unique<std::decay_t<T>>(std::move(value));
  try {
    std::thread([held = std::move(owned)]() mutable { held.reset(); }).detach();
  } catch (const std::system_error&) {
    // The thread was not started; what it was given is freed here.
  }
}

}  // namespace drusk
