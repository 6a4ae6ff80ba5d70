// Texts holding a NUL where a path or a program argument is expected: the
// system would cut them at the NUL and act on another file, folder or
// program. They are refused before anything is touched.
#include <fstream>

#include "commands/vcs/vcs.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// The length is given explicitly: built from the literal alone, the string would end at the NUL
// and be empty.
const std::string kNul("\0", 1);

// Builds the exact error text expected when a key does not bind. A NUL is shown as a backslash and
// a zero, so the three characters a, NUL, b appear as a\0b.
std::string refusal(const std::string& key, const std::string& command, const std::string& text) {
  std::string shown;
  // The s suffix makes both branches a std::string; with a plain literal there would be nothing to
  // append safely for a single character.
  for (char c : text) shown += c == '\0' ? "\\0"s : std::string(1, c);
  return "invalid args `" + key + "` for command `" + command + "`: invalid value: string \"" + shown +
         "\", expected a path or program argument without NUL characters";
}

class NulTextTest : public CommandTest {
 protected:
  // A project with one commit; returns the commit id.
  std::string committed_project() {
    write("proj/a.txt", "alpha");
    EXPECT_TRUE(callj("initialize_repository", {{"directory", project()}}).ok);
    auto c = callj("commit", {{"directory", project()}, {"message", "m"}, {"author", "me"}});
    EXPECT_TRUE(c.ok) << c.text;
    // ASSERT macros cannot be used in a function that returns a value, so a failed commit is
    // recorded above and answers an empty id.
    return c.ok ? c.value().get<std::string>() : "";
  }
  std::string project() const { return (work() / "proj").string(); }
  fs::path bin() const { return root_.path() / "bin"; }
};

// Every key that names a file or reaches a program, in every command that has
// it: the text with a NUL in the middle does not bind.
TEST_F(NulTextTest, EveryPathAndProgramKeyRefusesANul) {
  // Earlier keys are filled in so that the error cannot be about them. Later keys stay missing,
  // which shows that the tested key is refused before those are asked for: the sourceCommit case
  // has no targetCommit.
  struct Case {
    const char* command;
    json args;  // the keys before the tested one, bound
    const char* key;
    // Set when the key takes a list of texts rather than a single one.
    bool list = false;
  };
  const std::string d = work().string();
  const std::vector<Case> cases = {
      {"commit", json::object(), "directory"},
      {"need_commit", json::object(), "directory"},
      {"get_commits", json::object(), "directory"},
      {"get_active_commit", json::object(), "directory"},
      {"get_lock_status", json::object(), "directory"},
      {"cleanup_lock_files", json::object(), "directory"},
      {"open_repository", json::object(), "directory"},
      {"initialize_repository", json::object(), "directory"},
      {"update_project_ignore", json::object(), "directory"},
      {"update_ignore", json::object(), "directories", true},
      {"switch_commit", {{"directory", d}}, "commitHash"},
      {"delete_commit", {{"directory", d}}, "commitHash"},
      {"get_objects_by_commit", {{"directory", d}}, "commitHash"},
      {"diff_commits", {{"directory", d}}, "sourceCommit"},
      {"diff_commits", {{"directory", d}, {"sourceCommit", "a"}}, "targetCommit"},
      {"set_commit_mark", {{"directory", d}, {"commitHash", "a"}}, "mark"},
      {"set_commit_cover", {{"directory", d}, {"commitHash", "a"}}, "coverCachePath"},
      {"export_commit", {{"directory", d}, {"commitHash", "a"}}, "exportName"},
      {"export_commit", {{"directory", d}, {"commitHash", "a"}, {"exportName", "e"}}, "exportDir"},
      {"initialize_repository", {{"directory", d}}, "id"},
      {"get_project", json::object(), "id"},
      {"delete_project", json::object(), "id"},
      {"rename_project", {{"id", "a"}, {"name", "n"}}, "path"},
      {"set_log_dir", json::object(), "dir"},
      {"open", json::object(), "path"},
      {"copy_file", json::object(), "source"},
      {"copy_file", {{"source", d}}, "target"},
      {"copy_dir", json::object(), "sourcePath"},
      {"copy_dir", {{"sourcePath", d}}, "targetPath"},
      {"excute_command_line", json::object(), "command"},
      {"excute_command_line", {{"command", "true"}}, "args", true},
      {"excute_command_line_async", json::object(), "command"},
      {"excute_command_line_async", {{"command", "true"}}, "args", true},
      {"create_temp_file", json::object(), "tempFileName"},
      {"create_temp_file", {{"tempFileName", "t"}}, "objectPath"},
      {"cleanup_temp_file", json::object(), "tempFilePath"},
  };
  // The part before the NUL is a well-formed path, so only the NUL can be the reason for refusal.
  const std::string text = d + "/a" + kNul + "b";
  for (const auto& c : cases) {
    json args = c.args;
    // In a list the bad text comes second, after a good one, so checking only the first element
    // would not be enough.
    args[c.key] = c.list ? json::array({"fine", text}) : json(text);
    EXPECT_EQ(callj(c.command, args).error(), refusal(c.key, c.command, text)) << c.command << " " << c.key;
  }
}

