// The GTK side of GtkShell, shared by the files of this folder: one WebWindow
// per label, the web context with the app schemes, the page bridge, the
// window signals and state, start-up and the global shortcuts.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk_shell.h"

namespace velmorant::shell {

inline constexpr const char* kAppScheme = "velmorant";
inline constexpr const char* kAssetScheme = "velmorant-asset";
inline constexpr const char* kOrigin = "velmorant://localhost";

// A window and its web view. Lives from creation until GTK has destroyed it.
struct WebWindow {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool resizable = true;
  int width = 0, height = 0;  // last requested or configured, logical pixels
  bool minimized = false, maximized = false, fullscreen = false;
  // A drag of files over the view (main window only): its context, the files
  // it carries, and a drop that came before them (where it was dropped).
  GdkDragContext* drag = nullptr;
  std::vector<std::string> drag_paths;
  bool drop_waiting = false;
  int drop_x = 0, drop_y = 0;
};

struct Shortcut {
  GtkShell* shell;
  std::string window;
  std::string accelerator;  // as the page wrote it
  std::string keystring;    // as the key grabber reads it
};

struct GtkShellImpl {
  GtkShell* self = nullptr;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<WebWindow>> windows;
  std::map<WebWindow*, std::unique_ptr<WebWindow>> closing;  // closed for good, not yet destroyed
  std::vector<std::unique_ptr<Shortcut>> shortcuts;
  bool keybinder_ready = false;
  std::unique_ptr<WindowStateFile> state_file;
  guint state_save_source = 0;
  int exit_status = 0;

  WebWindow* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // app_schemes.cpp
  void make_context();
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data);
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data);

  // windows.cpp
  ShellStatus create(const WindowConfig& config);
  void destroy_later(const std::string& label);
  bool close_requested(const std::string& label);
  void hand_close_to_page(const std::string& label);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static void on_visibility_changed(GtkWidget*, gpointer data);
  void restore_state(WebWindow& w, bool visible_by_default);
  void save_state_of(WebWindow& w);
  void schedule_state_save();

  // page_bridge.cpp
  static void add_page_scripts(WebKitUserContentManager* content, const std::string& label,
                               const std::string& init_script);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  void route(const std::string& window, std::string cmd, nlohmann::json args, Answer answer);
  void deliver(WebWindow& w, const std::string& event, const std::string& target, const std::string& payload,
               std::function<void(bool handled)> done = nullptr);

  // file_drops.cpp
  void watch_file_drops(WebWindow& w);
  static void stop_watching_file_drops(WebWindow& w);
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer p);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer p);
  void hand_over_drop(WebWindow& w);

  // start_up.cpp
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data);
  int start_up();
  int fail_start(const std::string& error);
  void set_default_icon();

  // shortcuts.cpp
  static void on_shortcut(const char*, void* data);
};

// Runs fn on the main thread and waits for its result.
template <class F>
auto GtkShell::on_main(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (on_main_thread()) return fn();
  std::promise<R> promise;
  auto future = promise.get_future();
  run_on_main([&] {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise.set_value();
    } else {
      promise.set_value(fn());
    }
  });
  return future.get();
}

}  // namespace velmorant::shell
