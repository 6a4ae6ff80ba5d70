// What the shell tells the program about a window (the program's window-event
// handler acts on close requests only).
#pragma once

#include <functional>
#include <string>

#include "commands/shell_seam.h"

namespace velmorant {

enum class WindowEventKind { CloseRequested, Focused, Blurred, Destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  std::string label;
  // Close requests only: keep the window for the moment...
  std::function<void()> prevent_close;
  // ...and close it after the clean-up. A page that listens to
  // window_close_requested (the main window's) is handed the close instead and
  // decides itself; any other window goes for good, without a new request.
  std::function<ShellStatus()> close;
};

}  // namespace velmorant
