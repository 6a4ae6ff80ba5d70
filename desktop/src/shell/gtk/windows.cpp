// Windows by label: creation, closing, their signals and their saved state.
#include "shell/gtk/shell_impl.h"

namespace velmorant::shell {

// Must run on the main thread. Both checks come before anything is allocated, so a refused label
// leaves nothing to undo.
ShellStatus GtkShellImpl::create(const WindowConfig& config) {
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
  add_page_scripts(w->content, o.label, o.init_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (!o.user_agent.empty()) webkit_settings_set_user_agent(settings, o.user_agent.c_str());

  // The context and the content manager can only be given while the view is being constructed,
  // hence g_object_new with properties instead of setters afterwards.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         w->content, "settings", settings, nullptr));
  // The view holds its own reference to the settings.
  g_object_unref(settings);

  w->window = GTK_WINDOW(gtk_application_window_new(app));
  std::string title = o.title.empty() ? self->config().product_name : o.title;
  gtk_window_set_title(w->window, title.c_str());
  gtk_window_set_role(w->window, o.label.c_str());
  gtk_window_set_default_size(w->window, w->width, w->height);
  gtk_window_set_resizable(w->window, o.resizable);
  // GTK sizes a window that is not resizable by what its content asks for and ignores the default
  // size, so the view has to request the size itself.
  if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), w->width, w->height);
  // One bound is enough: a minimum width of 400 with no height gives 400 by 1, which leaves the
  // height practically free.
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
    // The visual has to be chosen before the window is realized. A screen without an alpha visual
    // returns null and the window keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  // The view keeps its drop target so that the page's own drop zones receive
  // files; a drop the page does not take would open the file in place of the
  // page, which on_decide_policy refuses in every window.

  WebWindow* raw = w.get();
  // The handlers get the plain pointer. It stays valid when the unique_ptr moves into windows and
  // later into closing, and on_destroy uses the same pointer to disconnect them.
  g_signal_connect(w->content, "script-message-with-reply-received::velmorant", G_CALLBACK(&on_script_message), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&on_decide_policy), raw);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&on_delete_event), raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(&on_destroy), raw);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(&on_window_state_event), raw);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(&on_configure_event), raw);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&on_focus_out), raw);
  g_signal_connect(w->window, "show", G_CALLBACK(&on_visibility_changed), raw);
  g_signal_connect(w->window, "hide", G_CALLBACK(&on_visibility_changed), raw);
  // The main window's pages take dropped files (the cover dialogs).
  if (o.label == "main") watch_file_drops(*raw);

  // Comes after the signals are connected, because it may show the window and the show handler
  // then schedules a state save.
  restore_state(*raw, o.visible);
  windows[o.label] = std::move(w);

  std::string url = o.url.empty() ? "/" : o.url;
  if (url[0] != '/') url = "/" + url;
  webkit_web_view_load_uri(raw->view, (std::string(kOrigin) + url).c_str());
  return {};
}

// Closed for good: out of the label map at once (so the label can be reused),
// destroyed on the next turn of the loop.
void GtkShellImpl::destroy_later(const std::string& label) {
  // The label passed in must not be the map's own key, since it is still read after the erase. An
  // unknown label is ignored, so closing twice does no harm.
  auto it = windows.find(label);
  if (it == windows.end()) return;
  WebWindow* raw = it->second.get();
  // Size and position are asked from the GtkWindow, so this has to happen while it still exists.
  save_state_of(*raw);
  // Keyed by pointer, because a new window may take the same label before this one is destroyed.
  closing[raw] = std::move(it->second);
  windows.erase(it);
  self->plugins().window_gone(label);
  // The delay lets a caller that is itself inside one of this window's signals return before the
  // widget goes.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(static_cast<GtkWindow*>(p)));
        return G_SOURCE_REMOVE;
      },
      raw->window, nullptr);
}

// --- window signals ------------------------------------------------------

gboolean GtkShellImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  // Pages never open windows of their own; windows come from the shell.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Returning TRUE tells WebKit that the decision has been made here; the FALSE at the end
    // leaves all other cases to its default handling.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A file dropped on a page the page did not take would replace the page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // Matches by scheme alone, so a link to a local file is refused just like a drop.
    if (uri && g_str_has_prefix(uri, "file:")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE keeps the window. FALSE lets GTK destroy it directly, without destroy_later, so on_destroy
// then finds the record still in windows.
gboolean GtkShellImpl::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  return w->shell->impl_->close_requested(w->label) ? TRUE : FALSE;
}

