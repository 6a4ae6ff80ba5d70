/* Test helper for the smoke tests: a small window at X,Y that offers FILE as a
 * dragged file (text/uri-list), the way a file manager does. The test drags
 * from it with xdotool. Prints "ready" once shown; ends when a drag has
 * finished (status 0) or after 60 s (status 1).
 * Usage: dragsource X Y FILE */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char* uri;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer p) {
  (void)w, (void)c, (void)info, (void)time, (void)p;
  gchar* uris[] = {uri, NULL};
  gtk_selection_data_set_uris(data, uris);
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)c, (void)p;
  printf("drag ended\n");
  fflush(stdout);
  gtk_main_quit();
}

static gboolean on_timeout(gpointer p) {
  (void)p;
  exit(1);
}

static gboolean on_mapped(gpointer p) {
  (void)p;
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: dragsource X Y FILE\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  uri = g_filename_to_uri(argv[3], NULL, NULL);
  if (!uri) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(300, on_mapped, NULL);
  g_timeout_add_seconds(60, on_timeout, NULL);
  gtk_main();
  return 0;
}
