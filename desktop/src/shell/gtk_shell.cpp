// GtkShell's own operations: plug-in registration, the event loop, window
// operations on the main thread, dialogs, events and opening paths.
#include "shell/gtk_shell.h"

#include <cstdio>
#include <unistd.h>

#include "shell/file_util.h"
#include "shell/gtk/shell_impl.h"
#include "shell/positioner.h"
#include "utils/uri.h"

namespace velmorant::shell {

// Records the constructing thread as the main thread, so the shell must be built on the thread
// that later calls run().
GtkShell::GtkShell(AppConfig config, std::vector<std::string> argv)
    : config_(std::move(config)), argv_(std::move(argv)), main_thread_(std::this_thread::get_id()),
      impl_(std::make_unique<GtkShellImpl>()) {
  impl_->self = this;
  plugins_ = std::make_unique<Plugins>(*this);
}

// Defined here because deleting impl_ needs the complete GtkShellImpl type.
GtkShell::~GtkShell() = default;

void GtkShell::plugin_positioner() { positioner_ = true; }
void GtkShell::plugin_fs_watch() { plugins_->enable_watcher(); }
// Has to come before run(), which reads the flag when it creates the application. The handler is
// called from on_command_line in the first instance, with the later process's arguments.
void GtkShell::plugin_single_instance(SecondStartHandler handler) {
  single_instance_ = true;
  second_start_ = std::move(handler);
}
void GtkShell::plugin_store() { plugins_->enable_store(); }
void GtkShell::plugin_autostart(std::vector<std::string> launch_args) {
  std::error_code ec;
  // The link names the running binary itself, however it was started. If it cannot be read, the
  // error code keeps this from throwing and an empty path is passed on.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  plugins_->enable_autostart(config_.product_name, exe, std::move(launch_args));
}
// Setting the flags is what makes start_up open the state file; without them nothing is restored
// or saved.
void GtkShell::plugin_window_state(WindowStateFlags flags) { window_state_flags_ = flags; }
// Runs after the configured windows exist, and an error from it ends the start through fail_start.
void GtkShell::setup(SetupHook hook) { setup_ = std::move(hook); }
void GtkShell::on_window_event(WindowEventHandler handler) { window_event_ = std::move(handler); }
void GtkShell::invoke_handler(CommandHandler handler) { commands_ = std::move(handler); }

int GtkShell::run() {
  // Global shortcuts and window placement need X11; under Wayland the
  // program runs through XWayland.
  gdk_set_allowed_backends("x11,*");
  // With this flag the first start and the forwarded ones both arrive in on_command_line.
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  GtkApplication* app = nullptr;
  if (single_instance_) {
    app = gtk_application_new(config_.identifier.c_str(), flags);
    GError* error = nullptr;
    // Registered by hand before the loop because g_application_run would treat a failed
    // registration as the end of the program. Here the failure leaves app null, and the fallback
    // below takes over. Being the second instance is no failure: registration succeeds and
    // g_application_run forwards the command line to the first.
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
      // Without a session bus a second start cannot find this one: run alone.
      std::printf("velmorant: second-start hand-over unavailable: %s\n", error ? error->message : "unknown error");
      std::fflush(stdout);
      if (error) g_error_free(error);
      g_object_unref(app);
      app = nullptr;
    }
  }
  // Without an id and marked as not unique, the application never looks for another instance, so
  // on_command_line takes the local branch.
  if (!app) app = gtk_application_new(nullptr, static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
  impl_->app = app;
  g_signal_connect(app, "command-line", G_CALLBACK(&GtkShellImpl::on_command_line), impl_.get());
  std::vector<char*> args;
  // These pointers lead into argv_, so its strings must stay unchanged while the loop runs. The
  // closing null is not part of the count passed below.
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app), static_cast<int>(argv_.size()), args.data());
  // A failed start keeps its code in exit_status, which wins over whatever the loop returned.
  if (impl_->exit_status) status = impl_->exit_status;
  return status;
}

std::optional<fs::path> GtkShell::app_data_dir() { return xdg_app_data_dir(); }
std::optional<fs::path> GtkShell::app_cache_dir() { return xdg_app_cache_dir(); }

namespace {
ShellStatus no_window(const std::string& label) { return shell_error("window not found: " + label); }
}  // namespace

// A window counts as gone as soon as destroy_later took it off the map, even if GTK has yet to
// destroy it. Like the other queries this goes through on_main: a call from another thread blocks
// until the loop has run it, which is why capturing by reference is enough.
bool GtkShell::window_exists(const std::string& label) {
  return on_main([&] { return impl_->find(label) != nullptr; });
}

ShellResult<bool> GtkShell::is_visible(const std::string& label) {
  return on_main([&]() -> ShellResult<bool> {
    WebWindow* w = impl_->find(label);
    if (!w) return shell_error("window not found: " + label);
    // This is GTK's own visible flag, which stays set while a window is minimized.
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
  });
}

