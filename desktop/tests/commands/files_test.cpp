// File, process and preview commands, window commands and the example command.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/mod.h"
#include "commands/utils/finder.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

using json = nlohmann::json;

class FilesTest : public CommandTest {
 protected:
  fs::path bin() const { return root_.path() / "bin"; }
  fs::path preview() const { return root_.path() / "tmp" / "velmorant-rozo"; }
  // A stored object file as get_objects_by_commit names them.
  fs::path object(const std::string& content, const std::string& name = "abcdef") {
    // The second parameter lets a test store another object beside the first instead of
    // overwriting it.
    return write("proj/.drusk/objects/12/" + name, content);
  }
};

TEST_F(FilesTest, OpenRunsXdgOpenAndReportsItsFailure) {
  FakeProgram ok(bin(), "xdg-open", "echo \"$@\" > \"" + (root_.path() / "opened").string() + "\"");
  EXPECT_EQ(call("open", R"({"path":"/a b/c"})").text, "null");
  // echo joins its arguments with blanks and ends with a newline, so the path arrived whole, blank
  // included.
  EXPECT_EQ(read_text(root_.path() / "opened"), "/a b/c\n");

  // The blanks around the message are there to show that the reported stderr is trimmed.
  FakeProgram bad(bin(), "xdg-open", "echo \"  xdg-open: file '$1' does not exist \" >&2; exit 2");
  EXPECT_EQ(call("open", R"({"path":"/nope"})").error(),
            "command 'open' did not execute successfully; exit status: 2\ncommand stderr:\n"
            "xdg-open: file '/nope' does not exist");
  // With nothing on stderr, the "command stderr" part is left out altogether.
  FakeProgram quiet(bin(), "xdg-open", "exit 4");
  EXPECT_EQ(call("open", R"({"path":"/nope"})").error(), "command 'open' did not execute successfully; exit status: 4");
}

TEST_F(FilesTest, OpenWithoutTheProgramIsAnIoError) {
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  ::setenv("PATH", (root_.path() / "empty").c_str(), 1);
  auto r = call("open", R"({"path":"/x"})");
  ::setenv("PATH", saved.c_str(), 1);
  // A program that cannot be started has a fixed text here, unlike get_active_folder, which passes
  // on the system's own message.
  EXPECT_EQ(r.error(), "IO error");
}

TEST_F(FilesTest, CopyFileReplacesAndKeepsPermissions) {
  auto src = write("a.sh", "new");
  ::chmod(src.c_str(), 0750);
  // The old text is longer than the new one on purpose: without truncation the result would read
  // "new content".
  auto dst = write("b.sh", "old content");
  ASSERT_TRUE(call("copy_file", json{{"source", src}, {"target", dst}}.dump()).ok);
  EXPECT_EQ(read_text(dst), "new");
  // The mode comes from the source, also when the target already existed.
  EXPECT_EQ(fs::status(dst).permissions(), fs::perms(0750));
  EXPECT_EQ(call("copy_file", json{{"source", work()}, {"target", dst}}.dump()).error(),
            "the source path is neither a regular file nor a symlink to a regular file");
  EXPECT_EQ(call("copy_file", json{{"source", work() / "none"}, {"target", dst}}.dump()).error(),
            "No such file or directory (os error 2)");
}

