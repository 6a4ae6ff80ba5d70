// The setup hook's start-mode decisions, the mode switches and their events,
// and the close clean-up, on virtual windows.
#include <fstream>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/app_data/app_data.h"
#include "commands/window.h"
#include "platform/log.h"
#include "fixture.h"

namespace velmorant::testing {
namespace {

using window_commands::switch_to_main_mode;
using window_commands::switch_to_mini_mode;

// A missing file reads as empty text, so a mode file that was not written fails the comparison
// with "main" or "mini".
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Flattens an event to one line, e.g. "change_router -> mini "P1"", so that name, target, payload
// and order are compared together. The payload is JSON text, hence the quotes around a string and
// the word null for none.
std::vector<std::string> event_lines(const VirtualShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.events()) out.push_back(e.event + " -> " + e.window + " " + e.payload_json);
  return out;
}

class SetupTest : public HomeFixture {
 protected:
  // Call it before setup_handler, which reads the stored mode and then rewrites the file. Binary
  // mode keeps the bytes as given, which the line feed and invalid UTF-8 cases need.
  void write_mode(const std::string& bytes) {
    fs::create_directories(app_data());
    std::ofstream(app_data() / "current_mode", std::ios::binary) << bytes;
  }
  VirtualShell shell;
  RecordingPlacement placement;
};

// `as_directory` takes precedence over `cached`: when it is set, a folder is made in place of the
// file and no bytes are written.
struct ModeCase {
  const char* name;
  std::optional<std::string> cached;  // none: no current_mode file
  bool as_directory;
  std::vector<std::string> argv;
  bool main_mode;
};

class StartModeTest : public SetupTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StartModeTest, PicksTheModeAndPlacesTheSmallWindows) {
  const ModeCase& c = GetParam();
  // A folder under the file's name can't be read as a file, so the read fails without any change
  // of permissions.
  if (c.as_directory) {
    fs::create_directories(app_data() / "current_mode");
  } else if (c.cached) {
    write_mode(*c.cached);
  }

  auto outcome = setup_handler(shell, placement, c.argv);
  ASSERT_TRUE(outcome) << outcome.error();
  auto windows = shell.windows();
  EXPECT_EQ(outcome->mode == StartMode::Main, c.main_mode);
  EXPECT_EQ(windows.count("main"), c.main_mode ? 1u : 0u);
  if (c.main_mode) {
    EXPECT_TRUE(windows["main"].visible);
  }
  // Exactly one of `main` and `entry` is showing after a start, and `mini` stays hidden even in
  // mini mode, which begins collapsed.
  EXPECT_EQ(windows["entry"].visible, !c.main_mode);
  EXPECT_FALSE(windows["mini"].visible);
  // The small windows are placed in main mode too, so they are in position when a later switch
  // shows them. `entry` gets its size before it is moved.
  EXPECT_THAT(placement.calls,
              ::testing::ElementsAre("size entry 26x150", "right-centre entry", "right-centre mini"));
  for (const char* dir : {"logs", "projects", "projects_covers", "project_tags"})
    EXPECT_TRUE(fs::is_directory(app_data() / dir)) << dir;
  // Setup stores the mode it chose, not the text it found: "MAIN" starts mini mode and the file
  // then holds "mini". In the folder case there is no file to read back.
  if (!c.as_directory) {
    EXPECT_EQ(read(app_data() / "current_mode"), c.main_mode ? "main" : "mini");
  }
}

