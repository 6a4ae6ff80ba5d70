// Start-up of the first instance and the hand-over of second starts.
#include <cstdio>

#include "shell/gtk/shell_impl.h"

namespace velmorant::shell {

// Serves both kinds of start: the first instance's own command line builds the windows, while one
// forwarded from a later process only passes its arguments and working directory to the
// second-start handler.
int GtkShellImpl::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* impl = static_cast<GtkShellImpl*>(data);
  if (!g_application_command_line_get_is_remote(line)) return impl->start_up();
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  // The vector already holds copies, so the array can go before the handler runs.
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  if (impl->self->second_start_) impl->self->second_start_(*impl->self, std::move(args), cwd ? cwd : "");
  return 0;
}

// The order matters: create() hands the context to each view and reads state_file through
// restore_state, and the setup hook expects the configured windows to be there.
int GtkShellImpl::start_up() {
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

int GtkShellImpl::fail_start(const std::string& error) {
  std::fprintf(stderr, "velmorant: error while running the application: %s\n", error.c_str());
  std::fflush(stderr);
  std::vector<std::string> labels;
  // Labels are copied first because destroy_later erases from the map this loop walks.
  for (auto& [label, w] : windows) labels.push_back(label);
  for (auto& label : labels) destroy_later(label);
  // run() prefers this value to the status of the event loop.
  exit_status = 1;
  return 1;
}

void GtkShellImpl::set_default_icon() {
  const Icon& icon = self->config().icon;
  // Four bytes per pixel: a 32 by 32 icon must hold exactly 4096 bytes, otherwise no default icon
  // is set.
  if (icon.width <= 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace velmorant::shell
