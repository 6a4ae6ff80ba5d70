// The application-data directory, its sub-directories and the stored log level.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "commands/shell_seam.h"

namespace velmorant::commands {

inline constexpr const char* kAppDataNotFound = "App data directory not found";

tl::expected<fs::path, std::string> get_app_data_dir(Shell& app);

// The stored level; "error" when none is stored or it cannot be read.
tl::expected<std::string, std::string> _get_log_level(Shell& app);
tl::expected<void, std::string> set_log_level(Shell& app, const std::string& level);
tl::expected<void, std::string> set_log_dir(const std::string& dir);

// Copies the stored level into the process environment (start-up).
void apply_stored_log_level(Shell& app);

// Every write and read of the process environment by this program goes
// through this lock, so the logger never reads a variable half written.
std::mutex& environment_mutex();
// setenv under the lock; false for a value holding NUL (not representable).
bool set_environment(const std::string& name, const std::string& value);

}  // namespace velmorant::commands

namespace velmorant::app_directories {

// Creates logs, projects, projects_covers and project_tags; the first
// failure is answered as its system error text.
tl::expected<void, std::string> setup_app_directories(const fs::path& app_data_dir);

}  // namespace velmorant::app_directories
