// Window modes and quitting, reached from the command table.
#pragma once

#include <optional>
#include <string>

#include "commands/shell_seam.h"

namespace velmorant::window_commands {

ShellStatus switch_to_main_mode(Shell& app, const std::optional<std::string>& project_id,
                                const std::optional<std::string>& setup_args);
ShellStatus switch_to_mini_mode(Shell& app, bool expanded, const std::optional<std::string>& project_id);
[[noreturn]] void quit_app(Shell& app);
// Opens the web inspector of the window; whatever happens, the command answers null.
void open_devtool(Shell& app, const std::string& label);

}  // namespace velmorant::window_commands
