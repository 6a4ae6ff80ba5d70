// The shell's own facilities for the pages: the invoke names beginning with
// "plugin:" (store, paths, version, windows, dialogs, opener, files, local-file
// addresses, global shortcuts, folder watch, start at login). The same router
// serves the desktop windows and the bridge server; what differs between the two
// is behind PluginHost.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/shell_seam.h"
#include "shell/autostart.h"
#include "shell/fs_policy.h"
#include "shell/store.h"
#include "shell/watcher.h"

namespace velmorant::shell {

// Called once: ok with the JSON text of the value, or not ok with the error
// text as a JSON string.
using Answer = std::function<void(bool ok, std::string json_text)>;

struct DialogOptions {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual Shell& shell() = 0;
  // A close request, as if the user closed the window.
  virtual ShellStatus request_close(const std::string& label) = 0;
  virtual ShellStatus minimize(const std::string& label) = 0;
  virtual ShellStatus maximize(const std::string& label) = 0;
  virtual ShellStatus toggle_maximize(const std::string& label) = 0;
  virtual ShellStatus start_dragging(const std::string& label) = 0;
  virtual ShellResult<bool> is_focused(const std::string& label) = 0;
  virtual ShellStatus set_always_on_top(const std::string& label, bool on) = 0;
  // The window's position on screen, {x, y} in logical pixels.
  virtual ShellResult<nlohmann::json> inner_position(const std::string& label) = 0;
  // Labels of every window that exists.
  virtual std::vector<std::string> window_labels() = 0;
  // done gets the chosen path, the list of paths (multiple) or null (cancelled).
  virtual void show_dialog(const std::string& window, const DialogOptions& options,
                           std::function<void(ShellResult<nlohmann::json>)> done) = 0;
  // Presses arrive as the event global_shortcut {accelerator} to window.
  virtual ShellStatus register_shortcut(const std::string& window, const std::string& accelerator) = 0;
  virtual ShellStatus unregister_all_shortcuts() = 0;
  // An address the page can load the local file from.
  virtual std::string asset_url(const std::filesystem::path& file) = 0;
  // Opens a path or address with its default application.
  virtual ShellStatus open_path(const std::string& path) = 0;
};

class Plugins {
 public:
  explicit Plugins(PluginHost& host);
  ~Plugins();

  // Registration, in the order the program chooses; an unregistered plug-in
  // answers that it is not registered.
  void enable_watcher();
  void enable_store();
  void enable_autostart(std::string app_name, std::filesystem::path executable, std::vector<std::string> launch_args);

  static bool handles(const std::string& name) { return name.rfind("plugin:", 0) == 0; }
  void call(const std::string& window, const std::string& name, const nlohmann::json& args, Answer answer);

  FsPolicy& fs_policy() { return *fs_policy_; }
  StoreRegistry* stores() { return stores_.get(); }
  // Ends what a window set up (its folder watches).
  void window_gone(const std::string& label);

 private:
  ShellResult<nlohmann::json> call_sync(const std::string& window, const std::string& name,
                                        const nlohmann::json& args);
  ShellResult<nlohmann::json> window_call(const std::string& window, const std::string& op,
                                          const nlohmann::json& args);
  ShellResult<nlohmann::json> rename_call(const nlohmann::json& args);
  ShellResult<nlohmann::json> fs_call(const std::string& op, const nlohmann::json& args);
  ShellResult<nlohmann::json> watch_call(const std::string& window, const std::string& op,
                                         const nlohmann::json& args);

  PluginHost& host_;
  std::unique_ptr<FsPolicy> fs_policy_;
  std::unique_ptr<FolderWatcher> watcher_;
  std::unique_ptr<StoreRegistry> stores_;
  std::unique_ptr<Autostart> autostart_;
};

// Optional string argument: the text, or none when absent or not a string.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key);

}  // namespace velmorant::shell