TEST_F(FilesTest, CopyDirCopiesTheTreeIntoNewParentsAndOverwrites) {
  write("src/a.txt", "A");
  write("src/sub/b.txt", "B");
  // None of these three levels exists yet, so the command has to create the parents too.
  fs::path target = root_.path() / "deep" / "er" / "copy";
  auto args = json{{"sourcePath", work() / "src"}, {"targetPath", target}}.dump();
  ASSERT_TRUE(call("copy_dir", args).ok);
  EXPECT_EQ(read_text(target / "a.txt"), "A");
  EXPECT_EQ(read_text(target / "sub" / "b.txt"), "B");
  write("src/a.txt", "A2");
  // A second run with the same arguments finds every folder in place; that must not be an error,
  // and files are replaced.
  ASSERT_TRUE(call("copy_dir", args).ok);
  EXPECT_EQ(read_text(target / "a.txt"), "A2");
  auto file = write("plain", "x");
  fs::path nowhere = root_.path() / "never";
  EXPECT_EQ(call("copy_dir", json{{"sourcePath", file}, {"targetPath", nowhere}}.dump()).error(),
            "Source path does not exist or is not a directory");
  // The source is checked before any target folder is created.
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(FilesTest, CommandLinesRunWithAnArgumentVector) {
  fs::path marker = root_.path() / "m";
  // Arguments reach the program unchanged: nothing is interpreted by a shell.
  FakeProgram echo(bin(), "record", "printf '%s|' \"$@\" > \"" + marker.string() + "\"; echo out; echo err >&2");
  ASSERT_TRUE(call("excute_command_line", json{{"command", "record"}, {"args", {"a b", "$(x)", ";rm"}}}.dump()).ok);
  // printf repeats its format for each argument, so the three bars prove three separate arguments,
  // with the blank, the $(x) and the semicolon untouched.
  EXPECT_EQ(read_text(marker), "a b|$(x)|;rm|");

  FakeProgram fail(bin(), "failing", "printf 'bad \\377 thing\\n' >&2; exit 3");
  // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD. The trailing
  // newline stays: this command does not trim stderr as open does.
  EXPECT_EQ(call("excute_command_line", R"({"command":"failing","args":[]})").error(), "bad \xEF\xBF\xBD thing\n");
  FakeProgram silent(bin(), "silent", "exit 1");
  // The error text is stderr alone, so a silent failure answers an empty text and no exit status.
  EXPECT_EQ(call("excute_command_line", R"({"command":"silent","args":[]})").error(), "");
  EXPECT_EQ(call("excute_command_line", R"({"command":"no-such-program-here","args":[]})").error(),
            "No such file or directory (os error 2)");
  // Only the flag is compared, since what which prints for an unknown program differs between
  // systems.
  EXPECT_EQ(call("excute_command_line", R"({"command":"which","args":["no-such-program-here"]})").ok, false);
}

TEST_F(FilesTest, AsyncCommandLineAnswersAtOnce) {
  fs::path marker = root_.path() / "async";
  // The delay leaves time to see that the answer came before the program had finished.
  FakeProgram slow(bin(), "slow", "sleep 0.3; echo done > \"" + marker.string() + "\"");
  auto r = call("excute_command_line_async", R"({"command":"slow","args":[]})");
  EXPECT_EQ(r.text, "null");
  EXPECT_FALSE(fs::exists(marker));
  // Polls for up to 100 times 50 ms, about 5 seconds, and stops as soon as the file appears.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(marker));
  // Even a failure to start is not reported to the caller.
  EXPECT_EQ(call("excute_command_line_async", R"({"command":"no-such-program-here","args":[]})").text, "null");
}

TEST_F(FilesTest, ActiveFolderAsksOsascriptWithTheExactScript) {
  // The script is rebuilt from indents and lines so that its whitespace is explicit. It starts
  // with a newline; the first line then adds 2 + 25 + 1 = 28 characters.
  std::string expected_script = "\n";
  for (auto [indent, line] : std::vector<std::pair<int, std::string>>{
           {2, "tell application \"Finder\""},
           {6, "if (count of Finder windows) > 0 then"},
           {10, "set currentWindow to front Finder window"},
           {10, "set currentPath to (POSIX path of (target of currentWindow as alias))"},
           {10, "return currentPath"},
           {6, "else"},
           {10, "return \"\""},
           {6, "end if"},
           {2, "end tell"}})
    expected_script += std::string(indent, ' ') + line + "\n";
  // Checks the rebuilt text itself first, so a slip in the table above is not mistaken for a
  // changed script.
  ASSERT_EQ(expected_script.size(), 288u);
  EXPECT_EQ(finder::kFinderScript, expected_script);

  fs::path seen = root_.path() / "script";
  // Exits with 9 unless the first argument is -e. The script is stored without an added newline,
  // so it can be compared exactly, and the folder is printed between blanks to test trimming.
  FakeProgram fake(bin(), "osascript",
                   "[ \"$1\" = -e ] || exit 9; printf '%s' \"$2\" > \"" + seen.string() + "\"; echo '  /Users/a/Folder/  '");
  EXPECT_EQ(call("get_active_folder").value(), "/Users/a/Folder/");
  EXPECT_EQ(read_text(seen), expected_script);

  FakeProgram none(bin(), "osascript", "echo");
  // A lone newline trims to an empty text, which is a valid answer and not an error: the script
  // returns "" when no Finder window is open.
  EXPECT_EQ(call("get_active_folder").value(), "");
  FakeProgram failing(bin(), "osascript", "echo ' execution error: Finder got an error ' >&2; exit 1");
  EXPECT_EQ(call("get_active_folder").error(), "execution error: Finder got an error");
}

TEST_F(FilesTest, ActiveFolderWithoutOsascriptAnswersTheSystemError) {
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (root_.path() / "empty").c_str(), 1);
  // PATH is restored before the result is checked, so later tests find their programs again.
  auto r = call("get_active_folder");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, TempFileIsAReadOnlyCopyThatCanBeReplaced) {
  auto obj = object("v1");
  ::chmod(obj.c_str(), 0644);
  auto r = call("create_temp_file", json{{"tempFileName", "msg-12345-a.txt"}, {"objectPath", obj}}.dump());
  ASSERT_TRUE(r.ok) << r.text;
  fs::path copy = preview() / "msg-12345-a.txt";
  EXPECT_EQ(r.value(), copy.string());
  EXPECT_EQ(read_text(copy), "v1");
  // The copy is 0444 although the object was made 0644, so the mode is not simply taken over.
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0444));
  auto obj2 = object("v2", "other");
  // The existing copy is read-only, yet a second call with the same name has to succeed and show
  // the new object.
  r = call("create_temp_file", json{{"tempFileName", "msg-12345-a.txt"}, {"objectPath", obj2}}.dump());
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(read_text(copy), "v2");
}

