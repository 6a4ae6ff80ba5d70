// Window modes (main, mini, entry), the cached mode, window close clean-up and
// quitting. Reached from the command table, the setup hook and second starts.
#pragma once

#include <optional>
#include <string>

#include "commands/shell_seam.h"
#include "shell/window_event.h"

namespace velmorant::window_commands {

// Shows (restoring a minimised window, announcing on_window_show to a hidden
// one) and focuses, or hides. A missing window is skipped.
ShellStatus set_window_visible(Shell& app, const std::string& label, bool visible);

// The cached mode in <app data>/current_mode: the four bytes, no line feed.
ShellStatus cache_current_mode(Shell& app, const std::string& mode);
// "main" when the file is absent; its text unchanged otherwise.
ShellResult<std::string> get_cache_current_mode(Shell& app);

// "Halvendrum/<version> (<os> <arch>)".
std::string main_window_user_agent(const std::string& version);
// Stores the setup arguments in the page's sessionStorage under setup_args.
std::string setup_args_init_script(const std::string& setup_args);
WindowOptions main_window_options(const std::string& version, const std::optional<std::string>& url,
                                  const std::optional<std::string>& setup_args);

ShellStatus open_main_window_if_closed(Shell& app, const std::optional<std::string>& url,
                                       const std::optional<std::string>& setup_args);
ShellStatus switch_to_main_mode(Shell& app, const std::optional<std::string>& project_id,
                                const std::optional<std::string>& setup_args);
ShellStatus switch_to_mini_mode(Shell& app, bool expanded, const std::optional<std::string>& project_id);
[[noreturn]] void quit_app(Shell& app);
// Opens the web inspector of the window; whatever happens, the command answers null.
void open_devtool(Shell& app, const std::string& label);

// The listener of every window's events: a close request removes the
// temporary preview folder before the window goes.
void window_event_handler(Shell& app, const WindowEvent& event);

}  // namespace velmorant::window_commands
