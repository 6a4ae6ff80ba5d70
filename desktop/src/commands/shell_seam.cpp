#include "commands/shell_seam.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace velmorant {

namespace {

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// An XDG base directory: the variable when it holds an absolute path, else
// the fallback under the home directory.
std::optional<fs::path> xdg_base(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<fs::path> xdg_app_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> xdg_app_cache_dir() {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

}  // namespace velmorant
