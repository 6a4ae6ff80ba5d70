// Setup arguments from this start's command line and from a second start, and
// the second-start callback's events.
#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "args.h"
#include "fixture.h"

namespace velmorant::testing {
namespace {

using Argv = std::vector<std::string>;

// `expected` keeps two outcomes apart: nullopt means no setup arguments, while an empty string is
// a value that was given and is empty.
struct AppCase {
  const char* name;
  Argv argv;
  std::optional<std::string> expected;
};

class FromAppTest : public ::testing::TestWithParam<AppCase> {};

// The parser prints what it found, so stdout is captured to keep that out of the test log;
// PrintsTheValuesAndTheText checks the text itself.
TEST_P(FromAppTest, ReadsTheArgsOption) {
  ::testing::internal::CaptureStdout();
  auto got = args::get_setup_args_from_app(GetParam().argv);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, GetParam().expected);
}

// Values after --args are joined with one space, which rebuilds a path that was split there:
// "/Users/a/My" and "Folder" become "/Users/a/My Folder". An undeclared option discards
// everything, even after a good value, as in "--args a --verbose". Quotes and backslashes pass
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, FromAppTest,
    ::testing::Values(
        AppCase{"FolderWithSpacesJoined", {"v", "--args", "create_project", "/Users/a/My", "Folder"},
                "create_project /Users/a/My Folder"},
        AppCase{"SingleWord", {"v", "--args", "global_search"}, "global_search"},
        AppCase{"EqualsForm", {"v", "--args=global_search"}, "global_search"},
        AppCase{"NoOption", {"v"}, std::nullopt},
        AppCase{"UndeclaredOption", {"v", "--flag1", "--flag2"}, std::nullopt},
        AppCase{"UndeclaredAfterArgs", {"v", "--args", "a", "--verbose"}, std::nullopt},
        AppCase{"PositionalWord", {"v", "create_project"}, std::nullopt},
        AppCase{"ArgsWithoutValue", {"v", "--args"}, std::nullopt},
        AppCase{"EmptyValue", {"v", "--args", ""}, ""},
        AppCase{"QuotesKept", {"v", "--args", "create_project", "/tmp/\"q\"\\"}, "create_project /tmp/\"q\"\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FromApp, PrintsTheValuesAndTheText) {
  ::testing::internal::CaptureStdout();
  (void)args::get_setup_args_from_app({"v", "--args", "create_project", "/tmp/x"});
  std::string out = ::testing::internal::GetCapturedStdout();
  // The first line quotes the values one by one and the second the joined text, so a wrong split
  // and a wrong join can be told apart.
  EXPECT_EQ(out,
            "args before join: [\"create_project\", \"/tmp/x\"]\n"
            "setup_args: \"create_project /tmp/x\"\n");
}

struct CliCase {
  const char* name;
  Argv list;
  std::optional<std::string> expected;
};

class FromCliTest : public ::testing::TestWithParam<CliCase> {};

// Unlike get_setup_args_from_app, this parser wants --args right after the program name and at
// least two values: "global_search" alone is accepted there and gives nothing here.
TEST_P(FromCliTest, NeedsArgsSecondAndTwoValues) {
  ::testing::internal::CaptureStdout();
  auto got = args::get_setup_args_from_cli(GetParam().list);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FromCliTest,
    ::testing::Values(CliCase{"CreateProject", {"v", "--args", "create_project", "/tmp/x"}, "create_project /tmp/x"},
                      CliCase{"SpacesJoined", {"v", "--args", "create_project", "/a/My", "Folder"},
                              "create_project /a/My Folder"},
                      CliCase{"OneValueIsNothing", {"v", "--args", "global_search"}, std::nullopt},
                      CliCase{"ArgsNotSecond", {"v", "-x", "--args", "a", "b"}, std::nullopt},
                      CliCase{"ProgramOnly", {"v"}, std::nullopt},
                      CliCase{"LoginFlags", {"v", "--flag1", "--flag2", "x"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class SecondStartTest : public HomeFixture {
 protected:
  VirtualShell shell;
  RecordingPlacement placement;
};

TEST_F(SecondStartTest, WithSetupArgumentsTellsThePagesAndKeepsTheMode) {
  // A stored "mini" makes setup start without a main window. With no file it would build one, and
  // the last check could not show whether the mode was kept.
  fs::create_directories(app_data());
  std::ofstream(app_data() / "current_mode") << "mini";
  ASSERT_TRUE(setup_handler(shell, placement, {"v"}));
  // Counted after setup, so the checks below look just at what the second start adds.
  size_t before = shell.events().size();
  ::testing::internal::CaptureStdout();
  args::single_instance_handler(shell, {"v", "--args", "create_project", "/tmp/x"}, "/home/u");
  std::string out = ::testing::internal::GetCapturedStdout();
  auto events = shell.events();
  ASSERT_EQ(events.size(), before + 2);
  // The setup arguments go out first, addressed to "*" and not to one window label; the raw argv
  // with the working directory follows.
  EXPECT_EQ(events[before].event, "on_setup_args_change");
  EXPECT_EQ(events[before].window, "*");
  EXPECT_EQ(events[before].payload_json, "{\"setup_args\":\"create_project /tmp/x\"}");
  EXPECT_EQ(events[before + 1].event, "single-instance");
  EXPECT_EQ(events[before + 1].payload_json,
            "{\"args\":[\"v\",\"--args\",\"create_project\",\"/tmp/x\"],\"cwd\":\"/home/u\"}");
  EXPECT_THAT(out, ::testing::HasSubstr("setup_args--: create_project /tmp/x\n"));
  // A switch to main mode would come after 200 ms, so 400 ms leaves time for a mistaken one to
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(shell.windows().count("main"), 0u);  // the mode did not change
}

TEST_F(SecondStartTest, WithoutSetupArgumentsEntersMainModeLater) {
  fs::create_directories(app_data());
  std::ofstream(app_data() / "current_mode") << "mini";
  ASSERT_TRUE(setup_handler(shell, placement, {"v"}));
  size_t before = shell.events().size();
  // One value after --args gives no setup arguments on this path (see OneValueIsNothing), so
  // on_setup_args_change is not sent and the mode switch is scheduled.
  args::single_instance_handler(shell, {"v", "--args", "global_search"}, "/");
  auto events = shell.events();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events[before].event, "single-instance");
  EXPECT_EQ(shell.windows().count("main"), 0u);  // not yet: after 200 ms
  // Hiding `entry` is the switch's last step: wait for it so the thread is done.
  auto switched = [&] { return shell.windows().count("main") && !shell.windows()["entry"].visible; };
  // Polls for up to 100 x 50 ms, about 5 s, and stops as soon as the switch is complete. After a
  // timeout the assertions below fail.
  for (int i = 0; i < 100 && !switched(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(shell.windows().count("main"), 1u);
  EXPECT_TRUE(shell.windows()["main"].visible);
  EXPECT_FALSE(shell.windows()["entry"].visible);
}

}  // namespace
}  // namespace velmorant::testing
