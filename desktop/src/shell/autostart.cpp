/*
 * Turns start at login on and off by writing or removing one desktop entry file. The file itself
 * is the only record: enable, disable and is_enabled each work out its path afresh through
 * entry_path, so they agree only while the environment stays the same. The Exec line is built from
 * the executable and the launch arguments, each quoted on its own.
 */
#include "shell/autostart.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "shell/file_util.h"

namespace velmorant::shell {

namespace fs = std::filesystem;

Autostart::Autostart(std::string app_name, fs::path executable, std::vector<std::string> launch_args)
    : app_name_(std::move(app_name)), executable_(std::move(executable)), launch_args_(std::move(launch_args)) {}

std::optional<fs::path> Autostart::entry_path() const {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // The XDG rules have a relative value ignored, so it falls back to HOME like an unset one.
  if (config && *config && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    base = fs::path(home) / ".config";
  }
  return base / "autostart" / (app_name_ + ".desktop");
}

std::string desktop_exec_quote(const std::string& arg) {
  // An empty argument needs the quotes, or it would vanish from the line.
  bool plain = !arg.empty();
  for (char c : arg)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./=+,:@").find(c) != std::string_view::npos))
      plain = false;
  if (plain) return arg;
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') {
      // A single percent sign would start a field code such as %f.
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string Autostart::entry_text() const {
  std::string exec = desktop_exec_quote(executable_.string());
  for (const auto& a : launch_args_) exec += " " + desktop_exec_quote(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + app_name_ + "\n"
         "Comment=" + app_name_ + " startup script\n"
         "Exec=" + exec + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

ShellStatus Autostart::enable() const {
  auto path = entry_path();
  if (!path) return shell_error("home directory not found");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return shell_error(os_error_text(ec));
  return write_file_atomic(*path, entry_text());
}

ShellStatus Autostart::disable() const {
  auto path = entry_path();
  if (!path) return shell_error("home directory not found");
  std::error_code ec;
  // Removing a missing entry sets no error, so disabling twice succeeds.
  fs::remove(*path, ec);
  if (ec) return shell_error(os_error_text(ec));
  return {};
}

bool Autostart::is_enabled() const {
  auto path = entry_path();
  std::error_code ec;
  return path && fs::exists(*path, ec);
}

}  // namespace velmorant::shell
