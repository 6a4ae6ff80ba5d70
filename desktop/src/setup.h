// The setup hook: once per start, after the shell has created the hidden
// `entry` and `mini` windows, it decides between main and mini mode, places
// the small windows and applies the stored log level.
#pragma once

#include <string>
#include <vector>

#include "commands/shell_seam.h"

namespace velmorant {

// Window placement the hook needs beyond the command layer's shell.
class WindowPlacement {
 public:
  virtual ~WindowPlacement() = default;
  virtual ShellStatus set_size(const std::string& label, int width, int height) = 0;
  virtual ShellStatus move_to_right_centre(const std::string& label) = 0;
};

enum class StartMode { Main, Mini };

struct SetupOutcome {
  StartMode mode = StartMode::Main;
};

// argv: this start's command line, program path first. An error fails start-up.
ShellResult<SetupOutcome> setup_handler(Shell& app, WindowPlacement& placement, const std::vector<std::string>& argv);

}  // namespace velmorant
