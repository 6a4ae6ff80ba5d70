// Start at login: an XDG autostart entry that starts this program with fixed
// launch arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/shell_seam.h"

namespace velmorant::shell {

class Autostart {
 public:
  Autostart(std::string app_name, std::filesystem::path executable, std::vector<std::string> launch_args);

  ShellStatus enable() const;
  ShellStatus disable() const;
  bool is_enabled() const;

  // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) / <name>.desktop.
  std::optional<std::filesystem::path> entry_path() const;
  std::string entry_text() const;

 private:
  std::string app_name_;
  std::filesystem::path executable_;
  std::vector<std::string> launch_args_;
};

// One argument of an Exec line, quoted when it needs it.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace velmorant::shell
