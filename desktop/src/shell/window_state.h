// Window-state persistence: size, position, maximised, visible, decorations
// and full screen of every window by label, in one JSON file.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "commands/shell_seam.h"

namespace velmorant::shell {

struct WindowStateFlags {
  bool size = true, position = true, maximized = true, visible = true, decorations = true, fullscreen = true;
  static WindowStateFlags all() { return {}; }
};

struct WindowState {
  int width = 0, height = 0, x = 0, y = 0;
  bool maximized = false, visible = false, decorated = true, fullscreen = false;
};

class WindowStateFile {
 public:
  explicit WindowStateFile(std::filesystem::path path) : path_(std::move(path)) {}

  // A missing or malformed file gives no states.
  void load();
  ShellStatus save() const;
  std::optional<WindowState> get(const std::string& label) const;
  void put(const std::string& label, const WindowState& state) { states_[label] = state; }

 private:
  std::filesystem::path path_;
  std::map<std::string, WindowState> states_;
};

}  // namespace velmorant::shell
