// The window positioner's one placement: right centre of the monitor.
#pragma once

namespace velmorant::shell {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct Point {
  int x = 0, y = 0;
};

// The window's right edge at the monitor's right edge, its vertical centre at
// the monitor's vertical centre (integer halves).
inline Point right_centre(const Rect& monitor, int window_width, int window_height) {
  return {monitor.x + monitor.width - window_width, monitor.y + monitor.height / 2 - window_height / 2};
}

}  // namespace velmorant::shell
