/* Test helper for the smoke tests: lists the top-level windows of the display
 * with their role and whether they are viewable, or asks one (by role) to close
 * the way a window manager would (WM_DELETE_WINDOW). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns 1 with the role in out, cut to size, or 0 with out empty when the window has no role. */
static int role_of(Display* d, Window w, char* out, size_t size) {
  Atom role = XInternAtom(d, "WM_WINDOW_ROLE", False), type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  out[0] = 0;
  /* The length 256 counts 32-bit units, so up to 1024 bytes are read. A missing property still
     returns Success, hence the test of data. Xlib puts a zero byte after the data, so it can be
     printed as a string. */
  if (XGetWindowProperty(d, w, role, 0, 256, False, XA_STRING, &type, &format, &n, &after, &data) != Success || !data)
    return 0;
  snprintf(out, size, "%s", (char*)data);
  XFree(data);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: xwin list | xwin close ROLE\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xwin: no display\n");
    return 1;
  }
  Window root_return, parent, *children = NULL;
  unsigned int n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n);
  int found = 0;
  for (unsigned int i = 0; i < n; ++i) {
    char role[256];
    if (!role_of(d, children[i], role, sizeof role)) continue;
    XWindowAttributes a;
    XGetWindowAttributes(d, children[i], &a);
    if (strcmp(argv[1], "list") == 0) {
      /* The plus signs are fixed text, so a window at x 40 and y -20 ends in +40+-20. */
      printf("%s %s %dx%d+%d+%d\n", role, a.map_state == IsViewable ? "visible" : "hidden", a.width, a.height, a.x, a.y);
    } else if (strcmp(argv[1], "close") == 0 && argc > 2 && strcmp(role, argv[2]) == 0) {
      XEvent e;
      memset(&e, 0, sizeof e);
      e.xclient.type = ClientMessage;
      e.xclient.window = children[i];
      e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      /* Format 32 means the data are read as the longs in data.l. */
      e.xclient.format = 32;
      e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
      e.xclient.data.l[1] = CurrentTime;
      /* With an empty event mask the event goes to the client that created the window. The loop
         goes on, so each window with this role is asked. */
      XSendEvent(d, children[i], False, NoEventMask, &e);
      found = 1;
    }
  }
  XFlush(d);
  if (children) XFree(children);
  XCloseDisplay(d);
  if (strcmp(argv[1], "close") == 0 && !found) {
    fprintf(stderr, "xwin: no window with role %s\n", argc > 2 ? argv[2] : "");
    return 1;
  }
  return 0;
}
