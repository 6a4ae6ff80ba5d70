// What the command layer needs of the application shell: directories,
// windows by label, events, the main thread and the application version.
// The GTK shell (desktop/src/shell) and the headless driver each implement it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace velmorant {

namespace fs = std::filesystem;

// Failures of the shell carry a display text; commands answer it as is.
template <class T>
using ShellResult = tl::expected<T, std::string>;
using ShellStatus = tl::expected<void, std::string>;

inline tl::unexpected<std::string> shell_error(std::string text) {
  return tl::unexpected(std::move(text));
}

// How to build a window. Unset fields keep the shell's defaults
// (visible, resizable, decorated).
struct WindowOptions {
  std::string label;
  std::string url = "/";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool overlay_title_bar = false;  // transparent title bar, content under it
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool file_drop = true;
  std::string user_agent;   // empty: the web view's own
  std::string init_script;  // runs before the page's scripts on every load
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Per-user application-data and cache directories; none when the home
  // directory cannot be found.
  virtual std::optional<fs::path> app_data_dir() = 0;
  virtual std::optional<fs::path> app_cache_dir() = 0;
  virtual std::string version() = 0;

  // Windows by label. Operations on a label that names no window fail.
  virtual bool window_exists(const std::string& label) = 0;
  virtual ShellResult<bool> is_visible(const std::string& label) = 0;
  virtual ShellResult<bool> is_minimized(const std::string& label) = 0;
  virtual ShellStatus show(const std::string& label) = 0;
  virtual ShellStatus hide(const std::string& label) = 0;
  virtual ShellStatus set_focus(const std::string& label) = 0;
  virtual ShellStatus unminimize(const std::string& label) = 0;
  // Closes for good, without a close request.
  virtual ShellStatus close(const std::string& label) = 0;
  virtual ShellStatus create_window(const WindowOptions& options) = 0;
  virtual ShellStatus open_devtools(const std::string& label) = 0;

  // Events. The payload is JSON text, sent as written (so it keeps the key
  // order and number forms its writer chose).
  virtual ShellStatus emit_all(const std::string& event, const std::string& payload_json) = 0;
  virtual ShellStatus emit_to(const std::string& label, const std::string& event,
                              const std::string& payload_json) = 0;

  // Runs fn on the main thread (queued; returns at once).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the process at once with the exit code; runs no clean-up.
  [[noreturn]] virtual void exit_now(int code) = 0;
};

// What the dispatcher hands a body besides its bound keys.
struct CallContext {
  Shell& app;
  std::string window;  // label of the calling window
};

// The application identifier: the last component of the directories below.
inline constexpr const char* kAppIdentifier = "com.tolvane.velmorant-lite";

// $XDG_DATA_HOME (default ~/.local/share) / identifier; none without a home.
std::optional<fs::path> xdg_app_data_dir();
// $XDG_CACHE_HOME (default ~/.cache) / identifier; none without a home.
std::optional<fs::path> xdg_app_cache_dir();

}  // namespace velmorant