// The match is exact: the four bytes "main" select main mode, while other readable text, even
// "main\n" or an empty file, selects mini. A file that is missing, unreadable or not UTF-8 falls
// back to main. Setup arguments override a stored "mini", but undeclared flags such as --flag1 do
// not count as setup arguments.
INSTANTIATE_TEST_SUITE_P(
    CachedModes, StartModeTest,
    ::testing::Values(ModeCase{"NoFile", std::nullopt, false, {"velmorant"}, true},
                      ModeCase{"Main", "main", false, {"velmorant"}, true},
                      ModeCase{"MainWithLineFeed", "main\n", false, {"velmorant"}, false},
                      ModeCase{"UpperCase", "MAIN", false, {"velmorant"}, false},
                      ModeCase{"Mini", "mini", false, {"velmorant"}, false},
                      ModeCase{"Empty", "", false, {"velmorant"}, false},
                      ModeCase{"NotUtf8", "\xff\xfe", false, {"velmorant"}, true},
                      ModeCase{"Unreadable", std::nullopt, true, {"velmorant"}, true},
                      ModeCase{"SetupArgsWinOverMini", "mini", false, {"velmorant", "--args", "global_search"}, true},
                      ModeCase{"LoginStartIsNoSetupArgs", "mini", false, {"velmorant", "--flag1", "--flag2"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupTest, MainWindowCarriesTheSetupArgumentsAndUserAgent) {
  auto outcome = setup_handler(shell, placement, {"velmorant", "--args", "create_project", "/Users/a/My", "Folder"});
  ASSERT_TRUE(outcome) << outcome.error();
  // The third argument is the joined form of the argv above, where the folder name arrived as two
  // words.
  auto options = window_commands::main_window_options("1.0.114", std::nullopt, std::string("create_project /Users/a/My Folder"));
  EXPECT_EQ(options.user_agent, "Halvendrum/1.0.114 (linux x86_64)");
  EXPECT_EQ(options.init_script, "sessionStorage.setItem('setup_args', \"create_project /Users/a/My Folder\")");
  EXPECT_EQ(shell.windows()["main"].url, "/");
  EXPECT_FALSE(options.file_drop);
  EXPECT_EQ(options.min_width, 1195);
  EXPECT_EQ(options.min_height, 600);
}

// The script is run as code, so the text has to be a properly escaped string literal; a bare quote
// or line feed would end or break it. Parsing the literal as JSON must give back the same text.
TEST_F(SetupTest, InitScriptKeepsQuotesAndBackslashes) {
  std::string text = "create_project /tmp/a \"b\" \\c\n'd'";
  std::string script = window_commands::setup_args_init_script(text);
  std::string prefix = "sessionStorage.setItem('setup_args', ";
  ASSERT_EQ(script.rfind(prefix, 0), 0u);
  // Cuts off the prefix and the final ")", which leaves the quoted literal.
  std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 1);
  EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text);
  EXPECT_EQ(window_commands::main_window_options("1.0.114", std::nullopt, std::nullopt).init_script, "");
}

TEST_F(SetupTest, StoredLogLevelReachesTheEnvironment) {
  fs::create_directories(app_data());
  // The level is stored first and the variable is then set to "trace", so a "debug" at the end can
  // only come from setup_handler.
  ASSERT_TRUE(commands::set_log_level(shell, "debug"));
  ::setenv(drusk::log::kLogFilterVariable, "trace", 1);
  ASSERT_TRUE(setup_handler(shell, placement, {"velmorant"}));
  EXPECT_STREQ(std::getenv(drusk::log::kLogFilterVariable), "debug");
}

TEST_F(SetupTest, ToMiniExpandedWithProjectSendsEventsInOrder) {
  ASSERT_TRUE(setup_handler(shell, placement, {"velmorant"}));
  // No mode file exists, so setup has started in main mode. The count marks where the events of
  // the switch begin.
  size_t before = shell.events().size();
  ASSERT_TRUE(switch_to_mini_mode(shell, true, std::string("P1")));
  auto all = event_lines(shell);
  std::vector<std::string> after(all.begin() + static_cast<long>(before), all.end());
  // The window is shown before it gets its route, and the collapsed `entry` window receives the
  // same project although it is hidden.
  EXPECT_THAT(after, ::testing::ElementsAre("on_window_show -> mini null", "change_router -> mini \"P1\"",
                                            "change_router -> entry \"P1\""));
  auto windows = shell.windows();
  EXPECT_EQ(windows.count("main"), 0u);
  EXPECT_TRUE(windows["mini"].visible);
  EXPECT_FALSE(windows["entry"].visible);
  EXPECT_EQ(read(app_data() / "current_mode"), "mini");
}

// The flag chooses which small window shows: true gives `mini`, false gives `entry`, and the other
// one is hidden.
TEST_F(SetupTest, SwitchesBetweenCollapsedAndExpandedMini) {
  write_mode("mini");
  ASSERT_TRUE(setup_handler(shell, placement, {"velmorant"}));
  ASSERT_TRUE(switch_to_mini_mode(shell, true, std::nullopt));
  EXPECT_TRUE(shell.windows()["mini"].visible);
  EXPECT_FALSE(shell.windows()["entry"].visible);
  ASSERT_TRUE(switch_to_mini_mode(shell, false, std::nullopt));
  EXPECT_FALSE(shell.windows()["mini"].visible);
  EXPECT_TRUE(shell.windows()["entry"].visible);
}

TEST_F(SetupTest, ToMainBuildsAtTheProjectOnlyWhenAbsent) {
  write_mode("mini");
  ASSERT_TRUE(setup_handler(shell, placement, {"velmorant"}));
  ASSERT_TRUE(switch_to_main_mode(shell, std::string("P 1"), std::nullopt));
  // The project id goes into the route as it stands; its space is not percent-encoded.
  EXPECT_EQ(shell.windows()["main"].url, "/project/P 1");
  EXPECT_FALSE(shell.windows()["entry"].visible);
  EXPECT_EQ(read(app_data() / "current_mode"), "main");
  // `main` exists now, so this call succeeds without rebuilding the window and "P2" leaves the url
  // alone.
  ASSERT_TRUE(switch_to_main_mode(shell, std::string("P2"), std::nullopt));
  EXPECT_EQ(shell.windows()["main"].url, "/project/P 1");  // the existing page keeps its route
}

TEST_F(SetupTest, MinimisedWindowIsRestoredWithoutShowEvent) {
  ASSERT_TRUE(setup_handler(shell, placement, {"velmorant"}));
  shell.set_minimized("main", true);
  // An unchanged count proves that restoring sent no event of any kind; the window is just brought
  // back and focused.
  size_t before = shell.events().size();
  ASSERT_TRUE(window_commands::set_window_visible(shell, "main", true));
  EXPECT_EQ(shell.events().size(), before);
  EXPECT_FALSE(shell.windows()["main"].minimized);
  EXPECT_TRUE(shell.windows()["main"].focused);
}

// An absent label counts as success for showing and for hiding, so a caller need not check first
// which windows exist.
TEST_F(SetupTest, MissingWindowIsSkipped) {
  EXPECT_TRUE(window_commands::set_window_visible(shell, "nope", true));
  EXPECT_TRUE(window_commands::set_window_visible(shell, "nope", false));
}

TEST_F(SetupTest, CloseRequestRemovesPreviewFolderThenCloses) {
  ASSERT_TRUE(setup_handler(shell, placement, {"velmorant"}));
  fs::path preview = temp() / "velmorant-rozo";
  // A file inside a subfolder means that the clean-up has to remove the folder recursively.
  fs::create_directories(preview / "sub");
  std::ofstream(preview / "sub" / "copy.txt") << "x";
  bool prevented = false;
  std::vector<std::string> order;
  WindowEvent e;
  e.kind = WindowEventKind::CloseRequested;
  e.label = "main";
  // The default close must be held back before the clean-up starts, or the window could go while
  // the folder is still there. Both callbacks add to `order`, which shows the sequence.
  e.prevent_close = [&] {
    prevented = true;
    order.push_back("prevent");
  };
  // Looks at the folder at the moment of closing, so the recorded text tells whether the clean-up
  // had already finished.
  e.close = [&]() -> ShellStatus {
    order.push_back(fs::exists(preview) ? "close with folder" : "close after clean-up");
    return shell.close("main");
  };
  ::testing::internal::CaptureStdout();
  window_commands::window_event_handler(shell, e);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(prevented);
  EXPECT_THAT(order, ::testing::ElementsAre("prevent", "close after clean-up"));
  EXPECT_FALSE(fs::exists(preview));
  EXPECT_THAT(out, ::testing::HasSubstr("Executing cleanup before exit...\n"));
  EXPECT_EQ(shell.windows().count("main"), 0u);
  // Closing `main` leaves the hidden `entry` window in place.
  EXPECT_EQ(shell.windows().count("entry"), 1u);
}

// Both callbacks set the same flag, so either a prevented or a requested close would fail the
// test. The handler decides by the event kind, and no window has to exist for that.
TEST_F(SetupTest, OtherWindowEventsAreIgnored) {
  bool touched = false;
  WindowEvent e;
  e.kind = WindowEventKind::Blurred;
  e.label = "main";
  e.prevent_close = [&] { touched = true; };
  e.close = [&]() -> ShellStatus {
    touched = true;
    return {};
  };
  window_commands::window_event_handler(shell, e);
  EXPECT_FALSE(touched);
}

}  // namespace
}  // namespace velmorant::testing