ShellResult<bool> GtkShell::is_minimized(const std::string& label) {
  return on_main([&]() -> ShellResult<bool> {
    WebWindow* w = impl_->find(label);
    if (!w) return shell_error("window not found: " + label);
    // Reads the flag kept by on_window_state_event, so it follows what the window manager
    // reported.
    return w->minimized;
  });
}

ShellResult<bool> GtkShell::is_focused(const std::string& label) {
  return on_main([&]() -> ShellResult<bool> {
    WebWindow* w = impl_->find(label);
    if (!w) return shell_error("window not found: " + label);
    return static_cast<bool>(gtk_window_is_active(w->window));
  });
}

std::vector<std::string> GtkShell::window_labels() {
  return on_main([&] {
    std::vector<std::string> labels;
    // Labels come out in sorted order, as the map keeps them.
    for (const auto& [label, window] : impl_->windows) labels.push_back(label);
    return labels;
  });
}

ShellResult<nlohmann::json> GtkShell::inner_position(const std::string& label) {
  return on_main([&]() -> ShellResult<nlohmann::json> {
    WebWindow* w = impl_->find(label);
    if (!w) return shell_error("window not found: " + label);
    int x = 0, y = 0;
    // Gives coordinates of the kind gtk_window_move takes, so a position read here can be used to
    // put the window back.
    gtk_window_get_position(w->window, &x, &y);
    return nlohmann::json{{"x", x}, {"y", y}};
  });
}

// One window operation on the main thread.
#define WINDOW_OP(label, ...)            \
  on_main([&]() -> ShellStatus {         \
    WebWindow* w = impl_->find(label);   \
    if (!w) return no_window(label);     \
    __VA_ARGS__;                         \
    return {};                           \
  })