TEST_F(FilesTest, TempFileRefusals) {
  auto obj = object("x");
  EXPECT_EQ(call("create_temp_file", json{{"tempFileName", ""}, {"objectPath", obj}}.dump()).error(),
            "The temp_file_name cannot be empty");
  EXPECT_FALSE(fs::exists(preview()));
  // Names of the preview folder itself or of a folder in it are refused too:
  // the write bits of the folder would be cleared.
  for (const char* name : {"/etc/evil", "../evil", "a/../../evil", ".", "./", "./.", "sub/.", "sub/"}) {
    EXPECT_EQ(call("create_temp_file", json{{"tempFileName", name}, {"objectPath", obj}}.dump()).error(),
              "The temp_file_name must name a file inside the temp directory")
        << name;
  }
  EXPECT_FALSE(fs::exists(preview()));
  // Both "../evil" and "a/../../evil" would end up here, one level above the preview folder.
  EXPECT_FALSE(fs::exists(root_.path() / "tmp" / "evil"));
  // A folder, or a file that is not a stored object, is not copied.
  for (const fs::path& bad : {obj.parent_path(), write("secret.txt", "s"), fs::path(obj.string() + "/../../../../secret.txt")}) {
    // The third path passes through .drusk/objects but leaves it again by its ".." steps, so
    // finding that folder name in the text is not enough.
    EXPECT_EQ(call("create_temp_file", json{{"tempFileName", "n"}, {"objectPath", bad}}.dump()).error(),
              "The provided object_path is not a valid file");
  }
  // Names are checked before the preview folder is created, objects after it; that is why the
  // folder exists now but did not above.
  EXPECT_TRUE(fs::is_directory(preview()));
  EXPECT_FALSE(fs::exists(preview() / "n"));
  // A name naming a sub-folder that does not exist fails at the copy.
  auto r = call("create_temp_file", json{{"tempFileName", "sub/n"}, {"objectPath", obj}}.dump());
  // rfind at position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(r.error().rfind("Failed to copy file: ", 0), 0u) << r.error();
}