// Runs the program's handler; true when it kept the window.
bool GtkShellImpl::close_requested(const std::string& label) {
  // Without a handler nothing can object and the close goes ahead.
  if (!self->window_event_) return false;
  bool prevented = false;
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  event.label = label;
  // Refers to a local variable, so the handler may call it only before it returns. The close
  // function below captures by value and merely queues its work, so it can be kept for later.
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
void GtkShellImpl::hand_close_to_page(const std::string& label) {
  // Looked up again because this runs from the queue, and the window may have gone since the
  // request.
  WebWindow* w = find(label);
  if (!w) return;
  deliver(*w, "window_close_requested", label, "null", [this, label, w](bool handled) {
    if (handled) return;
    // The page's answer can arrive after the window went and its label was taken by another. The
    // pointer is therefore compared with the current holder of the label and not dereferenced.
    if (find(label) == w) destroy_later(label);
  });
}

// Reached in two ways. After destroy_later the record is in closing, with its state saved and the
// plug-ins told. When GTK destroyed the window by itself, the record is still in windows and both
// steps are done here.
void GtkShellImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  GtkShellImpl* impl = w->shell->impl_.get();
  // Disconnects by data pointer before the record is released, so that no later signal of these
  // three objects arrives with a dead pointer.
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
  stop_watching_file_drops(*w);
  // Gives back the reference that create() got from webkit_user_content_manager_new. It must
  // follow the disconnect above, which still uses the object.
  g_object_unref(w->content);
  // Freed after GTK is done with the window's last signals.
  if (owned) {
    auto* leaked = owned.release();
    // Idle priority ranks below the default priority used by run_on_main, so tasks that are
    // already queued run before the record is deleted.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          delete static_cast<WebWindow*>(p);
          return G_SOURCE_REMOVE;
        },
        leaked, nullptr);
  }
}

gboolean GtkShellImpl::on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // The event carries the complete new state, not just what changed, so all three flags are
  // rewritten each time.
  w->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  w->shell->impl_->schedule_state_save();
  return FALSE;
}

gboolean GtkShellImpl::on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // Keeps the size current for code that reads it from the record, such as move_to_right_centre,
  // after the user or the window manager resized the window.
  w->width = event->width;
  w->height = event->height;
  w->shell->impl_->schedule_state_save();
  return FALSE;
}

gboolean GtkShellImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // Only the window that lost the focus is told, with its own label as the target.
  w->shell->impl_->deliver(*w, "window_blur", w->label, "null");
  return FALSE;
}

void GtkShellImpl::on_visibility_changed(GtkWidget*, gpointer data) {
  static_cast<WebWindow*>(data)->shell->impl_->schedule_state_save();
}

// --- window state ----------------------------------------------------------

void GtkShellImpl::restore_state(WebWindow& w, bool visible_by_default) {
  bool visible = visible_by_default;
  if (state_file && self->window_state_flags_) {
    const WindowStateFlags& f = *self->window_state_flags_;
    // A window without a saved record keeps what create() set up, and each flag decides by itself
    // whether its part of the record is applied.
    if (auto s = state_file->get(w.label)) {
      if (f.decorations) gtk_window_set_decorated(w.window, s->decorated);
      // A record of 800 by 0 is skipped whole, so the configured size stays.
      if (f.size && s->width > 0 && s->height > 0) {
        w.width = s->width;
        w.height = s->height;
        gtk_window_set_default_size(w.window, s->width, s->height);
        // Replaces the size request made in create(), which would otherwise hold a fixed window at
        // its configured size.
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
  // Shown last, so that the window first appears with its restored size, place and state.
  if (visible) gtk_widget_show(GTK_WIDGET(w.window));
}

void GtkShellImpl::save_state_of(WebWindow& w) {
  // Without the window-state plug-in there is no file, and callers need not check for that.
  if (!state_file) return;
  WindowState s;
  gtk_window_get_size(w.window, &s.width, &s.height);
  gtk_window_get_position(w.window, &s.x, &s.y);
  // These two come from the flags kept by on_window_state_event; the other values are asked from
  // GTK.
  s.maximized = w.maximized;
  s.fullscreen = w.fullscreen;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
  s.decorated = gtk_window_get_decorated(w.window);
  state_file->put(w.label, s);
  (void)state_file->save();
}

void GtkShellImpl::schedule_state_save() {
  // One timer serves a whole burst. Changes at 0, 100 and 450 ms lead to a single save at 500 ms
  // with the values of that moment; a change at 600 ms starts a new timer. Later changes do not
  // push the timer back.
  if (!state_file || state_save_source) return;
  state_save_source = g_timeout_add(
      500,
      [](gpointer p) -> gboolean {
        auto* impl = static_cast<GtkShellImpl*>(p);
        // Cleared because the source ends with this call; a stale id would block every later save.
        impl->state_save_source = 0;
        // Windows in closing are not visited; destroy_later saved them when they left the map.
        for (auto& [label, w] : impl->windows) impl->save_state_of(*w);
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace velmorant::shell
