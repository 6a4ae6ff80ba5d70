#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <map>
#include <unistd.h>

#include "shell/accelerator.h"
#include "shell/assets/assets.h"
#include "shell/file_util.h"
#include "shell/page_shim.h"
#include "shell/positioner.h"
#include "utils/uri.h"

namespace velmorant::shell {

namespace {

constexpr const char* kAppScheme = "velmorant";
constexpr const char* kAssetScheme = "velmorant-asset";
constexpr const char* kOrigin = "velmorant://localhost";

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
};

struct Shortcut {
  GtkShell* shell;
  std::string window;
  std::string accelerator;  // as the page wrote it
  std::string keystring;    // as the key grabber reads it
};

void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime) {
  gsize size = bytes.size();
  auto* owned = new std::string(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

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

  // --- web context and schemes ------------------------------------------------

  void make_context() {
    auto data = self->app_data_dir();
    auto cache = self->app_cache_dir();
    std::string data_dir = data ? (*data / "webview").string() : std::string();
    std::string cache_dir = cache ? (*cache / "webview").string() : std::string();
    WebKitWebsiteDataManager* manager =
        data ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                               cache_dir.c_str(), nullptr)
             : webkit_website_data_manager_new_ephemeral();
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, kAppScheme, &GtkShellImpl::on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, kAssetScheme, &GtkShellImpl::on_asset_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kAppScheme, kAssetScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
  }

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    std::string path = assets::request_path(webkit_uri_scheme_request_get_path(request));
    auto resolved = assets::resolve(path);
    if (!resolved.asset) return finish_with_error(request, "no page embedded");
    auto bytes = assets::decode(*resolved.asset);
    if (!bytes) return finish_with_error(request, "damaged embedded asset " + std::string(resolved.asset->path));
    finish_with_bytes(request, std::move(*bytes), resolved.mime);
  }

  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShellImpl*>(data);
    std::string path = assets::request_path(webkit_uri_scheme_request_get_path(request));
    auto checked = impl->self->plugins().fs_policy().check(path);
    if (!checked) return finish_with_error(request, checked.error());
    auto bytes = read_file(*checked);
    if (!bytes) return finish_with_error(request, bytes.error());
    finish_with_bytes(request, std::move(*bytes), assets::mime_type(checked->string()));
  }

  // --- windows -------------------------------------------------------------

  ShellStatus create(const WindowConfig& config) {
    const WindowOptions& o = config.options;
    if (o.label.empty()) return shell_error("a window needs a label");
    if (find(o.label)) return shell_error("a window with label `" + o.label + "` already exists");

    auto w = std::make_unique<WebWindow>();
    w->shell = self;
    w->label = o.label;
    w->resizable = o.resizable;
    w->width = static_cast<int>(o.width);
    w->height = static_cast<int>(o.height);

    w->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kMessageHandler, nullptr);
    add_script(w->content, page_shim(o.label));
    if (!o.init_script.empty()) add_script(w->content, o.init_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (!o.user_agent.empty()) webkit_settings_set_user_agent(settings, o.user_agent.c_str());

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           w->content, "settings", settings, nullptr));
    g_object_unref(settings);

    w->window = GTK_WINDOW(gtk_application_window_new(app));
    std::string title = o.title.empty() ? self->config().product_name : o.title;
    gtk_window_set_title(w->window, title.c_str());
    gtk_window_set_role(w->window, o.label.c_str());
    gtk_window_set_default_size(w->window, w->width, w->height);
    gtk_window_set_resizable(w->window, o.resizable);
    if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), w->width, w->height);
    if (o.min_width || o.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(o.min_width.value_or(1));
      geometry.min_height = static_cast<int>(o.min_height.value_or(1));
      gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(w->window, o.decorations);
    gtk_window_set_keep_above(w->window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(w->window, config.skip_taskbar);
    gtk_window_set_focus_on_map(w->window, config.focus);
    if (config.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->window));
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->window), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    // The view accepts drops by default; a window without file drop refuses them.
    if (!o.file_drop) gtk_drag_dest_unset(GTK_WIDGET(w->view));

    WebWindow* raw = w.get();
    g_signal_connect(w->content, "script-message-with-reply-received::velmorant", G_CALLBACK(&on_script_message), raw);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&on_decide_policy), raw);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&on_delete_event), raw);
    g_signal_connect(w->window, "destroy", G_CALLBACK(&on_destroy), raw);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(&on_window_state_event), raw);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(&on_configure_event), raw);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&on_focus_out), raw);
    g_signal_connect(w->window, "show", G_CALLBACK(&on_visibility_changed), raw);
    g_signal_connect(w->window, "hide", G_CALLBACK(&on_visibility_changed), raw);

    restore_state(*raw, o.visible);
    windows[o.label] = std::move(w);

    std::string url = o.url.empty() ? "/" : o.url;
    if (url[0] != '/') url = "/" + url;
    webkit_web_view_load_uri(raw->view, (std::string(kOrigin) + url).c_str());
    return {};
  }

  static void add_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // Closed for good: out of the label map at once (so the label can be reused),
  // destroyed on the next turn of the loop.
  void destroy_later(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    WebWindow* raw = it->second.get();
    save_state_of(*raw);
    closing[raw] = std::move(it->second);
    windows.erase(it);
    self->plugins().window_gone(label);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(static_cast<GtkWindow*>(p)));
          return G_SOURCE_REMOVE;
        },
        raw->window, nullptr);
  }

  // --- page bridge -----------------------------------------------------------

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    GtkShell* shell = w->shell;
    // Called once, from any thread; the reply goes back on the main thread.
    Answer answer = [shell, js, reply](bool ok, std::string json_text) {
      std::string text = std::string(ok ? "{\"ok\":" : "{\"err\":") + json_text + "}";
      shell->run_on_main([js, reply, text = std::move(text)] {
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    char* raw = jsc_value_to_string(value);
    nlohmann::json message = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      answer(false, nlohmann::json("malformed command message").dump());
      return TRUE;
    }
    std::string cmd = message["cmd"];
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    w->shell->impl_->route(w->label, std::move(cmd), std::move(args), std::move(answer));
    return TRUE;
  }

  void route(const std::string& window, std::string cmd, nlohmann::json args, Answer answer) {
    if (Plugins::handles(cmd)) {
      self->plugins().call(window, cmd, args, std::move(answer));
      return;
    }
    if (!self->commands_) {
      answer(false, nlohmann::json("command " + cmd + " not found").dump());
      return;
    }
    CommandCall call;
    call.name = std::move(cmd);
    call.args = std::move(args);
    call.window = window;
    call.answer = std::move(answer);
    self->commands_(std::move(call));
  }

  void deliver(WebWindow& w, const std::string& event, const std::string& target, const std::string& payload,
               std::function<void(bool handled)> done = nullptr) {
    std::string script = deliver_script(event, target, payload);
    auto* cb = done ? new std::function<void(bool)>(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(
        w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          bool handled = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
          if (v) g_object_unref(v);
          if (error) g_error_free(error);
          if (auto* f = static_cast<std::function<void(bool)>*>(p)) {
            (*f)(handled);
            delete f;
          }
        },
        cb);
  }

  // --- window signals ------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Pages never open windows of their own; windows come from the shell.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A file dropped on a page the page did not take would replace the page.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    return w->shell->impl_->close_requested(w->label) ? TRUE : FALSE;
  }

  // Runs the program's handler; true when it kept the window.
  bool close_requested(const std::string& label) {
    if (!self->window_event_) return false;
    bool prevented = false;
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    event.label = label;
    event.prevent_close = [&prevented] { prevented = true; };
    event.close = [this, label]() -> ShellStatus {
      self->run_on_main([this, label] { hand_close_to_page(label); });
      return {};
    };
    self->window_event_(*self, event);
    return prevented;
  }

  // A page that listens to its close request decides (the main window's closing
  // behaviour); any other window goes for good.
  void hand_close_to_page(const std::string& label) {
    WebWindow* w = find(label);
    if (!w) return;
    deliver(*w, "window_close_requested", label, "null", [this, label, w](bool handled) {
      if (handled) return;
      if (find(label) == w) destroy_later(label);
    });
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    GtkShellImpl* impl = w->shell->impl_.get();
    g_signal_handlers_disconnect_by_data(w->window, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->content, w);
    std::unique_ptr<WebWindow> owned;
    if (auto it = impl->closing.find(w); it != impl->closing.end()) {
      owned = std::move(it->second);
      impl->closing.erase(it);
    } else if (auto it2 = impl->windows.find(w->label); it2 != impl->windows.end() && it2->second.get() == w) {
      impl->save_state_of(*w);
      owned = std::move(it2->second);
      impl->windows.erase(it2);
      impl->self->plugins().window_gone(w->label);
    }
    g_object_unref(w->content);
    // Freed after GTK is done with the window's last signals.
    if (owned) {
      auto* leaked = owned.release();
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer p) -> gboolean {
            delete static_cast<WebWindow*>(p);
            return G_SOURCE_REMOVE;
          },
          leaked, nullptr);
    }
  }

  static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    w->shell->impl_->schedule_state_save();
    return FALSE;
  }

  static gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->width = event->width;
    w->height = event->height;
    w->shell->impl_->schedule_state_save();
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WebWindow*>(data);
    w->shell->impl_->deliver(*w, "window_blur", w->label, "null");
    return FALSE;
  }

  static void on_visibility_changed(GtkWidget*, gpointer data) {
    static_cast<WebWindow*>(data)->shell->impl_->schedule_state_save();
  }

  // --- window state ----------------------------------------------------------

  void restore_state(WebWindow& w, bool visible_by_default) {
    bool visible = visible_by_default;
    if (state_file && self->window_state_flags_) {
      const WindowStateFlags& f = *self->window_state_flags_;
      if (auto s = state_file->get(w.label)) {
        if (f.decorations) gtk_window_set_decorated(w.window, s->decorated);
        if (f.size && s->width > 0 && s->height > 0) {
          w.width = s->width;
          w.height = s->height;
          gtk_window_set_default_size(w.window, s->width, s->height);
          if (!w.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), s->width, s->height);
        }
        if (f.position) gtk_window_move(w.window, s->x, s->y);
        if (f.maximized && s->maximized) gtk_window_maximize(w.window);
        if (f.fullscreen && s->fullscreen) gtk_window_fullscreen(w.window);
        // The visible flag is kept in the file, but whether a window shows is the
        // program's decision (the setup hook and the mode switches), so a window
        // hidden at the last save never comes back invisible.
      }
    }
    if (visible) gtk_widget_show(GTK_WIDGET(w.window));
  }

  void save_state_of(WebWindow& w) {
    if (!state_file) return;
    WindowState s;
    gtk_window_get_size(w.window, &s.width, &s.height);
    gtk_window_get_position(w.window, &s.x, &s.y);
    s.maximized = w.maximized;
    s.fullscreen = w.fullscreen;
    s.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
    s.decorated = gtk_window_get_decorated(w.window);
    state_file->put(w.label, s);
    (void)state_file->save();
  }

  void schedule_state_save() {
    if (!state_file || state_save_source) return;
    state_save_source = g_timeout_add(
        500,
        [](gpointer p) -> gboolean {
          auto* impl = static_cast<GtkShellImpl*>(p);
          impl->state_save_source = 0;
          for (auto& [label, w] : impl->windows) impl->save_state_of(*w);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // --- start-up and second starts ------------------------------------------

  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* impl = static_cast<GtkShellImpl*>(data);
    if (!g_application_command_line_get_is_remote(line)) return impl->start_up();
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    if (impl->self->second_start_) impl->self->second_start_(*impl->self, std::move(args), cwd ? cwd : "");
    return 0;
  }

  int start_up() {
    make_context();
    set_default_icon();
    if (self->window_state_flags_) {
      if (auto dir = self->app_data_dir()) {
        state_file = std::make_unique<WindowStateFile>(*dir / ".window-state.json");
        state_file->load();
      }
    }
    for (const WindowConfig& config : self->config().windows) {
      if (auto r = create(config); !r) return fail_start(r.error());
    }
    if (self->setup_) {
      if (auto r = self->setup_(*self); !r) return fail_start(r.error());
    }
    return 0;
  }

  int fail_start(const std::string& error) {
    std::fprintf(stderr, "velmorant: error while running the application: %s\n", error.c_str());
    std::fflush(stderr);
    std::vector<std::string> labels;
    for (auto& [label, w] : windows) labels.push_back(label);
    for (auto& label : labels) destroy_later(label);
    exit_status = 1;
    return 1;
  }

  void set_default_icon() {
    const Icon& icon = self->config().icon;
    if (icon.width <= 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) return;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // --- shortcuts -------------------------------------------------------------

  static void on_shortcut(const char*, void* data) {
    auto* s = static_cast<Shortcut*>(data);
    nlohmann::json payload = {{"accelerator", s->accelerator}};
    (void)s->shell->emit_to(s->window, "global_shortcut", payload.dump());
  }
};

// ----------------------------------------------------------------------------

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

GtkShell::GtkShell(AppConfig config, std::vector<std::string> argv)
    : config_(std::move(config)), argv_(std::move(argv)), main_thread_(std::this_thread::get_id()),
      impl_(std::make_unique<GtkShellImpl>()) {
  impl_->self = this;
  plugins_ = std::make_unique<Plugins>(*this);
}

GtkShell::~GtkShell() = default;

void GtkShell::plugin_positioner() { positioner_ = true; }
void GtkShell::plugin_fs_watch() { plugins_->enable_watcher(); }
void GtkShell::plugin_single_instance(SecondStartHandler handler) {
  single_instance_ = true;
  second_start_ = std::move(handler);
}
void GtkShell::plugin_store() { plugins_->enable_store(); }
void GtkShell::plugin_autostart(std::vector<std::string> launch_args) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  plugins_->enable_autostart(config_.product_name, exe, std::move(launch_args));
}
void GtkShell::plugin_window_state(WindowStateFlags flags) { window_state_flags_ = flags; }
void GtkShell::setup(SetupHook hook) { setup_ = std::move(hook); }
void GtkShell::on_window_event(WindowEventHandler handler) { window_event_ = std::move(handler); }
void GtkShell::invoke_handler(CommandHandler handler) { commands_ = std::move(handler); }

int GtkShell::run() {
  // Global shortcuts and window placement need X11; under Wayland the
  // program runs through XWayland.
  gdk_set_allowed_backends("x11,*");
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  GtkApplication* app = nullptr;
  if (single_instance_) {
    app = gtk_application_new(config_.identifier.c_str(), flags);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
      // Without a session bus a second start cannot find this one: run alone.
      std::printf("velmorant: second-start hand-over unavailable: %s\n", error ? error->message : "unknown error");
      std::fflush(stdout);
      if (error) g_error_free(error);
      g_object_unref(app);
      app = nullptr;
    }
  }
  if (!app) app = gtk_application_new(nullptr, static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
  impl_->app = app;
  g_signal_connect(app, "command-line", G_CALLBACK(&GtkShellImpl::on_command_line), impl_.get());
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app), static_cast<int>(argv_.size()), args.data());
  if (impl_->exit_status) status = impl_->exit_status;
  return status;
}