TEST_F(FilesTest, CleanupTempFileAndDir) {
  auto obj = object("x");
  auto path = call("create_temp_file", json{{"tempFileName", "c.txt"}, {"objectPath", obj}}.dump()).value();
  EXPECT_EQ(call("cleanup_temp_file", json{{"tempFilePath", path}}.dump()).text, "null");
  EXPECT_FALSE(fs::exists(path.get<std::string>()));
  // Cleaning up twice is an error for a single file, whereas cleanup_temp_dir below accepts a
  // missing folder.
  EXPECT_EQ(call("cleanup_temp_file", json{{"tempFilePath", path}}.dump()).error(),
            "The specified temp file does not exist");
  fs::create_directories(preview() / "d");
  EXPECT_EQ(call("cleanup_temp_file", json{{"tempFilePath", preview() / "d"}}.dump()).error(),
            "The specified path is not a valid file");
  auto outside = write("keep.txt", "k");
  EXPECT_EQ(call("cleanup_temp_file", json{{"tempFilePath", outside}}.dump()).error(),
            "The specified path is not inside the temp directory");
  // As text this path starts with the preview folder, but it resolves to its sibling "x". Nothing
  // here creates "x", so the location is judged before existence.
  EXPECT_EQ(call("cleanup_temp_file", json{{"tempFilePath", (preview() / ".." / "x").string()}}.dump()).error(),
            "The specified path is not inside the temp directory");
  EXPECT_TRUE(fs::exists(outside));

  // Takes the leftover folder "d" with it, so the removal is recursive.
  EXPECT_TRUE(commands::cleanup_temp_dir());
  EXPECT_FALSE(fs::exists(preview()));
  EXPECT_TRUE(commands::cleanup_temp_dir());
}

TEST_F(FilesTest, DevtoolOpensTheCallingWindowsInspectorAndAlwaysAnswersNull) {
  WindowOptions main_window;
  main_window.label = "main";
  ASSERT_TRUE(shell_.create_window(main_window));
  EXPECT_EQ(call("open_devtool", "{}", "main").text, "null");
  EXPECT_TRUE(shell_.windows().at("main").devtools_open);
  // An unknown window label is ignored rather than reported.
  EXPECT_EQ(call("open_devtool", "{}", "no-such-window").text, "null");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("example_command", "{}", "main").text, "null");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Window: main\napp_dir " + app_data().string() + "\n");
}

TEST_F(FilesTest, WindowModeCommandsReachTheShell) {
  ASSERT_TRUE(call("switch_to_main_mode", R"({"projectId":"P"})").ok);
  // This is a copy of the shell's windows, so it has to be fetched again after the next mode
  // switch.
  auto windows = shell_.windows();
  ASSERT_TRUE(windows.count("main"));
  EXPECT_EQ(windows["main"].url, "/project/P");
  EXPECT_TRUE(windows["main"].visible);
  ASSERT_TRUE(call("switch_to_mini_mode", R"({"expanded":true,"projectId":"P"})").ok);
  windows = shell_.windows();
  EXPECT_FALSE(windows.count("main"));
  EXPECT_TRUE(windows["mini"].visible);
  EXPECT_FALSE(windows["entry"].visible);
  // The mode is also kept on disk, as the bare word without a newline.
  EXPECT_EQ(read_text(app_data() / "current_mode"), "mini");
}

}  // namespace
}  // namespace velmorant::testing