TEST_F(NulTextTest, CopyFileCannotOverwriteTheFileBeforeTheNul) {
  auto source = write("new.txt", "replacement");
  auto victim = write("victim.txt", "precious");
  // Cut at the NUL, "victim.txt\0.bak" would name victim.txt itself, and the copy would replace
  // it.
  auto r = callj("copy_file", {{"source", source}, {"target", victim.string() + kNul + ".bak"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(read_text(victim), "precious");
}

TEST_F(NulTextTest, ExportCannotOverwriteTheFileBeforeTheNul) {
  // A real commit is needed, or the export could fail merely because it finds nothing to export.
  std::string commit = committed_project();
  auto victim = write("out/victim.txt", "precious");
  const std::string out = (work() / "out").string();
  // The NUL is tried in both halves of the target: at the end of the name, and at the end of a
  // folder text that would be cut to the victim's own path.
  for (auto [name, dir] : {std::pair{"victim.txt" + kNul, out}, {"x", victim.string() + kNul}}) {
    auto r = callj("export_commit",
                   {{"directory", project()}, {"commitHash", commit}, {"exportName", name}, {"exportDir", dir}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(read_text(victim), "precious");
  }
  // The victim is still the only entry, so no export was left under another name either.
  EXPECT_EQ(std::distance(fs::directory_iterator(work() / "out"), fs::directory_iterator()), 1);
}

TEST_F(NulTextTest, ACommandLineCannotRunTheProgramBeforeTheNul) {
  fs::path ran = root_.path() / "ran";
  // The program leaves a file behind when it runs, which makes a start visible even if the command
  // answers an error.
  FakeProgram marker(bin(), "marker", "touch \"" + ran.string() + "\"");
  for (const char* cmd : {"excute_command_line", "excute_command_line_async"}) {
    // First the NUL is in the program name, where a cut would leave the existing "marker"; then in
    // an argument, where a cut would pass just "a".
    EXPECT_FALSE(callj(cmd, {{"command", "marker" + kNul + "other"}, {"args", json::array()}}).ok);
    EXPECT_FALSE(callj(cmd, {{"command", "marker"}, {"args", {"a" + kNul + "b"}}}).ok);
  }
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(NulTextTest, ARepositoryTextWithANulNamesNoProjectEvenPastTheBinding) {
  // The project must exist with a commit, so that the text before the NUL names something real.
  committed_project();
  // Before the check, listing the references of such a text never ended:
  // every path built below it named the project folder again.
  auto commits = vcs::get_commits(project() + kNul + "x");
  ASSERT_FALSE(commits);
  EXPECT_EQ(commits.error().display(), "project not found");
  // Here nothing follows the NUL, so a cut text would equal the valid path, which the next line
  // opens.
  EXPECT_FALSE(vcs::open_repository(project() + kNul));
  EXPECT_TRUE(vcs::open_repository(project()));
}

TEST_F(NulTextTest, ARecordWhoseLocationHoldsANulIsDamagedAndRemovesNothing) {
  write("victim/keep.txt", "precious");
  fs::path record = app_data() / "projects" / "damaged";
  // Written straight to the registry, since the commands refuse such a location. In JSON the NUL
  // is stored as an escape, so the file parses and only the value is at fault.
  std::ofstream(record) << json{{"location", (work() / "victim").string() + kNul},
                                {"name", nullptr},
                                {"description", ""},
                                {"tag_ids", nullptr}}
                               .dump();
  // The wording differs from refusal() above: it speaks of a path only and names no key or
  // command, because the text comes from a stored record and not from a request.
  std::string damaged = "invalid value: string \"" + (work() / "victim").string() +
                        "\\0\", expected a path without NUL characters";
  EXPECT_EQ(callj("delete_project", {{"id", "damaged"}, {"keepCommit", false}}).error(), damaged);
  // The folder before the NUL is a real one with a file in it, so any removal through the cut path
  // would show here.
  EXPECT_EQ(read_text(work() / "victim" / "keep.txt"), "precious");
  // The damaged record itself also stays; a failed delete changes nothing.
  EXPECT_TRUE(fs::exists(record));
  EXPECT_EQ(callj("get_project", {{"id", "damaged"}}).error(), damaged);
  // One damaged record fails the whole listing; it is not skipped.
  EXPECT_EQ(call("get_projects").error(), damaged);
  EXPECT_EQ(callj("update_project_tag_ids", {{"id", "damaged"}, {"tagIds", json::array()}}).error(), damaged);
  EXPECT_EQ(callj("rename_project", {{"id", "damaged"}, {"name", "x"}}).error(), damaged);
}

TEST_F(NulTextTest, NoRecordIsWrittenWithANul) {
  write("proj/a.txt", "alpha");
  auto id = callj("initialize_repository", {{"directory", project()}}).value().get<std::string>();
  // initialize_repository answers the id, which is also the file name of the record, so the stored
  // text can be compared before and after.
  std::string before = read_text(app_data() / "projects" / id);
  // The new name is valid, but the refused path must keep it from being stored as well.
  EXPECT_FALSE(callj("rename_project", {{"id", id}, {"name", "n"}, {"path", project() + kNul + "/x"}}).ok);
  EXPECT_FALSE(callj("initialize_repository", {{"directory", project() + kNul}}).ok);
  EXPECT_EQ(read_text(app_data() / "projects" / id), before);
  // Still one project: the second initialization did not add a record for the text with the NUL.
  EXPECT_EQ(call("get_projects").value().size(), 1u);
}

}  // namespace
}  // namespace velmorant::testing