std::optional<fs::path> GtkShell::app_data_dir() { return xdg_app_data_dir(); }
std::optional<fs::path> GtkShell::app_cache_dir() { return xdg_app_cache_dir(); }

namespace {
ShellStatus no_window(const std::string& label) { return shell_error("window not found: " + label); }
}  // namespace

bool GtkShell::window_exists(const std::string& label) {
  return on_main([&] { return impl_->find(label) != nullptr; });
}

ShellResult<bool> GtkShell::is_visible(const std::string& label) {
  return on_main([&]() -> ShellResult<bool> {
    WebWindow* w = impl_->find(label);
    if (!w) return shell_error("window not found: " + label);
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
  });
}

ShellResult<bool> GtkShell::is_minimized(const std::string& label) {
  return on_main([&]() -> ShellResult<bool> {
    WebWindow* w = impl_->find(label);
    if (!w) return shell_error("window not found: " + label);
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
    for (const auto& [label, window] : impl_->windows) labels.push_back(label);
    return labels;
  });
}

ShellResult<nlohmann::json> GtkShell::inner_position(const std::string& label) {
  return on_main([&]() -> ShellResult<nlohmann::json> {
    WebWindow* w = impl_->find(label);
    if (!w) return shell_error("window not found: " + label);
    int x = 0, y = 0;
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
ShellStatus GtkShell::set_focus(const std::string& label) { return WINDOW_OP(label, gtk_window_present(w->window)); }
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
ShellStatus GtkShell::toggle_maximize(const std::string& label) {
  return WINDOW_OP(label, {
    if (w->maximized) gtk_window_unmaximize(w->window);
    else gtk_window_maximize(w->window);
  });
}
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
ShellStatus GtkShell::open_devtools(const std::string& label) {
  return WINDOW_OP(label, webkit_web_inspector_show(webkit_web_view_get_inspector(w->view)));
}
ShellStatus GtkShell::set_size(const std::string& label, int width, int height) {
  return WINDOW_OP(label, {
    w->width = width;
    w->height = height;
    if (!w->resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    gtk_window_resize(w->window, width, height);
  });
}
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

ShellStatus GtkShell::close(const std::string& label) {
  return on_main([&]() -> ShellStatus {
    if (!impl_->find(label)) return no_window(label);
    impl_->destroy_later(label);
    return {};
  });
}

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
    config.options = options;
    return impl_->create(config);
  });
}

ShellStatus GtkShell::emit_all(const std::string& event, const std::string& payload_json) {
  run_on_main([this, event, payload_json] {
    for (auto& [label, w] : impl_->windows) impl_->deliver(*w, event, "*", payload_json);
  });
  return {};
}

ShellStatus GtkShell::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  run_on_main([this, label, event, payload_json] {
    if (WebWindow* w = impl_->find(label)) impl_->deliver(*w, event, label, payload_json);
  });
  return {};
}

