// The engine's logger: installed per thread by Drusk::set_tracing_subscriber
// (a LogGuard), silent on every thread where none is installed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace drusk::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The environment variable holding the level directives: a comma-separated
// list of level names (error, warn, info, debug, trace, off) and
// target=level pairs, for example "error,drusk::drusk_lib::mark=debug".
inline constexpr const char kLogFilterVariable[] = "DRUSK_LOG";

struct ThreadLogger;  // defined in log.cpp

namespace detail {
// The logger installed on this thread, or null.
extern constinit thread_local ThreadLogger* current_logger;
bool filter_allows(const ThreadLogger& logger, Level level, const char* file);
}  // namespace detail

// Fast check: false unless a logger is installed on this thread and its filter
// lets `level` through for the module that `file` (__FILE__) belongs to.
inline bool enabled(Level level, const char* file) {
  ThreadLogger* logger = detail::current_logger;
  return logger != nullptr && detail::filter_allows(*logger, level, file);
}
void emit(Level level, const char* file, int line, std::string message);

// The module a source file belongs to, as log lines and target directives
// name it: ".../engine/src/drusk_lib/mark.cpp" is "drusk::drusk_lib::mark".
std::string target_of(const char* file);

using Field = std::pair<std::string, std::string>;

// An info-level span named after an engine operation, with its arguments as
// fields. Lines logged while it lives carry it; it ends with its scope.
class Span {
 public:
  Span(const char* name, std::vector<Field> fields = {}, const char* file = __builtin_FILE());
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool pushed_ = false;
};

// While it lives, the engine logger is the calling thread's default.
class LogGuard {
 public:
  LogGuard() = default;
  explicit LogGuard(std::shared_ptr<ThreadLogger> logger);
  ~LogGuard();
  LogGuard(LogGuard&& other) noexcept;
  LogGuard& operator=(LogGuard&& other) noexcept;
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

 private:
  std::shared_ptr<ThreadLogger> logger_;
  std::shared_ptr<ThreadLogger> previous_;
  bool active_ = false;
};

// Builds the engine logger over the daily files in `log_dir`, with the filter,
// location switch and colours taken from the environment now, and installs it
// on the calling thread. A folder or file that cannot be created leaves the
// logger without a file; it never fails.
LogGuard install_thread_logger(const std::filesystem::path& log_dir);

}  // namespace drusk::log

#define DRUSK_LOG(level, ...)                                                      \
  do {                                                                             \
    if (::drusk::log::enabled(level, __FILE__))                                    \
      ::drusk::log::emit(level, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__));   \
  } while (0)

#define LOG_TRACE(...) DRUSK_LOG(::drusk::log::Level::Trace, __VA_ARGS__)
#define LOG_DEBUG(...) DRUSK_LOG(::drusk::log::Level::Debug, __VA_ARGS__)
#define LOG_INFO(...) DRUSK_LOG(::drusk::log::Level::Info, __VA_ARGS__)
#define LOG_WARN(...) DRUSK_LOG(::drusk::log::Level::Warn, __VA_ARGS__)
#define LOG_ERROR(...) DRUSK_LOG(::drusk::log::Level::Error, __VA_ARGS__)
