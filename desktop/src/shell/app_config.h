// What the program hands the shell at build time: names, version, icon and the
// windows the shell creates (hidden) before the setup hook runs.
#pragma once

#include <string>
#include <vector>

#include "commands/shell_seam.h"

namespace velmorant::shell {

struct WindowConfig {
  WindowOptions options;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // takes the focus when shown
};

struct Icon {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // width * height * 4 bytes
};

struct AppConfig {
  std::string product_name;
  std::string description;
  std::string version;
  std::string identifier;
  Icon icon;
  std::vector<WindowConfig> windows;
};

}  // namespace velmorant::shell