void GtkShell::run_on_main(std::function<void()> fn) {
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
  std::fflush(nullptr);
  ::_exit(code);
}

void GtkShell::show_dialog(const std::string& window, const DialogOptions& options,
                           std::function<void(ShellResult<nlohmann::json>)> done) {
  run_on_main([this, window, options, done = std::move(done)]() mutable {
    WebWindow* parent = impl_->find(window);
    GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent ? parent->window : nullptr, action, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
    if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_path.empty()) {
      fs::path p(options.default_path);
      std::error_code ec;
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
      for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    struct Pending {
      bool multiple;
      std::function<void(ShellResult<nlohmann::json>)> done;
    };
    auto* pending = new Pending{options.multiple && !options.save, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                       auto* pend = static_cast<Pending*>(p);
                       nlohmann::json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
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
                       pend->done(result);
                       delete pend;
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

ShellStatus GtkShell::register_shortcut(const std::string& window, const std::string& accelerator) {
  return on_main([&]() -> ShellStatus {
    auto keystring = to_gtk_accelerator(accelerator);
    if (!keystring) return shell_error("invalid accelerator: " + accelerator);
    if (!impl_->keybinder_ready) {
      keybinder_init();
      impl_->keybinder_ready = true;
    }
    for (auto& s : impl_->shortcuts)
      if (s->window == window && s->keystring == *keystring) return {};
    auto s = std::make_unique<Shortcut>(Shortcut{this, window, accelerator, *keystring});
    if (!keybinder_bind(keystring->c_str(), &GtkShellImpl::on_shortcut, s.get()))
      return shell_error("failed to register shortcut " + accelerator);
    impl_->shortcuts.push_back(std::move(s));
    return {};
  });
}

ShellStatus GtkShell::unregister_all_shortcuts() {
  return on_main([&]() -> ShellStatus {
    for (auto& s : impl_->shortcuts) keybinder_unbind_all(s->keystring.c_str());
    impl_->shortcuts.clear();
    return {};
  });
}

std::string GtkShell::asset_url(const std::filesystem::path& file) {
  return std::string(kAssetScheme) + "://localhost" + drusk::percent_encode_path(file.string());
}

ShellStatus GtkShell::open_path(const std::string& path) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(path.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "failed to start xdg-open";
    if (error) g_error_free(error);
    return shell_error(text);
  }
  return {};
}

}  // namespace velmorant::shell
