/*
 * Checks the per-thread logger: which lines pass the filter, how they are laid out and which file
 * they land in. A test sets the environment variables, then installs a logger for a folder, logs
 * through the LOG_ macros and reads the folder back as text. The filter variable has to be set
 * before the logger is installed. The logger stays active on the installing thread for as long as
 * its guard lives, and after that the previous one, if there was one, takes over again.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <thread>

#include "drusk_lib/mod.h"
#include "platform/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace drusk {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// One line of each level, from this file (target "log_test").
void log_all_levels() {
  // The last word names the level, so a test can tell from the text which of the five lines got
  // through.
  LOG_TRACE("line at {}", "trace");
  LOG_DEBUG("line at {}", "debug");
  LOG_INFO("line at {}", "info");
  LOG_WARN("line at {}", "warn");
  LOG_ERROR("line at {}", "error");
}

// Starts each test without a filter and without NO_COLOR, whatever the environment of the test run
// holds.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.unset(log::kLogFilterVariable);
    env_.unset("NO_COLOR");
  }
  fs::path logs() const { return tmp_.path() / "logs"; }
  // Everything written to the log folder.
  std::string written() const {
    std::string text;
    // Before a logger has been installed, or after the folder was removed, there may be none to
    // read. That counts as no text.
    if (fs::exists(logs()))
      for (const auto& f : fs::directory_iterator(logs())) text += read_file(f.path());
    return text;
  }
  // Logs one line of every level under a fresh logger; returns what was written.
  std::string run_with_filter(const std::optional<std::string>& filter) {
    if (filter)
      env_.set(log::kLogFilterVariable, *filter);
    else
      env_.unset(log::kLogFilterVariable);
    // Loggers append to the day's file, so without this a case would also find the lines of the
    // case before it.
    fs::remove_all(logs());
    log::LogGuard guard = log::install_thread_logger(logs());
    log_all_levels();
    // Read while the guard is still alive, so a line has to be in the file as soon as its macro
    // returns.
    return written();
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  TempDir tmp_;
  ScopedEnv env_;
};

struct FilterCase {
  // Absent means the variable is not set at all, which is tested apart from an empty value.
  std::optional<std::string> filter;
  const char* levels;  // which of t, d, i, w, e get through
};

// Directives are separated by commas, with spaces and letter case ignored and invalid ones
// skipped. One that names a target beats the general one whichever is louder:
// "trace,log_test=error" lets just the error through. With target directives alone, targets that
// match none of them log nothing.
TEST_F(LogTest, LevelDirectives) {
  const FilterCase cases[] = {
      {std::nullopt, "e"},
      {"", "e"},
      {"nonsense,=debug,x=loud", "e"},  // nothing valid: the default
      {"error", "e"},
      {"WARN", "we"},
      {"info", "iwe"},
      {"DEBUG", "diwe"},
      {"trace", "tdiwe"},
      {"off", ""},
      {"log_test=debug", "diwe"},
      {"log_=warn", "we"},  // a target prefix matches
      {"warn,log_test=trace", "tdiwe"},
      {"trace,log_test=error", "e"},
      {"drusk::drusk_lib=trace", ""},  // other targets are off
      {"info, bogus ,log_test = debug", "diwe"},
      {"log_test=info,log_test=error", "e"},  // the later directive for a target holds
  };
  const char* names[] = {"trace", "debug", "info", "warn", "error"};
  // In the same order as `names`. For "we" the letters w and e are found, so the warn and error
  // lines are expected and the other three must be missing.
  const char* keys = "tdiwe";
  for (const auto& c : cases) {
    std::string text = run_with_filter(c.filter);
    for (int i = 0; i < 5; ++i) {
      bool expected = std::string(c.levels).find(keys[i]) != std::string::npos;
      EXPECT_EQ(has(text, std::string("line at ") + names[i]), expected)
          << (c.filter ? *c.filter : "(absent)") << " level " << names[i];
    }
  }
}

TEST_F(LogTest, LocationOnlyWhenTheValueMentionsDebugOrTrace) {
  std::string debug = run_with_filter("DEBUG");
  EXPECT_TRUE(has(debug, "log_test.cpp:")) << debug;
  EXPECT_TRUE(has(debug, "line at debug"));
  std::string info = run_with_filter("info");
  EXPECT_FALSE(has(info, "log_test.cpp:")) << info;
  std::string absent = run_with_filter(std::nullopt);
  EXPECT_FALSE(has(absent, "log_test.cpp:"));
  // A target directive at trace switches location on for every line.
  std::string targeted = run_with_filter("error,other=trace");
  // The one line that passes here is the error line. It shows its location although the trace
  // directive is for another target.
  EXPECT_TRUE(has(targeted, "log_test.cpp:")) << targeted;
}

TEST_F(LogTest, LinesCarryTheirSpansWithFields) {
  env_.set(log::kLogFilterVariable, "info");
  env_.set("NO_COLOR", "1");
  {
    log::LogGuard guard = log::install_thread_logger(logs());
    // A span covers the lines logged while it lives. The first line is inside both and lists the
    // inner one first, the second comes after the inner span has ended.
    log::Span outer("open_repository", {{"initialize", "true"}});
    {
      log::Span inner("diff_commits", {{"source_commit_id", "a"}, {"target_commit_id", "b"}});
      LOG_INFO("inside both");
    }
    LOG_INFO("inside outer");
  }
  std::string text = written();
  EXPECT_TRUE(has(text, "INFO log_test: inside both\n    in diff_commits with source_commit_id: a, target_commit_id: b\n"
                        "    in open_repository with initialize: true\n"))
      << text;
  EXPECT_TRUE(has(text, "inside outer\n    in open_repository with initialize: true\n\n")) << text;
  // The location is introduced by " at ", and neither message holds those words, so a match could
  // come from nothing but a location.
  EXPECT_FALSE(has(text, " at "));
}

// The filter is unset, so the error default applies. The same kind of span does show under "info"
// in the test above.
TEST_F(LogTest, SpansBelowTheFilterAreNotShown) {
  env_.set("NO_COLOR", "1");
  {
    log::LogGuard guard = log::install_thread_logger(logs());  // error only
    log::Span span("open_repository", {{"initialize", "false"}});
    LOG_ERROR("failure");
  }
  std::string text = written();
  EXPECT_TRUE(has(text, "failure"));
  EXPECT_FALSE(has(text, "open_repository")) << text;
}

TEST_F(LogTest, ColoursUnlessNoColorIsNonEmpty) {
  for (const auto& [value, coloured] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"", true}, {"1", false}}) {
    if (value)
      env_.set("NO_COLOR", *value);
    else
      env_.unset("NO_COLOR");
    std::string text = run_with_filter(std::nullopt);
    // These two characters start an ANSI colour sequence.
    EXPECT_EQ(has(text, "\x1b["), coloured) << (value ? *value : "(absent)");
    EXPECT_TRUE(has(text, "line at error"));
  }
}

TEST_F(LogTest, DailyFileIsNamedByTheUtcDate) {
  run_with_filter(std::nullopt);
  time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  // "drusk.log." and a date such as 2000-01-31 take 20 characters, plus the closing zero byte.
  char name[32];
  strftime(name, sizeof name, "drusk.log.%Y-%m-%d", &tm);
  EXPECT_TRUE(fs::is_regular_file(logs() / name));
  EXPECT_EQ(std::distance(fs::directory_iterator(logs()), fs::directory_iterator()), 1);
}

TEST_F(LogTest, LinesAreAppendedAcrossLoggers) {
  run_with_filter(std::nullopt);
  {
    // Installed without clearing the folder, unlike in run_with_filter, so the earlier error line
    // must survive.
    log::LogGuard guard = log::install_thread_logger(logs());
    LOG_ERROR("second logger");
  }
  std::string text = written();
  EXPECT_TRUE(has(text, "line at error"));
  EXPECT_TRUE(has(text, "second logger"));
}

TEST_F(LogTest, OnlyTheInstallingThreadLogsAndTheGuardRestoresThePrevious) {
  fs::path outer_dir = tmp_.path() / "outer";
  fs::path inner_dir = tmp_.path() / "inner";
  EXPECT_FALSE(log::enabled(log::Level::Error, __FILE__));
  {
    log::LogGuard outer = log::install_thread_logger(outer_dir);
    // The outer logger is installed on the test's thread at this point, yet a new thread does not
    // inherit it.
    std::thread([] {
      EXPECT_FALSE(log::enabled(log::Level::Error, __FILE__));
      LOG_ERROR("from another thread");
    }).join();
    {
      log::LogGuard inner = log::install_thread_logger(inner_dir);
      LOG_ERROR("to inner");
    }
    LOG_ERROR("to outer");
    // Moving the guard must not uninstall the logger. It now ends with `moved`, and the moved-from
    // `outer` has nothing left to restore.
    log::LogGuard moved = std::move(outer);
    LOG_ERROR("still outer");
  }
  EXPECT_FALSE(log::enabled(log::Level::Error, __FILE__));
  LOG_ERROR("to nobody");
  auto read_dir = [](const fs::path& dir) {
    std::string text;
    for (const auto& f : fs::directory_iterator(dir)) text += read_file(f.path());
    return text;
  };
  std::string outer_text = read_dir(outer_dir);
  std::string inner_text = read_dir(inner_dir);
  EXPECT_TRUE(has(outer_text, "to outer"));
  EXPECT_TRUE(has(outer_text, "still outer"));
  EXPECT_FALSE(has(outer_text, "to inner"));
  EXPECT_TRUE(has(inner_text, "to inner"));
  for (const auto& t : {outer_text, inner_text}) {
    EXPECT_FALSE(has(t, "from another thread"));
    EXPECT_FALSE(has(t, "to nobody"));
  }
}

TEST_F(LogTest, AFolderThatCannotBeCreatedIsNoFailure) {
  tmp_.write("blocker", "");
  // "blocker" is a plain file, so no folder can be made below it. Installing and logging must both
  // go through without throwing or stopping the caller.
  log::LogGuard guard = log::install_thread_logger(tmp_.path() / "blocker" / "logs");
  LOG_ERROR("goes nowhere");
  SUCCEED();
}

TEST_F(LogTest, EngineLogFolderIsUnderHomeAndTheSubscriberUsesIt) {
  EXPECT_EQ(Drusk::get_log_dir(), tmp_.path() / "home" / ".drusk" / "logs");
  EXPECT_FALSE(fs::exists(Drusk::get_log_dir()));  // asking does not create it
  {
    log::LogGuard guard = Drusk::set_tracing_subscriber();
    LOG_ERROR("through the subscriber");
  }
  std::string text;
  for (const auto& f : fs::directory_iterator(Drusk::get_log_dir())) text += read_file(f.path());
  EXPECT_TRUE(has(text, "through the subscriber"));
}

// Below engine/src the path turns into a name under "drusk::", below desktop/src it has no such
// prefix, and elsewhere the bare file name is left. The extension is dropped in each case. These
// are the names that filter directives match by prefix.
TEST(LogTarget, FromSourcePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/w/engine/src/drusk_lib/mark.cpp", "drusk::drusk_lib::mark"},
      {"/w/engine/src/drusk_lib/commit/raw.cpp", "drusk::drusk_lib::commit::raw"},
      {"/w/engine/src/utils/lock.h", "drusk::utils::lock"},
      {"/w/desktop/src/commands/vcs/mod.cpp", "commands::vcs::mod"},
      {"/w/engine/tests/log_test.cpp", "log_test"},
      {"plain.cpp", "plain"},
  };
  for (const auto& [file, target] : cases) EXPECT_EQ(log::target_of(file), target) << file;
}

}  // namespace
}  // namespace drusk