ShellStatus GtkShell::show(const std::string& label) { return WINDOW_OP(label, gtk_widget_show(GTK_WIDGET(w->window))); }
ShellStatus GtkShell::hide(const std::string& label) { return WINDOW_OP(label, gtk_widget_hide(GTK_WIDGET(w->window))); }
// Presenting also shows a hidden window and brings back a minimized one before it asks for the
// focus.
ShellStatus GtkShell::set_focus(const std::string& label) { return WINDOW_OP(label, gtk_window_present(w->window)); }
// The flag is cleared at once because the window manager's state event arrives only later; a
// caller asking is_minimized right afterwards already gets false.
ShellStatus GtkShell::unminimize(const std::string& label) {
  return WINDOW_OP(label, {
    gtk_window_deiconify(w->window);
    w->minimized = false;
  });
}
ShellStatus GtkShell::set_always_on_top(const std::string& label, bool on) {
  return WINDOW_OP(label, gtk_window_set_keep_above(w->window, on));
}
ShellStatus GtkShell::minimize(const std::string& label) { return WINDOW_OP(label, gtk_window_iconify(w->window)); }
ShellStatus GtkShell::maximize(const std::string& label) { return WINDOW_OP(label, gtk_window_maximize(w->window)); }
// Chooses by the last state the window manager reported, so it also follows a maximize made from
// the title bar.
ShellStatus GtkShell::toggle_maximize(const std::string& label) {
  return WINDOW_OP(label, {
    if (w->maximized) gtk_window_unmaximize(w->window);
    else gtk_window_maximize(w->window);
  });
}
// There is no button event at hand when this is called, so the pointer's current screen position
// stands in for it and button 1, the left one, is taken as held. The window manager then carries
// out the move. A return inside the block leaves the macro's lambda, so the error reaches the
// caller.
ShellStatus GtkShell::start_dragging(const std::string& label) {
  return WINDOW_OP(label, {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return shell_error("no pointer to drag with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w->window, 1, x, y, GDK_CURRENT_TIME);
  });
}
// Depends on the developer extras that create() switches on for each view.
ShellStatus GtkShell::open_devtools(const std::string& label) {
  return WINDOW_OP(label, webkit_web_inspector_show(webkit_web_view_get_inspector(w->view)));
}
// The record is updated at once so that a move_to_right_centre straight after it uses the new
// size. A fixed window follows its content's size request, so there the view's request has to
// change as well.
ShellStatus GtkShell::set_size(const std::string& label, int width, int height) {
  return WINDOW_OP(label, {
    w->width = width;
    w->height = height;
    if (!w->resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    gtk_window_resize(w->window, width, height);
  });
}
// Looks for a monitor in three steps: the one the window is on, the primary one, then the first in
// the list. Realizing first gives even a window that was never shown a GdkWindow to look up. The
// rectangle covers the whole monitor, panels included, and its x and y carry the monitor's offset
// on the desktop. The size comes from the record, not from GTK.
ShellStatus GtkShell::move_to_right_centre(const std::string& label) {
  return WINDOW_OP(label, {
    if (!positioner_) return shell_error("plugin positioner not registered");
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    gtk_widget_realize(GTK_WIDGET(w->window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w->window));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return shell_error("no monitor found");
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    Point p = right_centre({g.x, g.y, g.width, g.height}, w->width, w->height);
    gtk_window_move(w->window, p.x, p.y);
  });
}
#undef WINDOW_OP

// Closes without asking the window event handler; request_close is the variant that can be
// refused.
ShellStatus GtkShell::close(const std::string& label) {
  return on_main([&]() -> ShellStatus {
    if (!impl_->find(label)) return no_window(label);
    impl_->destroy_later(label);
    return {};
  });
}

// Asks the same handler as the window's close button. A window that the handler keeps is still a
// success for the caller.
ShellStatus GtkShell::request_close(const std::string& label) {
  return on_main([&]() -> ShellStatus {
    if (!impl_->find(label)) return no_window(label);
    if (!impl_->close_requested(label)) impl_->destroy_later(label);
    return {};
  });
}

ShellStatus GtkShell::create_window(const WindowOptions& options) {
  return on_main([&]() -> ShellStatus {
    WindowConfig config;
    // The settings outside options, such as always_on_top and transparent, keep the defaults of
    // WindowConfig.
    config.options = options;
    return impl_->create(config);
  });
}

// Success only means that the event was queued. The windows are listed when the task runs, so one
// created in the meantime gets the event too and one closed in the meantime does not. The strings
// are captured by value because the caller may be gone by then.
ShellStatus GtkShell::emit_all(const std::string& event, const std::string& payload_json) {
  run_on_main([this, event, payload_json] {
    for (auto& [label, w] : impl_->windows) impl_->deliver(*w, event, "*", payload_json);
  });
  return {};
}

ShellStatus GtkShell::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  run_on_main([this, label, event, payload_json] {
    // The label is resolved when the task runs; if no window has it then, the event is dropped
    // silently.
    if (WebWindow* w = impl_->find(label)) impl_->deliver(*w, event, label, payload_json);
  });
  return {};
}

// Can be called from any thread and never runs fn on the spot, not even on the main thread. Tasks
// share one priority, so those queued by one thread run in that order. Waiting on the main thread
// for such a task would block the loop that has to run it, which is why on_main calls directly
// there.
void GtkShell::run_on_main(std::function<void()> fn) {
  // The C callback carries a single pointer, so the function lives on the heap. The destroy notify
  // frees it, also when the source is removed without having run.
  auto* owned = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkShell::exit_now(int code) {
  // _exit skips the normal shutdown, including the flush of the stdio buffers, so that is done by
  // hand first.
  std::fflush(nullptr);
  ::_exit(code);
}

void GtkShell::show_dialog(const std::string& window, const DialogOptions& options,
                           std::function<void(ShellResult<nlohmann::json>)> done) {
  // Returns before the dialog opens; done is called later on the main thread. It gets null when
  // the user cancels, a string for one path, and an array when several may be chosen. The lambda
  // is mutable so that done can be moved on into Pending.
  run_on_main([this, window, options, done = std::move(done)]() mutable {
    // If no window has this label, the dialog opens without a parent.
    WebWindow* parent = impl_->find(window);
    GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent ? parent->window : nullptr, action, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Saving has a single target, so multiple is ignored there, here and in Pending alike.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
    if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_path.empty()) {
      fs::path p(options.default_path);
      std::error_code ec;
      // For /home/u/cover.png, which is not a directory, the dialog opens in /home/u, and a save
      // dialog also suggests cover.png. The error code keeps an unreadable path from throwing.
      if (fs::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        if (options.save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
    for (const auto& [name, extensions] : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name.c_str());
      // Extensions are expected without the dot: png becomes *.png.
      for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(chooser, filter);
    }
    struct Pending {
      bool multiple;
      std::function<void(ShellResult<nlohmann::json>)> done;
    };
    // Must outlive this function, since the answer comes from a later turn of the loop; the
    // response handler deletes it.
    auto* pending = new Pending{options.multiple && !options.save, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                       auto* pend = static_cast<Pending*>(p);
                       nlohmann::json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // The list and its strings belong to the caller. Each name is copied into
                         // the JSON array before it is freed.
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         nlohmann::json list = nlohmann::json::array();
                         for (GSList* f = files; f; f = f->next) {
                           list.push_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                         if (pend->multiple) result = list;
                         else if (!list.empty()) result = list[0];
                       }
                       // done has to run before pend, which holds it, is deleted. The last line
                       // drops the reference from creating the dialog.
                       pend->done(result);
                       delete pend;
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

std::string GtkShell::asset_url(const std::filesystem::path& file) {
  return std::string(kAssetScheme) + "://localhost" + drusk::percent_encode_path(file.string());
}

// No command shell is involved, so a path with spaces or quotes reaches xdg-open as one argument.
// Success means that xdg-open was started, not that it could open the path.
ShellStatus GtkShell::open_path(const std::string& path) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(path.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    // The message is copied because freeing the error frees its text.
    std::string text = error ? error->message : "failed to start xdg-open";
    if (error) g_error_free(error);
    return shell_error(text);
  }
  return {};
}

}  // namespace velmorant::shell
