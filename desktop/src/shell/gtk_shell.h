// The desktop shell on GTK 3 and WebKitGTK: windows by label each with its own
// web view, the app scheme serving the embedded pages, the command bridge,
// events, close interception, second-start hand-over and the plug-ins.
// No GTK type appears in this header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/shell_seam.h"
#include "shell/app_config.h"
#include "shell/plugins.h"
#include "shell/window_event.h"
#include "shell/window_state.h"

namespace velmorant::shell {

class GtkShell;
struct GtkShellImpl;

using SetupHook = std::function<ShellStatus(GtkShell&)>;
using WindowEventHandler = std::function<void(Shell&, const WindowEvent&)>;
using SecondStartHandler = std::function<void(Shell&, std::vector<std::string> args, std::string cwd)>;
using CommandHandler = std::function<void(CommandCall)>;

class GtkShell final : public Shell, public PluginHost {
 public:
  GtkShell(AppConfig config, std::vector<std::string> argv);
  ~GtkShell() override;

  // Plug-ins, registered in the order the program gives.
  void plugin_positioner();
  void plugin_fs_watch();
  void plugin_single_instance(SecondStartHandler handler);
  void plugin_store();
  void plugin_autostart(std::vector<std::string> launch_args);
  void plugin_window_state(WindowStateFlags flags);

  void setup(SetupHook hook);
  void on_window_event(WindowEventHandler handler);
  void manage(CancelState state) { cancel_state_ = std::move(state); }
  void invoke_handler(CommandHandler handler);

  // Creates the configured windows, runs the setup hook and the event loop;
  // returns the exit status when the last window has gone.
  int run();

  const std::vector<std::string>& argv() const { return argv_; }
  const AppConfig& config() const { return config_; }
  Plugins& plugins() { return *plugins_; }

  // Window placement used by the setup hook.
  ShellStatus set_size(const std::string& label, int width, int height);
  ShellStatus move_to_right_centre(const std::string& label);

  // Shell
  std::optional<fs::path> app_data_dir() override;
  std::optional<fs::path> app_cache_dir() override;
  std::string version() override { return config_.version; }
  bool window_exists(const std::string& label) override;
  ShellResult<bool> is_visible(const std::string& label) override;
  ShellResult<bool> is_minimized(const std::string& label) override;
  ShellStatus show(const std::string& label) override;
  ShellStatus hide(const std::string& label) override;
  ShellStatus set_focus(const std::string& label) override;
  ShellStatus unminimize(const std::string& label) override;
  ShellStatus close(const std::string& label) override;
  ShellStatus create_window(const WindowOptions& options) override;
  ShellStatus open_devtools(const std::string& label) override;
  ShellStatus emit_all(const std::string& event, const std::string& payload_json) override;
  ShellStatus emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;
  void run_on_main(std::function<void()> fn) override;
  [[noreturn]] void exit_now(int code) override;

  // PluginHost
  Shell& shell() override { return *this; }
  ShellStatus request_close(const std::string& label) override;
  ShellStatus minimize(const std::string& label) override;
  ShellStatus maximize(const std::string& label) override;
  ShellStatus toggle_maximize(const std::string& label) override;
  ShellStatus start_dragging(const std::string& label) override;
  ShellResult<bool> is_focused(const std::string& label) override;
  ShellStatus set_always_on_top(const std::string& label, bool on) override;
  ShellResult<nlohmann::json> inner_position(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  void show_dialog(const std::string& window, const DialogOptions& options,
                   std::function<void(ShellResult<nlohmann::json>)> done) override;
  ShellStatus register_shortcut(const std::string& window, const std::string& accelerator) override;
  ShellStatus unregister_all_shortcuts() override;
  std::string asset_url(const std::filesystem::path& file) override;
  ShellStatus open_path(const std::string& path) override;

 private:
  friend struct GtkShellImpl;
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs fn on the main thread and waits for its result.
  template <class F>
  auto on_main(F&& fn) -> decltype(fn());

  AppConfig config_;
  std::vector<std::string> argv_;
  std::thread::id main_thread_;
  std::unique_ptr<GtkShellImpl> impl_;
  std::unique_ptr<Plugins> plugins_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  SecondStartHandler second_start_;
  CommandHandler commands_;
  CancelState cancel_state_;
  bool single_instance_ = false;
  bool positioner_ = false;
  std::optional<WindowStateFlags> window_state_flags_;
};

}  // namespace velmorant::shell
