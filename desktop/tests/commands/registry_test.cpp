// Project registry and tags through the dispatcher: the stored records byte
// for byte, the projects as the pages receive them, and concurrent writes.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "commands/vcs/projects.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

using json = nlohmann::json;

// Drives the project registry and tag commands with JSON through the dispatcher, then compares the
// replies with the files those commands leave under the app data folder. `link` creates a folder,
// makes a repository in it and yields the new project id; `record` turns that id into the path of
// the stored record, so a test can check the answer and the bytes on disk side by side. Project
// records are one file per id, while the tags share a single `index.json`. The threaded tests let
// several commands hit the same files and look at the result after joining.
class RegistryTest : public CommandTest {
 protected:
  // A linked project folder (repository created by initialize_repository).
  std::string link(const fs::path& folder, const json& extra = json::object()) {
    // An existing folder is accepted, so a test may link the same path twice or link a folder that
    // already holds files.
    fs::create_directories(folder);
    json args = extra;
    args["directory"] = folder.string();
    auto r = callj("initialize_repository", args);
    EXPECT_TRUE(r.ok) << r.text;
    // A failed call is reported without stopping the test, and the caller gets an empty id;
    // `record("")` then names the `projects` folder itself.
    return r.ok ? r.value().get<std::string>() : std::string();
  }
  fs::path record(const std::string& id) const { return app_data() / "projects" / id; }
};

TEST_F(RegistryTest, NewRecordIsWrittenCompactInDeclaredOrder) {
  fs::path docs = work() / "Docs";
  std::string id = link(docs);
  ASSERT_EQ(id.size(), 36u);
  // Compared as text, because parsing would hide key order and spacing. With no name given, `name`
  // is stored as null.
  EXPECT_EQ(read_text(record(id)),
            "{\"location\":" + json(docs.string()).dump() + ",\"name\":null,\"description\":\"\",\"tag_ids\":null}");
  auto p = call("get_project", json{{"id", id}}.dump());
  ASSERT_TRUE(p.ok) << p.text;
  auto v = p.value();
  // The stored name is null, so the answer falls back to the last part of the location, "Docs".
  EXPECT_EQ(v["name"], "Docs");
  EXPECT_EQ(v["id"], id);
  EXPECT_EQ(v["location"], docs.string());
  EXPECT_EQ(v["location_existing"], true);
  EXPECT_EQ(v["description"], "");
  EXPECT_TRUE(v["tag_ids"].is_null());
}

TEST_F(RegistryTest, RecordStringsAreEscapedAsJsonRequires) {
  fs::path odd = work() / "a\"b\\c\td 文件";
  std::string id = link(odd, {{"name", "x\ny"}});
  // The quote and the backslash each gain a backslash, the tab becomes `\t`, and the Chinese
  // characters stay as plain UTF-8. `work()` is inserted unescaped, so this holds while that path
  // has no character that JSON must escape.
  EXPECT_EQ(read_text(record(id)), "{\"location\":\"" + (work().string()) +
                                       "/a\\\"b\\\\c\\td 文件\",\"name\":\"x\\ny\",\"description\":\"\",\"tag_ids\":null}");
}

TEST_F(RegistryTest, GivenIdIsUsedAndADuplicateIsRefusedUntouched) {
  std::string id = link(work() / "p", {{"id", "a.b"}});
  EXPECT_EQ(id, "a.b");
  std::string before = read_text(record("a.b"));
  fs::create_directories(work() / "q");
  // The second call names another folder, so the refusal can come from the repeated id alone.
  auto again = callj("initialize_repository", {{"directory", (work() / "q").string()}, {"id", "a.b"}});
  EXPECT_EQ(again.error(), "该文件夹已关联，无需重复关联");
  EXPECT_EQ(read_text(record("a.b")), before);
  // Read back with the id up to the last dot.
  auto list = call("get_projects").value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "a");
}

TEST_F(RegistryTest, RelinkingAnExistingRepositoryMakesANewId) {
  std::string first = link(work() / "p");
  // A folder is not a key of the registry: linking it again without an id adds a second record for
  // the same location.
  std::string second = link(work() / "p");
  EXPECT_NE(first, second);
  EXPECT_EQ(call("get_projects").value().size(), 2u);
}

