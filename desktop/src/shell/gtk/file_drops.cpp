// Files dropped on the main window by other programs. This WebKitGTK hands a
// page no contents of such a drop (no "Files" type, no File objects), so the
// shell reads the dropped addresses from the drag itself, lets the page read
// those files as if they had been picked in a dialog, and tells the page
// ("file_drop" {paths, x, y}, x and y where it was dropped in the view). The
// view's own drop handling runs as before.
#include <filesystem>

#include "shell/fs_policy.h"
#include "shell/gtk/shell_impl.h"
#include "shell/page_shim.h"

namespace velmorant::shell {

namespace {

// Local regular files only: a folder would open everything below it, and an
// address on another host is no file here. A name that is not UTF-8 could not
// reach the page unchanged.
std::vector<std::string> dropped_files(gchar** uris) {
  std::vector<std::string> out;
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(*uri, &host, nullptr);
    bool local = !host || g_strcmp0(host, "localhost") == 0;
    std::error_code ec;
    if (name && local && g_utf8_validate(name, -1, nullptr) && path_text_fault(name).empty() &&
        std::filesystem::is_regular_file(name, ec))
      out.emplace_back(name);
    g_free(name);
    g_free(host);
  }
  return out;
}

void forget_drag(WebWindow& w) {
  if (w.drag) g_object_unref(w.drag);
  w.drag = nullptr;
  w.drag_paths.clear();
  w.drop_waiting = false;
}

}  // namespace

void GtkShellImpl::watch_file_drops(WebWindow& w) {
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(&on_drag_data), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(&on_drag_drop), &w);
}

// The view asks for a drag's data as soon as it enters, before any drop.
void GtkShellImpl::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                guint, gpointer p) {
  auto* w = static_cast<WebWindow*>(p);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  bool waiting = w->drop_waiting && w->drag == context;
  forget_drag(*w);
  w->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
  w->drag_paths = dropped_files(uris);
  g_strfreev(uris);
  if (waiting) w->shell->impl_->hand_over_drop(*w);
}

gboolean GtkShellImpl::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer p) {
  auto* w = static_cast<WebWindow*>(p);
  w->drop_x = x;
  w->drop_y = y;
  if (w->drag == context) {
    w->shell->impl_->hand_over_drop(*w);
  } else {
    // Dropped before its data came: the data hands it over.
    forget_drag(*w);
    w->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    w->drop_waiting = true;
  }
  return FALSE;
}

void GtkShellImpl::hand_over_drop(WebWindow& w) {
  std::vector<std::string> paths = std::move(w.drag_paths);
  int x = w.drop_x, y = w.drop_y;
  forget_drag(w);
  const char* uri = webkit_web_view_get_uri(w.view);
  if (paths.empty() || !is_own_page(uri ? uri : "")) return;
  for (const std::string& path : paths) self->plugins().fs_policy().allow(path);
  nlohmann::json payload = {{"paths", paths}, {"x", x}, {"y", y}};
  deliver(w, "file_drop", w.label, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void GtkShellImpl::stop_watching_file_drops(WebWindow& w) { forget_drag(w); }

}  // namespace velmorant::shell
