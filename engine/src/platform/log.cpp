// The engine logger: a level filter, a line formatter and a daily UTC file
// writer, installed per thread. Nothing is ever installed process-wide.
#include "platform/log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/env_file.h"
#include "utils/file.h"

namespace drusk::log {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr int kOff = 5;  // a threshold no level reaches

// The level directives of the filter variable.
struct LevelFilter {
  int default_threshold = static_cast<int>(Level::Error);
  std::vector<std::pair<std::string, int>> targets;  // longest target first
  int most_verbose = static_cast<int>(Level::Error);  // lowest threshold of all

  // The first match is the most specific one, because the list is sorted longest first. Matching
  // is by plain text prefix, so a directive for drusk::a also covers drusk::abc.
  int threshold_for(const std::string& target) const {
    for (const auto& [prefix, threshold] : targets)
      if (target.compare(0, prefix.size(), prefix) == 0) return threshold;
    return default_threshold;
  }
};

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// A level name as a threshold, or -1 when it names no level.
int parse_level(const std::string& text) {
  // The order follows the Level values, so the index found is the threshold itself and "off" lands
  // on kOff.
  static const char* const kNames[] = {"trace", "debug", "info", "warn", "error", "off"};
  std::string t = lower(trim(text));
  for (int i = 0; i <= kOff; ++i)
    if (t == kNames[i]) return i;
  return -1;
}

// Turns the variable's text into thresholds. For `error,drusk::a=debug,drusk::a=info` the default
// is 4, the later drusk::a directive wins with 2, and most_verbose becomes 2.
LevelFilter parse_filter(const std::optional<std::string>& value) {
  LevelFilter filter;
  if (!value) return filter;
  std::optional<int> level_only;
  std::vector<std::pair<std::string, int>> targets;
  size_t start = 0;
  // With `<=` an empty value still gets one pass, where the empty directive names no level and is
  // ignored. After the last piece `start` is one past the size, which ends the loop.
  while (start <= value->size()) {
    size_t comma = value->find(',', start);
    if (comma == std::string::npos) comma = value->size();
    std::string directive = trim(value->substr(start, comma - start));
    start = comma + 1;
    size_t eq = directive.find('=');
    if (eq == std::string::npos) {
      int level = parse_level(directive);
      // A later bare level replaces an earlier one.
      if (level >= 0) level_only = level;
      continue;
    }
    std::string target = trim(directive.substr(0, eq));
    int level = parse_level(directive.substr(eq + 1));
    if (target.empty() || level < 0) continue;  // invalid directives are skipped
    targets.emplace_back(target, level);
  }
  // A value with no usable directive counts as unset and keeps the error default, rather than
  // switching everything off.
  if (!level_only && targets.empty()) return filter;
  // With only target directives, every other target is off.
  filter.default_threshold = level_only.value_or(kOff);
  // Stable, so directives for one target stay in written order, which the reverse walk below
  // depends on.
  std::stable_sort(targets.begin(), targets.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // Of two directives for one target the later one holds.
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    bool shadowed = std::any_of(filter.targets.begin(), filter.targets.end(),
                                [&](const auto& t) { return t.first == it->first; });
    if (!shadowed) filter.targets.push_back(*it);
  }
  // The reverse walk filled the list shortest first, so it is sorted again into the order
  // threshold_for needs.
  std::stable_sort(filter.targets.begin(), filter.targets.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // The lowest threshold anywhere, so filter_allows can turn down a line below it without working
  // out the line's target.
  filter.most_verbose = filter.default_threshold;
  for (const auto& t : filter.targets) filter.most_verbose = std::min(filter.most_verbose, t.second);
  return filter;
}

std::string utc_date(Clock::time_point t) {
  time_t secs = Clock::to_time_t(t);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string utc_timestamp(Clock::time_point t) {
  time_t secs = Clock::to_time_t(t);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  // The fraction is padded to six digits: 42 microseconds print as .000042.
  return fmt::format("{}.{:06}Z", buf, micros);
}

// Appends whole records to "drusk.log.YYYY-MM-DD" (UTC date) in one folder,
// moving to the next file at UTC midnight. A file that cannot be opened is
// given up for that day: the lines are dropped, the command goes on.
class DailyUtcFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DailyUtcFileSink(fs::path dir) : dir_(std::move(dir)) {}
  ~DailyUtcFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // base_sink calls this with its mutex held, so date_ and fd_ need no lock of their own. The
  // payload is written as it stands, bypassing the spdlog formatter, because emit has already laid
  // out the whole record.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string date = utc_date(msg.time);
    if (date != date_) open_for(date);
    if (fd_ < 0) return;
    const char* p = msg.payload.data();
    size_t left = msg.payload.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      // An interrupted write is tried again; any other failure drops the rest of this record.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Nothing to do, since write hands the bytes straight to the kernel and this class keeps no
  // buffer.
  void flush_() override {}

 private:
  void open_for(const std::string& date) {
    if (fd_ >= 0) ::close(fd_);
    // Set even when the open below fails, so sink_it_ does not try again for every record of the
    // same date.
    date_ = date;
    (void)create_dir_all(dir_);
    // O_APPEND keeps earlier records and places each write at the current end, even when another
    // process has the file open. O_CLOEXEC closes the descriptor in programs this process
    // executes.
    fd_ = ::open((dir_ / ("drusk.log." + date)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  }

  fs::path dir_;
  std::string date_;
  int fd_ = -1;
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

// The names are padded to five characters so that the text after them lines up.
const char* level_name(Level level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  return kNames[static_cast<int>(level)];
}

const char* level_colour(Level level) {
  static const char* const kColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
  return kColours[static_cast<int>(level)];
}

// The part of a source path worth showing: from the project's top folder on.
std::string short_file(const char* file) {
  std::string f = file;
  for (const char* top : {"/engine/", "/desktop/"}) {
    // The last occurrence counts: /home/engine/x/engine/src/a.cpp gives engine/src/a.cpp.
    size_t at = f.rfind(top);
    if (at != std::string::npos) return f.substr(at + 1);
  }
  size_t slash = f.rfind('/');
  return slash == std::string::npos ? f : f.substr(slash + 1);
}

// Keeps the name as a bare pointer, so the string given to Span must outlive the span; a literal
// does.
struct SpanFrame {
  const char* name;
  std::vector<Field> fields;
};

// Spans belong to the thread, not to a logger.
thread_local std::vector<SpanFrame> t_spans;
// Owns the logger that detail::current_logger points to; install changes both together.
thread_local std::shared_ptr<ThreadLogger> t_owner;

void install(std::shared_ptr<ThreadLogger> logger) {
  // Taken before the move empties `logger`. This order also turns the raw pointer away from the
  // old logger before t_owner lets go of it. A null `logger` makes the thread silent.
  detail::current_logger = logger.get();
  t_owner = std::move(logger);
}

}  // namespace

struct ThreadLogger {
  LevelFilter filter;
  bool verbose_location = false;
  bool colour = true;
  std::shared_ptr<spdlog::logger> writer;
};

namespace detail {
// A plain pointer with constant initialisation needs no set-up check when read, which keeps
// enabled() cheap on threads without a logger.
constinit thread_local ThreadLogger* current_logger = nullptr;

// With `drusk::a=debug` alone, most_verbose is 1 and the default is 5. An info line (2) from
// another module passes the first test, then fails against 5 once its target is known.
bool filter_allows(const ThreadLogger& logger, Level level, const char* file) {
  int l = static_cast<int>(level);
  if (l < logger.filter.most_verbose) return false;
  if (logger.filter.targets.empty()) return l >= logger.filter.default_threshold;
  return l >= logger.filter.threshold_for(target_of(file));
}
}  // namespace detail

std::string target_of(const char* file) {
  std::string f = file;
  std::string prefix;
  std::string rest;
  // The 12 is the length of "/engine/src/", as the 5 further down is that of "/src/". A path such
  // as /x/src/ui/main.cpp gets no prefix and becomes ui::main.
  if (size_t at = f.rfind("/engine/src/"); at != std::string::npos) {
    prefix = "drusk::";
    rest = f.substr(at + 12);
  } else if (size_t src = f.rfind("/src/"); src != std::string::npos) {
    rest = f.substr(src + 5);
  } else {
    size_t slash = f.rfind('/');
    rest = slash == std::string::npos ? f : f.substr(slash + 1);
  }
  // Cuts the extension only when the dot lies in the last path component, so a dotted folder name
  // stays whole.
  if (size_t dot = rest.rfind('.'); dot != std::string::npos && rest.find('/', dot) == std::string::npos)
    rest.erase(dot);
  std::string target = prefix;
  for (char c : rest) {
    if (c == '/')
      target += "::";
    else
      target += c;
  }
  return target;
}

// Does not consult the filter; the DRUSK_LOG macro asks enabled() first. The heading, location,
// spans and closing blank line are joined into one string, so the sink receives them as a single
// record.
void emit(Level level, const char* file, int line, std::string message) {
  ThreadLogger* logger = detail::current_logger;
  if (!logger) return;
  const bool c = logger->colour;
  // Gives an empty string when colours are off, so the same format strings serve both cases.
  auto style = [c](const char* code) { return c ? code : ""; };
  const char* reset = style("\x1b[0m");
  Clock::time_point now = Clock::now();

  std::string record = fmt::format("  {}{}{} {}{}{}{} {}{}{}{}: {}\n", style("\x1b[2m"), utc_timestamp(now), reset,
                                   style("\x1b[1m"), style(level_colour(level)), level_name(level), reset,
                                   style("\x1b[1m"), style(level_colour(level)), target_of(file), reset, message);
  if (logger->verbose_location)
    record += fmt::format("    {}at{} {}:{}\n", style("\x1b[2;3m"), reset, short_file(file), line);
  // Goes backwards so that the innermost span is printed first.
  for (auto it = t_spans.rbegin(); it != t_spans.rend(); ++it) {
    record += fmt::format("    {}in{} {}{}{}", style("\x1b[2;3m"), reset, style("\x1b[1m"), it->name, reset);
    for (size_t i = 0; i < it->fields.size(); ++i)
      record += fmt::format("{} {}{}{}: {}", i == 0 ? " with" : ",", style("\x1b[1m"), it->fields[i].first, reset,
                            it->fields[i].second);
    record += "\n";
  }
  record += "\n";
  // The record goes in as finished text, not as a format string, so braces in a message are left
  // alone. Passing `now` makes the sink choose the file by the same instant the record shows.
  logger->writer->log(now, spdlog::source_loc{}, to_spdlog(level), spdlog::string_view_t(record));
}

Span::Span(const char* name, std::vector<Field> fields, const char* file) {
  // Decided once, here. pushed_ remembers the answer, so the destructor stays in step even if the
  // logger changes while the span lives.
  if (!enabled(Level::Info, file)) return;
  t_spans.push_back(SpanFrame{name, std::move(fields)});
  pushed_ = true;
}

Span::~Span() {
  // Removes the newest frame, whichever span it came from, so spans must end in reverse order of
  // creation and on the thread that made them.
  if (pushed_ && !t_spans.empty()) t_spans.pop_back();
}

LogGuard::LogGuard(std::shared_ptr<ThreadLogger> logger) : logger_(std::move(logger)), active_(true) {
  // Remembered so that the destructor can bring it back, which lets guards nest. The state is per
  // thread, so a guard must be destroyed on the thread that created it, inner guards first.
  previous_ = t_owner;
  install(logger_);
}

LogGuard::~LogGuard() {
  if (active_) install(std::move(previous_));
}

LogGuard::LogGuard(LogGuard&& other) noexcept
    : logger_(std::move(other.logger_)), previous_(std::move(other.previous_)), active_(other.active_) {
  // Without this the moved-from guard would install its emptied previous_ and silence the thread.
  other.active_ = false;
}

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    if (active_) install(std::move(previous_));
    logger_ = std::move(other.logger_);
    previous_ = std::move(other.previous_);
    active_ = other.active_;
    other.active_ = false;
  }
  return *this;
}

LogGuard install_thread_logger(const fs::path& log_dir) {
  auto logger = std::make_shared<ThreadLogger>();
  // A value that is not valid UTF-8 comes back as none and so gives the default filter.
  std::optional<std::string> value = env::get_utf8(kLogFilterVariable);
  if (value) {
    std::string lowered = lower(*value);
    // The words are looked for anywhere in the value, so `error,drusk::a=debug` adds locations to
    // every record, not just those of that target.
    logger->verbose_location = lowered.find("debug") != std::string::npos || lowered.find("trace") != std::string::npos;
  }
  logger->filter = parse_filter(value);
  auto no_colour = env::get("NO_COLOR");
  // NO_COLOR set to an empty string leaves colours on.
  logger->colour = !(no_colour && !no_colour->empty());
  (void)create_dir_all(log_dir);
  logger->writer = std::make_shared<spdlog::logger>("drusk", std::make_shared<DailyUtcFileSink>(log_dir));
  // A new spdlog logger starts at info and would drop debug and trace lines that filter_allows has
  // already let through.
  logger->writer->set_level(spdlog::level::trace);
  // Replaces spdlog's default handler, which prints to stderr.
  logger->writer->set_error_handler([](const std::string&) {});
  return LogGuard(std::move(logger));
}

}  // namespace drusk::log
