// Repository commands through the dispatcher on real folders and the real
// engine: each command's main path, its error texts, the log lines and
// MODIFIED_FLAG, and export progress and cancellation.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "commands/vcs/repo_commands.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

using json = nlohmann::json;

// Runs the repository commands against a real project folder that is set up afresh with four files
// and an initialised repository. Tests pass their arguments through `args`, which adds the project
// directory, and build history with `commit`, whose returned id feeds the later commands. Setting
// the flag's time back and reading it after a command shows whether that command counts as a
// change of the project. The log files under the home folder are searched for the lines a command
// should or should not leave. The export tests build on the same project and read the progress
// events recorded by the shell.
class RepositoryTest : public CommandTest {
 protected:
  void SetUp() override {
    // These four files are not committed yet, so the first commit has something to record. The
    // object count of four and the export steps of 25 percent depend on their number.
    write("proj/a.txt", "alpha");
    write("proj/b.txt", "beta");
    write("proj/sub/c.txt", "gamma");
    write("proj/sub/d.txt", "delta");
    auto r = callj("initialize_repository", {{"directory", dir()}});
    ASSERT_TRUE(r.ok) << r.text;
    project_id_ = r.value();
  }

  std::string dir() const { return (work() / "proj").string(); }
  json args(json extra = json::object()) const {
    // Set last, so a "directory" among the extra arguments is overwritten; tests on other folders
    // call `callj` without this helper.
    extra["directory"] = dir();
    return extra;
  }
  std::string commit(const std::string& message) {
    auto r = callj("commit", args({{"message", message}, {"author", "tester"}}));
    EXPECT_TRUE(r.ok) << r.text;
    // A failed commit is reported but the test goes on with an empty id.
    return r.ok ? r.value().get<std::string>() : std::string();
  }
  fs::path flag() const { return work() / "proj" / ".drusk" / "MODIFIED_FLAG"; }
  // Puts the flag's time far in the past and returns that time.
  void age_flag() const {
    // utimensat changes the times of an existing file and does not create one, so a missing flag
    // is made first.
    if (!fs::exists(flag())) std::ofstream(flag()) << "";
    struct timespec t[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, flag().c_str(), t, 0);
  }
  long flag_time() const {
    struct stat st;
    // Whole seconds, or -1 for a missing flag, which lies below the times the tests compare with.
    return ::stat(flag().c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
  }
  std::string log_text() const {
    std::string all;
    fs::path logs = home() / ".drusk" / "logs";
    if (!fs::exists(logs)) return all;
    // Directory order is not fixed, so the joined text suits searching for a line but not
    // comparing the order of lines across files.
    for (const auto& e : fs::directory_iterator(logs)) all += read_text(e.path());
    return all;
  }

  json project_id_;
};

TEST_F(RepositoryTest, CommitRecordsTheFolderAndMarksTheProjectModified) {
  age_flag();
  auto before = ::time(nullptr);
  std::string id = commit("first");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
  // Both sides are cut to whole seconds, so a commit within the same second gives equal values;
  // hence "not before" and not "after".
  EXPECT_GE(flag_time(), before);
  EXPECT_EQ(call("get_active_commit", args().dump()).value(), id);
  auto commits = call("get_commits", args().dump()).value();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["hash"], id);
  EXPECT_EQ(commits[0]["message"], "first");
  EXPECT_EQ(commits[0]["author"], "tester");
}

TEST_F(RepositoryTest, AuthorWithALineBreakIsRefusedAndMessageLineBreaksAreKept) {
  write("proj/a.txt", "changed");
  // The break is tried inside the name, at its end and on its own, so trimming the name would not
  // be enough to pass.
  for (const char* author : {"x\ny", "x\n", "\n"})
    EXPECT_EQ(callj("commit", args({{"message", "m"}, {"author", author}})).error(),
              "the author cannot contain a line break");
  // The refused attempts must leave no commit behind; the next commit is then the first one in the
  // list.
  EXPECT_EQ(callj("get_commits", args()).value().size(), 0u);
  commit("two\nlines");
  auto commits = callj("get_commits", args()).value();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["message"], "two\nlines") << commits[0];
}