TEST_F(RegistryTest, FlagIsCreatedWithTheRepositoryTimeAndCreatedAtIsTheBirthTime) {
  fs::path folder = work() / "p";
  std::string id = link(folder);
  fs::path flag = folder / ".drusk" / "MODIFIED_FLAG";
  fs::remove(flag);
  struct timespec t[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
  // Done after the flag is removed, since removing an entry changes the folder's own modification
  // time. UTIME_OMIT leaves the access time as it is; the second entry sets the modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / ".drusk").c_str(), t, 0), 0);
  auto v = call("get_project", json{{"id", id}}.dump()).value();
  EXPECT_TRUE(fs::exists(flag));
  // Creating the flag also touches `.drusk`, so the old time can survive only if it was read
  // before the flag was made and then given to it.
  EXPECT_EQ(v["last_modified"], 1'600'000'000u);
  // Not every file system reports a birth time; without one the answer has to be null, not a
  // substitute.
  auto birth = projects::get_file_created_timestamp(folder / ".drusk");
  if (birth)
    EXPECT_EQ(v["created_at"], *birth);
  else
    EXPECT_TRUE(v["created_at"].is_null());
}

TEST_F(RegistryTest, MissingFolderGivesNullsAndCreatesNothing) {
  fs::path folder = work() / "gone";
  std::string id = link(folder);
  fs::remove_all(folder);
  // The record lives under app data and outlasts the folder, so the project still answers.
  // Creating the missing flag, as done for an existing repository, must not bring the folder back.
  auto v = call("get_project", json{{"id", id}}.dump()).value();
  EXPECT_EQ(v["location_existing"], false);
  EXPECT_TRUE(v["last_modified"].is_null());
  EXPECT_TRUE(v["created_at"].is_null());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RegistryTest, RenameStoresNameAndPathAndAnEmptyNameStaysEmpty) {
  fs::path folder = work() / "p";
  std::string id = link(folder);
  auto r = call("rename_project", json{{"id", id}, {"name", ""}}.dump());
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value(), id);
  // An empty name is a stored value, unlike null: it does not fall back to the folder name "p".
  EXPECT_EQ(call("get_project", json{{"id", id}}.dump()).value()["name"], "");
  r = call("rename_project", json{{"id", id}, {"name", "New"}, {"path", "/moved/here"}}.dump());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(read_text(record(id)),
            "{\"location\":\"/moved/here\",\"name\":\"New\",\"description\":\"\",\"tag_ids\":null}");
}

TEST_F(RegistryTest, TagIdsUpdateStoresTheWorkedOutName) {
  fs::path folder = work() / "Folder";
  std::string id = link(folder);
  auto r = call("update_project_tag_ids", json{{"id", id}, {"tagIds", {"t1", "t2"}}}.dump());
  ASSERT_TRUE(r.ok) << r.text;
  // The record was created with a null name. The tag update writes the whole record back with the
  // name as shown to the pages, so null turns into "Folder".
  EXPECT_EQ(read_text(record(id)), "{\"location\":" + json(folder.string()).dump() +
                                       ",\"name\":\"Folder\",\"description\":\"\",\"tag_ids\":[\"t1\",\"t2\"]}");
  r = call("update_project_tag_ids", json{{"id", id}, {"tagIds", json::array()}}.dump());
  EXPECT_EQ(call("get_project", json{{"id", id}}.dump()).value()["tag_ids"], json::array());
}

TEST_F(RegistryTest, DeleteKeepsOrRemovesTheRepositoryButNeverTheFolder) {
  fs::path kept = work() / "kept", removed = work() / "removed";
  write("kept/file.txt", "x");
  write("removed/file.txt", "y");
  std::string a = link(kept), b = link(removed);
  EXPECT_TRUE(call("delete_project", json{{"id", a}, {"keepCommit", true}}.dump()).ok);
  EXPECT_TRUE(fs::exists(kept / ".drusk"));
  EXPECT_TRUE(call("delete_project", json{{"id", b}, {"keepCommit", false}}.dump()).ok);
  EXPECT_FALSE(fs::exists(removed / ".drusk"));
  EXPECT_EQ(read_text(removed / "file.txt"), "y");
  // The record of `b` went with the first delete, so a repeat is an error and not a silent
  // success.
  EXPECT_EQ(call("delete_project", json{{"id", b}, {"keepCommit", false}}.dump()).error(), "Not a file");
  EXPECT_EQ(call("get_projects").value(), json::array());
}

TEST_F(RegistryTest, IdsThatAreNotPlainFileNamesAreRefused) {
  link(work() / "p");
  // Joined to `projects`, these would name the folder itself, its parent, or something below
  // another folder, instead of a record directly inside it.
  for (const char* id : {"", ".", "..", "../projects", "a/b"}) {
    EXPECT_EQ(call("get_project", json{{"id", id}}.dump()).error(), "Invalid project id") << id;
    EXPECT_EQ(call("delete_project", json{{"id", id}, {"keepCommit", false}}.dump()).error(), "Invalid project id");
    EXPECT_EQ(call("rename_project", json{{"id", id}, {"name", "x"}}.dump()).error(), "Invalid project id");
  }
  auto r = callj("initialize_repository", {{"directory", (work() / "p").string()}, {"id", "../evil"}});
  EXPECT_EQ(r.error(), "Invalid project id");
  EXPECT_FALSE(fs::exists(app_data() / "evil"));
}

TEST_F(RegistryTest, MalformedRecordsFailTheListWithTheReadersMessage) {
  link(work() / "p");
  struct Case {
    const char* content;
    const char* message_part;
  };
  for (const Case& c : {Case{"not json", "syntax error"}, Case{"[]", "invalid type: sequence"},
                        Case{R"({"name":"x","description":""})", "missing field `location`"},
                        Case{R"({"location":"/a","location":"/b","description":""})", "duplicate field `location`"},
                        Case{R"({"location":5,"description":""})", "invalid type: integer `5`, expected a string"},
                        Case{R"({"location":"/a","description":""} x)", "syntax error"}}) {
    // A dot file counts as a record too. The temporary stream closes at the end of this statement,
    // so the content is on disk before the list is read.
    std::ofstream(app_data() / "projects" / ".DS_Store", std::ios::trunc) << c.content;
    auto r = call("get_projects");
    // The valid record made by `link` does not help: one unreadable entry fails the whole list.
    ASSERT_FALSE(r.ok) << c.content;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << r.error();
  }
  fs::remove(app_data() / "projects" / ".DS_Store");
  fs::create_directories(app_data() / "projects" / "folder");
  EXPECT_EQ(call("get_projects").error(), "Not a file");
}

TEST_F(RegistryTest, UnknownKeysAndAbsentOptionalsAreAccepted) {
  std::ofstream(app_data() / "projects" / "hand") << R"({"description":"d","extra":1,"location":"/nowhere/x"})";
  auto v = call("get_project", R"({"id":"hand"})").value();
  // `name` is absent and the folder does not exist, so "x" is taken from the text of the location.
  EXPECT_EQ(v["name"], "x");
  EXPECT_EQ(v["description"], "d");
}

TEST_F(RegistryTest, CoversFolderIsReportedWithoutBeingCreated) {
  fs::remove_all(app_data() / "projects_covers");
  auto r = call("get_project_covers_folder");
  EXPECT_EQ(r.value(), (app_data() / "projects_covers").string());
  EXPECT_FALSE(fs::exists(app_data() / "projects_covers"));
}

TEST_F(RegistryTest, ConcurrentRenamesAndTagUpdatesAreNeverLostOrHalfRead) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(link(work() / ("p" + std::to_string(i))));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 25; ++k) {
        // Threads four apart walk the same ids in step: for k = 2, threads 1 and 5 both pick index
        // 3. This makes two writers meet on one record.
        const auto& id = ids[(t + k) % ids.size()];
        Reply r = (t % 2) ? call("rename_project", json{{"id", id}, {"name", "n" + std::to_string(k)}}.dump())
                          : call("update_project_tag_ids", json{{"id", id}, {"tagIds", {std::to_string(t)}}}.dump());
        if (!r.ok) ++failures;
        // Listing parses the records while others are writing, so a half-written file would show
        // up here as a failed call.
        if (!call("get_projects").ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // Nothing but the records is left in `projects`.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(app_data() / "projects")) names.insert(e.path().filename());
  EXPECT_EQ(names, std::set<std::string>(ids.begin(), ids.end()));
}

TEST_F(RegistryTest, ARenameAndATagUpdateOfOneRecordAtOnceBothLand) {
  std::string id = link(work() / "p");
  for (int round = 0; round < 20; ++round) {
    std::string name = "name" + std::to_string(round), tag = "tag" + std::to_string(round);
    // Both commands rewrite the whole record to change one field. If one worked from a copy read
    // before the other's write, it would put the old value back, for example "name2" in round 3.
    // The lambdas refer to locals of this round, so both threads are joined before it ends.
    std::thread renamer([&] { EXPECT_TRUE(call("rename_project", json{{"id", id}, {"name", name}}.dump()).ok); });
    std::thread tagger(
        [&] { EXPECT_TRUE(call("update_project_tag_ids", json{{"id", id}, {"tagIds", {tag}}}.dump()).ok); });
    renamer.join();
    tagger.join();
    auto v = call("get_project", json{{"id", id}}.dump()).value();
    EXPECT_EQ(v["name"], name);
    EXPECT_EQ(v["tag_ids"], json::array({tag}));
  }
}

// ---- tags ----

TEST_F(RegistryTest, DefaultTagsAreCreatedOnceWithTheFixedColours) {
  // Removes any stored tags, so that the next call has to create the defaults.
  fs::remove_all(app_data() / "project_tags");
  auto first = call("get_project_tags").value();
  ASSERT_EQ(first.size(), 7u);
  std::vector<std::string> colors;
  std::set<std::string> ids;
  for (const auto& t : first) {
    colors.push_back(t["color"]);
    ids.insert(t["id"].get<std::string>());
    EXPECT_EQ(t["name"], "");
  }
  EXPECT_EQ(colors, (std::vector<std::string>{"#E0E9FF", "#FEE7CD", "#CAEFFC", "#FBEDC3", "#C4F2EC", "#FFE3E2",
                                              "#EFE6FE"}));
  EXPECT_EQ(ids.size(), 7u);
  // The ids are created once and stored; fresh ids on a second call would make this differ.
  EXPECT_EQ(call("get_project_tags").value(), first);
  std::string stored = read_text(app_data() / "project_tags" / "index.json");
  EXPECT_EQ(stored.rfind("[{\"id\":\"", 0), 0u) << stored;
  // The text spans the end of the first tag and the start of the second, which fixes the key order
  // as id, name, color.
  EXPECT_NE(stored.find("\",\"name\":\"\",\"color\":\"#E0E9FF\"},{\"id\":"), std::string::npos);
  EXPECT_EQ(stored.find(' '), std::string::npos);
}

TEST_F(RegistryTest, RenamingATagChangesOnlyThatTag) {
  auto tags = call("get_project_tags").value();
  std::string second = tags[1]["id"];
  ASSERT_TRUE(call("rename_project_tag", json{{"id", second}, {"name", "Work"}}.dump()).ok);
  auto after = call("get_project_tags").value();
  tags[1]["name"] = "Work";
  EXPECT_EQ(after, tags);
  ASSERT_TRUE(call("rename_project_tag", json{{"id", second}, {"name", ""}}.dump()).ok);
  EXPECT_EQ(call("get_project_tags").value()[1]["name"], "");
  std::string before = read_text(app_data() / "project_tags" / "index.json");
  EXPECT_EQ(call("rename_project_tag", R"({"id":"no-such","name":"x"})").error(), "Tag not found");
  EXPECT_EQ(read_text(app_data() / "project_tags" / "index.json"), before);
}

TEST_F(RegistryTest, HandEditedTagFiles) {
  fs::path file = app_data() / "project_tags" / "index.json";
  std::ofstream(file) << R"([{"id":"same","name":"a","color":"#1","x":1},{"id":"same","name":"b","color":"#2"}])";
  // With two tags of the same id, the first is renamed and the second stays. The rewrite also
  // drops the unknown key "x".
  ASSERT_TRUE(call("rename_project_tag", R"({"id":"same","name":"N"})").ok);
  EXPECT_EQ(read_text(file), R"([{"id":"same","name":"N","color":"#1"},{"id":"same","name":"b","color":"#2"}])");
  std::ofstream(file, std::ios::trunc) << R"([{"id":"a","name":"b"}])";
  EXPECT_EQ(call("get_project_tags").error(), "missing field `color`");
  // Renaming touches just the name, but the whole file is parsed first, so a missing color stops
  // it as well.
  EXPECT_EQ(call("rename_project_tag", R"({"id":"a","name":"x"})").error(), "missing field `color`");
}

TEST_F(RegistryTest, RenamingBeforeTheTagFileExistsFailsAndCreatesNothing) {
  fs::remove_all(app_data() / "project_tags");
  // Unlike `get_project_tags`, renaming does not create the default tags.
  EXPECT_EQ(call("rename_project_tag", R"({"id":"a","name":"x"})").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(app_data() / "project_tags"));
}

TEST_F(RegistryTest, ConcurrentFirstTimeTagsAnswerTheStoredIds) {
  fs::remove_all(app_data() / "project_tags");
  // Sized up front, so each thread fills its own element without a lock and nothing is
  // reallocated.
  std::vector<json> answers(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { answers[i] = call("get_project_tags").value(); });
  for (auto& t : threads) t.join();
  auto stored = call("get_project_tags").value();
  // If two first calls each made their own tags, one of them would have answered ids that the file
  // no longer holds.
  for (const auto& a : answers) EXPECT_EQ(a, stored);
}

TEST_F(RegistryTest, ConcurrentTagRenamesAreAllKept) {
  auto tags = call("get_project_tags").value();
  std::vector<std::thread> threads;
  for (int i = 0; i < 7; ++i)
    threads.emplace_back([&, i] {
      // The seven renames rewrite the same file, so an update based on an outdated copy would drop
      // another thread's name.
      auto r = call("rename_project_tag", json{{"id", tags[i]["id"]}, {"name", "T" + std::to_string(i)}}.dump());
      EXPECT_TRUE(r.ok) << r.text;
    });
  for (auto& t : threads) t.join();
  auto after = call("get_project_tags").value();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(after[i]["name"], "T" + std::to_string(i));
}

}  // namespace
}  // namespace velmorant::testing
