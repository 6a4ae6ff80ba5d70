/*
 * Finds the application data directory, keeps the log level in the .log.dat file there and in the
 * process environment, and creates the data sub-directories. Setting a level updates both places,
 * while applying the stored one only copies it from the file to the environment. Failures are
 * returned as text.
 */
#include "commands/app_data/app_data.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "commands/app_data/kv_store.h"
#include "commands/utils/io.h"
#include "platform/log.h"

namespace velmorant::commands {

namespace {

// The log-filter variable the engine's logger reads; the same text is the
// key of the level in .log.dat.
const char* log_level_key() { return drusk::log::kLogFilterVariable; }

}  // namespace

tl::expected<fs::path, std::string> get_app_data_dir(Shell& app) {
  auto dir = app.app_data_dir();
  if (!dir) return tl::unexpected(std::string(kAppDataNotFound));
  return *dir;
}

std::mutex& environment_mutex() {
  static std::mutex m;
  return m;
}

bool set_environment(const std::string& name, const std::string& value) {
  if (value.find('\0') != std::string::npos || name.find('\0') != std::string::npos) return false;
  std::lock_guard lock(environment_mutex());
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

tl::expected<std::string, std::string> _get_log_level(Shell& app) {
  auto dir = get_app_data_dir(app);
  if (!dir) return tl::unexpected(dir.error());
  KvStore store(*dir / ".log.dat");
  // A file that fails to load, an absent key and a value that is not a string all lead to the same
  // fallback below.
  if (store.load()) {
    auto value = store.get(log_level_key());
    if (value && value->is_string()) return value->get<std::string>();
  }
  return std::string("error");
}

tl::expected<void, std::string> set_log_level(Shell& app, const std::string& level) {
  auto dir = get_app_data_dir(app);
  if (!dir) return tl::unexpected(dir.error());
  // Tested before anything changes, so a rejected level leaves both the file and the environment
  // as they were.
  if (level.find('\0') != std::string::npos)
    return tl::unexpected(std::string("log level must not contain a NUL character"));
  // Keeps the file and the environment at the value of the same, last call.
  static std::mutex set_level_mutex;
  std::lock_guard lock(set_level_mutex);
  KvStore store(*dir / ".log.dat");
  store.insert(log_level_key(), level);
  // The environment changes before the file is saved, so a failed save still leaves the new level
  // in this process. set_environment takes its own lock inside this one; code that took them in
  // the opposite order could deadlock.
  set_environment(log_level_key(), level);
  std::printf("set_log_level %s\n", level.c_str());
  std::fflush(stdout);
  return store.save();
}

tl::expected<void, std::string> set_log_dir(const std::string& dir) {
  if (!set_environment("LOG_DIR", dir))
    return tl::unexpected(std::string("LOG_DIR must not contain a NUL character"));
  return {};
}

void apply_stored_log_level(Shell& app) {
  auto level = _get_log_level(app);
  // With nothing stored this sets "error", replacing a value inherited from the parent process.
  // Only a failed directory lookup leaves the variable alone.
  if (level) set_environment(log_level_key(), *level);
}

}  // namespace velmorant::commands

namespace velmorant::app_directories {

tl::expected<void, std::string> setup_app_directories(const fs::path& app_data_dir) {
  for (const char* name : {"logs", "projects", "projects_covers", "project_tags"}) {
    if (auto made = create_dir_all(app_data_dir / name); !made) return tl::unexpected(os_error_text(made.error()));
  }
  return {};
}

}  // namespace velmorant::app_directories