TEST_F(RepositoryTest, CleanCommitFailsLogsTheErrorAndKeepsTheFlag) {
  commit("first");
  age_flag();
  auto r = callj("commit", args({{"message", "again"}, {"author", "t"}}));
  // The page receives the readable sentence, while the log below holds the error's own name,
  // `WorkdirIsClean`.
  EXPECT_EQ(r.error(), "workdir is clean");
  EXPECT_EQ(flag_time(), 1'000'000'000);
  auto log = log_text();
  EXPECT_NE(log.find("commit error: "), std::string::npos) << log;
  EXPECT_NE(log.find("WorkdirIsClean"), std::string::npos);
  // Start lines are info level: absent with the default filter.
  EXPECT_EQ(log.find("start commit : "), std::string::npos);
}

TEST_F(RepositoryTest, StartAndResultLinesAppearFromTheirLevelsOn) {
  // Comes before the commit, because the start line is left out under the default filter.
  ASSERT_TRUE(call("set_log_level", R"({"level":"debug"})").ok);
  std::string id = commit("logged");
  auto log = log_text();
  EXPECT_NE(log.find("start commit : " + dir()), std::string::npos) << log;
  // The directory and the result follow each other without a separator.
  EXPECT_NE(log.find("commit result: " + dir() + "Ok(\"" + id + "\")"), std::string::npos) << log;
  write("proj/a.txt", "changed");
  commit("second");
  // Has the length of a real id, so the lookup itself fails; a malformed id gives "invalid hash
  // string" instead.
  std::string missing(64, '0');
  EXPECT_EQ(callj("switch_commit", args({{"commitHash", missing}})).error(), "commit not found " + missing);
  EXPECT_NE(log_text().find("switch_commit error: CommitNotFound(\"" + missing + "\")"), std::string::npos)
      << log_text();
}

TEST_F(RepositoryTest, NeedCommitAnswersTheChangedPaths) {
  commit("first");
  auto clean = call("need_commit", args().dump()).value();
  EXPECT_EQ(clean[0], false);
  write("proj/a.txt", "changed");
  write("proj/new.txt", "new");
  auto dirty = call("need_commit", args().dump()).value();
  // The answer is a pair: whether a commit is needed, and a map from path to status.
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[0], true);
  std::map<std::string, std::string> statuses;
  // The map may also list unchanged files, which are skipped. Keying by file name alone works
  // because no two files in this project share one.
  for (auto& [path, status] : dirty[1].items())
    if (status != "Unchanged") statuses[fs::path(path).filename()] = status;
  EXPECT_EQ(statuses["a.txt"], "Modified");
  EXPECT_EQ(statuses["new.txt"], "Added");
}

TEST_F(RepositoryTest, WithoutARepositoryTheAnswerIsProjectNotFoundAndNothingIsLogged) {
  fs::create_directories(work() / "plain");
  // Clears what the set-up may have logged, so that text found afterwards comes from the calls
  // below.
  fs::remove_all(home() / ".drusk" / "logs");
  json plain = {{"directory", (work() / "plain").string()}};
  for (const char* name : {"need_commit", "get_commits", "get_active_commit", "get_lock_status",
                           "cleanup_lock_files", "open_repository"})
    EXPECT_EQ(callj(name, plain).error(), "project not found") << name;
  EXPECT_EQ(log_text(), "");
  EXPECT_FALSE(fs::exists(work() / "plain" / ".drusk"));
}

// Run from inside work(), where "proj" is a repository: a relative directory
// must still name nothing, and creation must make nothing.
TEST_F(RepositoryTest, RelativeOrEmptyDirectoriesAreRefused) {
  fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the test ends.
  // From here "proj" would lead to the real repository if a relative path were resolved.
  fs::current_path(work());
  for (const char* rel : {"", "fresh", "./fresh"}) {
    EXPECT_EQ(callj("initialize_repository", {{"directory", rel}}).error(),
              std::string("The directory must be an absolute path: \"") + rel + "\"");
  }
  for (const char* name : {"need_commit", "get_commits", "get_lock_status", "open_repository"}) {
    for (const char* rel : {"", "proj", "./proj"}) EXPECT_EQ(callj(name, {{"directory", rel}}).error(), "project not found") << name << " " << rel;
  }
  EXPECT_EQ(callj("commit", {{"directory", "proj"}, {"message", "m"}, {"author", "a"}}).error(), "project not found");
  // A record that already holds a relative location is removed without the
  // repository it seems to name.
  ASSERT_TRUE(callj("rename_project", {{"id", project_id_}, {"name", "p"}, {"path", "proj"}}).ok);
  // `keepCommit` is false, which for an absolute location removes `.drusk`. The relative "proj"
  // must not be resolved against the working directory, so the record goes and the repository
  // stays.
  ASSERT_TRUE(callj("delete_project", {{"id", project_id_}, {"keepCommit", false}}).ok);
  EXPECT_TRUE(fs::is_directory(work() / "proj" / ".drusk"));
  fs::current_path(old_cwd);
  // An accepted empty path would have put the repository straight into the working directory.
  EXPECT_FALSE(fs::exists(work() / ".drusk"));
  EXPECT_FALSE(fs::exists(work() / "fresh"));
  EXPECT_EQ(callj("get_projects", json::object()).value(), json::array());
}

