/*
 * Assembles the configuration in memory from the header's constants, two window descriptions made
 * by one helper, and an icon computed pixel by pixel. Both windows share the helper's settings and
 * start hidden; they differ in label, address, size and whether they stay on top.
 */
#include "builtin_config.h"

#include <algorithm>
#include <cmath>

namespace velmorant {

namespace {

shell::WindowConfig small_window(const char* label, const char* url, double width, double height, bool on_top) {
  shell::WindowConfig w;
  w.options.label = label;
  w.options.url = url;
  w.options.width = width;
  w.options.height = height;
  w.options.visible = false;
  w.options.resizable = false;
  w.options.decorations = false;
  w.options.accept_first_mouse = true;
  w.options.file_drop = true;
  w.options.user_agent = kSmallWindowUserAgent;
  w.transparent = true;
  w.always_on_top = on_top;
  w.skip_taskbar = true;
  w.focus = true;
  return w;
}

}  // namespace

shell::Icon default_window_icon() {
  // A rounded teal tile with a light ring: plain to draw, clear at small sizes.
  shell::Icon icon;
  icon.width = 254;
  icon.height = 220;
  // Filling with zeros makes every pixel transparent, so the corner pixels skipped below need no
  // writing.
  icon.rgba.assign(static_cast<size_t>(icon.width) * icon.height * 4, 0);
  const double radius = 36, cx = icon.width / 2.0, cy = icon.height / 2.0;
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      // dx and dy measure how far a pixel lies outside the inner rectangle, and are 0 within it.
      // At x = 0, y = 0 both are 36, and 2592 exceeds 1296, so the corner stays transparent.
      double dx = std::max({radius - x, 0.0, x - (icon.width - 1 - radius)});
      double dy = std::max({radius - y, 0.0, y - (icon.height - 1 - radius)});
      if (dx * dx + dy * dy > radius * radius) continue;
      unsigned char* p = &icon.rgba[(static_cast<size_t>(y) * icon.width + x) * 4];
      double d = std::hypot(x - cx, y - cy);
      bool ring = d > 58 && d < 78;
      p[0] = ring ? 240 : 24;
      // Green rises down the tile, from 120 in the top row to 179 in the last.
      p[1] = ring ? 248 : static_cast<unsigned char>(120 + 60.0 * y / icon.height);
      p[2] = ring ? 246 : 128;
      p[3] = 255;
    }
  }
  return icon;
}

shell::AppConfig builtin_config() {
  shell::AppConfig c;
  c.product_name = kProductName;
  c.description = kDescription;
  c.version = kVersion;
  c.identifier = kAppIdentifier;
  c.icon = default_window_icon();
  c.windows.push_back(small_window("entry", "/entry", 26, 1, true));
  c.windows.push_back(small_window("mini", "/mini/simplified-project", 300, 700, false));
  return c;
}

}  // namespace velmorant