TEST_F(RepositoryTest, DiffSwitchEditAndDelete) {
  std::string first = commit("first");
  write("proj/a.txt", "second version");
  std::string second = commit("second");

  auto diff = callj("diff_commits", args({{"sourceCommit", first}, {"targetCommit", second}})).value();
  bool found = false;
  for (auto& [path, entry] : diff.items()) {
    // Entries are found by file name, and `found` makes the test fail if the loop passes without
    // meeting a.txt.
    if (fs::path(path).filename() != "a.txt") continue;
    found = true;
    ASSERT_EQ(entry.size(), 3u);
    EXPECT_EQ(entry[0], "Modified");
    EXPECT_TRUE(entry[1].is_object());
    EXPECT_TRUE(entry[2].contains("object_path"));
  }
  EXPECT_TRUE(found) << diff.dump();

  age_flag();
  // From here the first commit is active, so the edit and the delete below act on a commit that is
  // not checked out.
  EXPECT_EQ(callj("switch_commit", args({{"commitHash", first}})).text, "null");
  EXPECT_EQ(read_text(work() / "proj" / "a.txt"), "alpha");
  EXPECT_EQ(flag_time(), 1'000'000'000) << "switching is not a change of the project";

  auto edited = callj("edit_commit", args({{"commitHash", second}, {"newMessage", "reworded"}}));
  ASSERT_TRUE(edited.ok) << edited.text;
  EXPECT_GT(flag_time(), 1'000'000'000);
  // The edit answers the id under which the reworded commit is now found; the delete uses this one
  // and not `second`.
  std::string reworded = edited.value();
  auto commits = call("get_commits", args().dump()).value();
  bool has_message = false;
  for (const auto& c : commits) has_message |= c["message"] == "reworded";
  EXPECT_TRUE(has_message);

  // The edit has just renewed the flag, so it is aged again to show the effect of the delete
  // alone.
  age_flag();
  auto deleted = callj("delete_commit", args({{"commitHash", reworded}}));
  EXPECT_EQ(deleted.text, "null") << deleted.text;
  EXPECT_GT(flag_time(), 1'000'000'000);
  // Two commits less one. Had the edit added a commit instead of replacing the old one, two would
  // be left.
  EXPECT_EQ(call("get_commits", args().dump()).value().size(), 1u);
}

TEST_F(RepositoryTest, MarksAndCovers) {
  std::string id = commit("first");
  EXPECT_EQ(callj("get_commit_mark", args({{"commitHash", id}})).text, "null");
  // Aged once and checked at the end: setting or removing a mark and setting a cover do not count
  // as changes of the project.
  age_flag();
  EXPECT_EQ(callj("set_commit_mark", args({{"commitHash", id}, {"mark", "red"}})).text, "null");
  EXPECT_EQ(callj("get_commit_mark", args({{"commitHash", id}})).text, R"({"color":"#ff0000","name":"red"})");
  EXPECT_EQ(callj("unset_commit_mark", args({{"commitHash", id}})).text, "null");
  EXPECT_EQ(callj("get_commit_mark", args({{"commitHash", id}})).text, "null");

  EXPECT_EQ(callj("get_commit_cover", args({{"commitHash", id}})).text, "null");
  EXPECT_EQ(callj("set_commit_cover", args({{"commitHash", id}, {"coverCachePath", "/no/such.png"}})).error(),
            "wrapped error");
  auto picture = write("cover.png", "png bytes");
  EXPECT_EQ(callj("set_commit_cover", args({{"commitHash", id}, {"coverCachePath", picture}})).text, "null");
  // The answer is a path to a readable picture file, not the picture's bytes.
  auto cover = callj("get_commit_cover", args({{"commitHash", id}})).value();
  ASSERT_TRUE(cover.is_string());
  EXPECT_EQ(read_text(cover.get<std::string>()), "png bytes");
  EXPECT_EQ(flag_time(), 1'000'000'000);
}

TEST_F(RepositoryTest, CommitIdsThatWouldLeaveTheRepositoryAreRefused) {
  commit("first");
  // Sits one level above the folders inside `.drusk`, where "../victim" would lead from any of
  // them.
  write("proj/.drusk/victim", "keep");
  for (const char* bad : {"../victim", "..", "a/b", "."}) {
    // The commands share one refusal that repeats the id, so a command that skipped the check
    // would answer a different text.
    std::string expected = std::string("invalid hash string ") + bad;
    EXPECT_EQ(callj("set_commit_mark", args({{"commitHash", bad}, {"mark", "red"}})).error(), expected);
    EXPECT_EQ(callj("unset_commit_mark", args({{"commitHash", bad}})).error(), expected);
    EXPECT_EQ(callj("get_commit_mark", args({{"commitHash", bad}})).error(), expected);
    EXPECT_EQ(callj("set_commit_cover", args({{"commitHash", bad}, {"coverCachePath", "/x"}})).error(), expected);
    EXPECT_EQ(callj("get_commit_cover", args({{"commitHash", bad}})).error(), expected);
    EXPECT_EQ(callj("switch_commit", args({{"commitHash", bad}})).error(), expected);
    EXPECT_EQ(callj("delete_commit", args({{"commitHash", bad}})).error(), expected);
    EXPECT_EQ(callj("edit_commit", args({{"commitHash", bad}, {"newMessage", "m"}})).error(), expected);
    EXPECT_EQ(callj("get_objects_by_commit", args({{"commitHash", bad}})).error(), expected);
    EXPECT_EQ(callj("export_commit", args({{"commitHash", bad}, {"exportName", "e"}, {"exportDir", work()}})).error(),
              expected);
    EXPECT_EQ(callj("diff_commits", args({{"sourceCommit", bad}, {"targetCommit", bad}})).error(), expected);
  }
  EXPECT_EQ(read_text(work() / "proj" / ".drusk" / "victim"), "keep");
  // The id is well formed here, so the refusal concerns the mark name, which could also climb out
  // of its folder.
  EXPECT_EQ(callj("set_commit_mark", args({{"commitHash", std::string(64, 'a')}, {"mark", "../../x"}})).error(),
            "failed to save mark ../../x");
}

TEST_F(RepositoryTest, ObjectsByCommitNameTheStoredObjectFiles) {
  std::string id = commit("first");
  auto objects = callj("get_objects_by_commit", args({{"commitHash", id}})).value();
  ASSERT_EQ(objects.size(), 4u) << objects.dump();
  // Keys are the absolute paths of the project files, values the paths of their stored objects.
  for (auto& [path, object] : objects.items()) {
    EXPECT_NE(object.get<std::string>().find("/.drusk/objects/"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(object.get<std::string>()));
  }
  // An object path becomes a preview copy.
  auto a = objects[(work() / "proj" / "a.txt").string()];
  auto copy = callj("create_temp_file", {{"tempFileName", "first-12345-a.txt"}, {"objectPath", a}});
  ASSERT_TRUE(copy.ok) << copy.text;
  std::string missing(64, '0');
  EXPECT_EQ(callj("get_objects_by_commit", args({{"commitHash", missing}})).error(), "commit not found " + missing);
}

TEST_F(RepositoryTest, LockStatusAndCleanup) {
  EXPECT_EQ(call("open_repository", args().dump()).text, "null");
  EXPECT_EQ(call("get_lock_status", args().dump()).text, "false");
  // Puts the lock there by hand, as a commit that never finished would leave it.
  std::ofstream(work() / "proj" / ".drusk" / "COMMIT.lock") << "1";
  EXPECT_EQ(call("get_lock_status", args().dump()).text, "true");
  EXPECT_EQ(call("cleanup_lock_files", args().dump()).text, "null");
  EXPECT_EQ(call("get_lock_status", args().dump()).text, "false");
}

TEST_F(RepositoryTest, IgnoreRulesAreTheSortedSetAfterTheDefaultList) {
  const std::string defaults = ".drusk\n.velmorant\n.DS_Store\n~$*\n*.dwl\n*.dwl2\n*.bak\n*.log";
  fs::path ignore = work() / "proj" / ".drusk" / "DRUSKIGNORE";
  ASSERT_TRUE(callj("update_project_ignore", args({{"fileTypes", {".tmp", ".tmp"}}, {"folders", json::array()}})).ok);
  // The repeated ".tmp" ends up as one rule, since the rules form a set.
  EXPECT_EQ(read_text(ignore), defaults + "\n*.tmp");
  ASSERT_TRUE(callj("update_project_ignore", args({{"fileTypes", json::array()}, {"folders", json::array()}})).ok);
  // Each update replaces the earlier rules, so `*.tmp` is gone. The line break after the defaults
  // stays even with no rules to follow it.
  EXPECT_EQ(read_text(ignore), defaults + "\n");
  ASSERT_TRUE(callj("update_project_ignore", args({{"fileTypes", {".psd"}}, {"folders", {"build", ""}}})).ok);
  EXPECT_EQ(read_text(ignore), defaults + "\n**/\n**//**\n**/build\n**/build/**\n*.psd\n/**\nbuild/**");

  write("other/x.txt", "x");
  ASSERT_TRUE(callj("initialize_repository", {{"directory", (work() / "other").string()}}).ok);
  std::string other_before = read_text(work() / "other" / ".drusk" / "DRUSKIGNORE");
  // The folder that does not exist comes first, and the valid project after it must keep its
  // rules: one bad entry fails the call without a partial update there.
  auto r = callj("update_ignore", {{"directories", {(work() / "none").string(), (work() / "other").string()}},
                                   {"fileTypes", {".a"}},
                                   {"folders", json::array()}});
  EXPECT_EQ(r.error(), "project not found");
  EXPECT_EQ(read_text(work() / "other" / ".drusk" / "DRUSKIGNORE"), other_before);
  ASSERT_TRUE(callj("update_ignore", {{"directories", {dir(), (work() / "other").string()}},
                                      {"fileTypes", {".a"}},
                                      {"folders", json::array()}})
                  .ok);
  EXPECT_EQ(read_text(work() / "other" / ".drusk" / "DRUSKIGNORE"), defaults + "\n*.a");
}

// ---- export ----

class ExportTest : public RepositoryTest {
 protected:
  std::vector<json> progress_events() const {
    std::vector<json> out;
    for (const auto& e : shell_.events())
      if (e.event == "on_export_commit_progress_update") {
        EXPECT_EQ(e.window, "*");
        out.push_back(json::parse(e.payload_json));
      }
    return out;
  }
  std::vector<std::string> progress_texts() const {
    std::vector<std::string> out;
    // Keeps the payload as sent, because parsing would lose the key order and the difference
    // between 100 and 100.0.
    for (const auto& e : shell_.events())
      if (e.event == "on_export_commit_progress_update") out.push_back(e.payload_json);
    return out;
  }
  Reply export_to(const std::string& id, const std::string& name) {
    return callj("export_commit", args({{"commitHash", id}, {"exportName", name}, {"exportDir", work()}}));
  }
};

TEST_F(ExportTest, FourFilesGiveAQuarterEach) {
  std::string id = commit("first");
  auto r = export_to(id, "out");
  ASSERT_EQ(r.text, "null") << r.text;
  EXPECT_TRUE(fs::is_regular_file(work() / "out.zip"));
  auto events = progress_events();
  ASSERT_EQ(events.size(), 4u);
  std::vector<double> values;
  for (const auto& e : events) {
    values.push_back(e["progress"]);
    // The slash is part of the prefix, so a neighbouring folder whose name merely starts with
    // "proj" would not match.
    EXPECT_EQ(e["file_path"].get<std::string>().rfind(dir() + "/", 0), 0u) << e.dump();
  }
  // Progress is the number of files done over the total: 1/4 gives 25 and 4/4 gives 100.
  EXPECT_EQ(values, (std::vector<double>{25.0, 50.0, 75.0, 100.0}));
  // Written directly, in declared order, whole numbers with ".0".
  EXPECT_EQ(progress_texts().back().rfind("{\"progress\":100.0,\"file_path\":\"", 0), 0u) << progress_texts().back();
}

TEST_F(ExportTest, ThreeFilesEndAtExactlyOneHundred) {
  // Removed before the commit, so that the commit holds three files and the steps are not whole
  // numbers.
  fs::remove(work() / "proj" / "sub" / "d.txt");
  std::string id = commit("three");
  ASSERT_EQ(export_to(id, "three").text, "null");
  auto texts = progress_texts();
  ASSERT_EQ(texts.size(), 3u);
  auto events = progress_events();
  for (int i = 0; i < 2; ++i) {
    // Worked out in 32-bit floats, in the order divide then multiply, since the comparison is
    // exact; a double would differ in the last digits.
    float expected = static_cast<float>(i + 1) / 3.0f * 100.0f;
    EXPECT_EQ(static_cast<float>(events[i]["progress"].get<double>()), expected) << texts[i];
    // `{"progress":` is 12 characters long, so this cuts out the number up to the first comma.
    std::string number = texts[i].substr(12, texts[i].find(',') - 12);
    EXPECT_EQ(number.find_first_of("eE"), std::string::npos) << "no exponent: " << texts[i];
  }
  EXPECT_EQ(texts[2].rfind("{\"progress\":100.0,", 0), 0u);
}

TEST(ExportPayload, IsTheShortestFormOfThe32BitValue) {
  // The 32-bit value of 100/3 needs just 33.333332 to be read back unchanged; printed as a double
  // it would show further digits.
  EXPECT_EQ(repo_commands::progress_payload(100.0f / 3.0f, "/p/a"), R"({"progress":33.333332,"file_path":"/p/a"})");
  EXPECT_EQ(repo_commands::progress_payload(200.0f / 3.0f, "/p/\"b"), R"({"progress":66.666664,"file_path":"/p/\"b"})");
  EXPECT_EQ(repo_commands::progress_payload(25.0f, "x"), R"({"progress":25.0,"file_path":"x"})");
  EXPECT_EQ(repo_commands::progress_payload(0.5f, "x"), R"({"progress":0.5,"file_path":"x"})");
}

TEST_F(ExportTest, CancelDuringAnExportStopsItAtTheNextFile) {
  std::string id = commit("first");
  bool cancelled = false;
  shell_.set_event_sink([&](const RecordedEvent& e) {
    // Cancels on the first progress event and ignores later ones. The event is sent from within
    // the export, so the cancel arrives while that export is still under way.
    if (e.event != "on_export_commit_progress_update" || cancelled) return;
    cancelled = true;
    auto r = call("cancel_export");  // another task, while the export waits here
    EXPECT_EQ(r.text, "null");
  });
  ::testing::internal::CaptureStdout();
  auto r = export_to(id, "cancelled");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.error(), "cancelled");
  // One file was reported before the cancel took hold, and the second of the four was not.
  EXPECT_EQ(progress_events().size(), 1u);
  EXPECT_NE(out.find("cancel_export\n"), std::string::npos) << out;
}

TEST_F(ExportTest, AnEarlierCancelDoesNotStopTheNextExport) {
  std::string id = commit("first");
  // With no export running there is nothing to stop, yet the call succeeds. The state it leaves
  // must be cleared when the next export starts, or that one would end early.
  ASSERT_EQ(call("cancel_export").text, "null");
  ASSERT_EQ(call("cancel_export", R"({"cancelState":true})").text, "null");
  EXPECT_EQ(export_to(id, "after-cancel").text, "null");
  EXPECT_EQ(progress_events().size(), 4u);
}

TEST_F(ExportTest, FailuresAreEngineTexts) {
  std::string missing(64, 'f');
  // Compared by its beginning, as the id follows in the message.
  EXPECT_EQ(export_to(missing, "x").error().rfind("commit not found", 0), 0u);
  fs::create_directories(work() / "plain");
  EXPECT_EQ(callj("export_commit", {{"directory", (work() / "plain").string()},
                                    {"commitHash", missing},
                                    {"exportName", "x"},
                                    {"exportDir", work()}})
                .error(),
            "project not found");
  // Neither failure may send progress, so a page does not show an export that never began.
  EXPECT_TRUE(progress_events().empty());
}

}  // namespace
}  // namespace velmorant::testing
