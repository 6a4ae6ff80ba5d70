/*
 * Checks the coloured marks that can be put on commits. Each mark is a JSON file in the
 * repository's marks folder, and a marked commit is a small file named by its id that holds the
 * mark's name. Marking writes that second file without looking up the mark, and reading follows
 * the name to the JSON file, reporting no mark when that fails. Opening a repository supplies the
 * default marks that are missing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drusk_lib/mod.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace drusk {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// The exact bytes expected on disk: indented by two spaces, the name before the colour and no
// final line feed.
constexpr char kRed[] = "{\n  \"name\": \"red\",\n  \"color\": \"#ff0000\"\n}";
constexpr char kGreen[] = "{\n  \"name\": \"green\",\n  \"color\": \"#00ff00\"\n}";
constexpr char kYellow[] = "{\n  \"name\": \"yellow\",\n  \"color\": \"#ffff00\"\n}";

class MarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.unset("CONFIG_DIR");
    env_.unset(log::kLogFilterVariable);
    auto opened = Drusk::open_repository((tmp_.path() / "p").string(), true);
    ASSERT_TRUE(opened) << opened.error().debug();
    drusk_ = std::move(*opened);
  }
  fs::path marks() const { return tmp_.path() / "p" / ".drusk" / "marks"; }
  // Opens the same folder again without initializing it. The result is taken without a check, so
  // use it where the opening has to succeed.
  Drusk reopen() { return *Drusk::open_repository((tmp_.path() / "p").string(), false); }

  TempDir tmp_;
  ScopedEnv env_;
  Drusk drusk_;
};

TEST_F(MarkTest, DefaultMarksHaveTheirExactFilesAndReopeningChangesNothing) {
  EXPECT_EQ(read_file(marks() / "red.json"), kRed);
  EXPECT_EQ(read_file(marks() / "green.json"), kGreen);
  EXPECT_EQ(read_file(marks() / "yellow.json"), kYellow);
  auto before = fs::last_write_time(marks() / "red.json");
  reopen();
  // An equal time shows that the file was not even rewritten with the same content.
  EXPECT_EQ(fs::last_write_time(marks() / "red.json"), before);
  // Just the three defaults: the folder for marked commits does not exist until a commit is
  // marked.
  EXPECT_EQ(std::distance(fs::directory_iterator(marks()), fs::directory_iterator()), 3);
}

// A default mark is written when its file is missing, and an existing file is never compared with
// the default.
TEST_F(MarkTest, AnEditedMarkStaysAndADeletedOneComesBack) {
  tmp_.write("p/.drusk/marks/red.json", "{\"name\":\"red\",\"color\":\"#123456\"}");
  fs::remove(marks() / "yellow.json");
  reopen();
  EXPECT_EQ(read_file(marks() / "red.json"), "{\"name\":\"red\",\"color\":\"#123456\"}");
  EXPECT_EQ(read_file(marks() / "yellow.json"), kYellow);
}

TEST_F(MarkTest, MarkGetReplaceUnmark) {
  const std::string id(64, 'a');
  EXPECT_EQ(drusk_.get_commit_mark(id), std::nullopt);  // marks/commits missing
  ASSERT_TRUE(drusk_.mark_commit("green", id));
  EXPECT_EQ(read_file(drusk_.marked_commit_dir() / id), "green");
  EXPECT_EQ(drusk_.get_commit_mark(id), (Mark{"green", "#00ff00"}));

  // A commit carries one mark at a time, so the second name replaces the first in the same file.
  ASSERT_TRUE(drusk_.mark_commit("red", id));
  EXPECT_EQ(drusk_.get_commit_mark(id), (Mark{"red", "#ff0000"}));

  ASSERT_TRUE(drusk_.unmark_commit(id));
  EXPECT_FALSE(fs::exists(drusk_.marked_commit_dir() / id));
  EXPECT_EQ(drusk_.get_commit_mark(id), std::nullopt);
  EXPECT_TRUE(drusk_.unmark_commit(id));  // already unmarked
}

TEST_F(MarkTest, MarkerNamingNoReadableMarkReportsNone) {
  ASSERT_TRUE(drusk_.mark_commit("blue", "c1"));  // neither is looked up
  EXPECT_EQ(drusk_.get_commit_mark("c1"), std::nullopt);
  // The name is used exactly as stored, so the line feed makes it differ from "green", which does
  // exist.
  tmp_.write("p/.drusk/marks/commits/c2", "green\n");  // untrimmed name
  EXPECT_EQ(drusk_.get_commit_mark("c2"), std::nullopt);
}

TEST_F(MarkTest, AnInvalidMarkFileReportsNoneAndLogsTheError) {
  fs::path logs = tmp_.path() / "logs";
  // Without a filter, error lines are still logged, and the failure has to arrive at that level.
  log::LogGuard guard = log::install_thread_logger(logs);
  tmp_.write("p/.drusk/marks/red.json", "{ not json");
  ASSERT_TRUE(drusk_.mark_commit("red", "c1"));
  EXPECT_EQ(drusk_.get_commit_mark("c1"), std::nullopt);
  ASSERT_TRUE(fs::exists(logs));
  std::string text;
  for (const auto& f : fs::directory_iterator(logs)) text += read_file(f.path());
  EXPECT_NE(text.find("failed to deserialize mark: "), std::string::npos) << text;
}

// Names and ids become file names: nothing outside the marks folders is ever touched.
TEST_F(MarkTest, NamesAndIdsThatAreNotPlainFileNamesAreRefused) {
  // A readable mark in the place that "../../outside" leads to from the marks folder. If such a
  // name were followed, a mark would be found, so getting none shows that the name was refused.
  tmp_.write("p/outside.json", "{\"name\":\"x\",\"color\":\"#000000\"}");
  // The length is given for the last one because the text would otherwise end at its zero byte and
  // become the valid name "a".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../../outside", "a/b", std::string("a\0b", 3)}) {
    auto by_name = drusk_.mark_commit(bad, "c1");
    ASSERT_FALSE(by_name);
    EXPECT_EQ(by_name.error().kind(), ErrorKind::FailedToSaveMark);
    // "red" is a good mark name, so this failure comes from the id, and it has its own kind of
    // error.
    auto by_id = drusk_.mark_commit("red", bad);
    ASSERT_FALSE(by_id);
    EXPECT_EQ(by_id.error().kind(), ErrorKind::InvalidHashString);
    EXPECT_FALSE(drusk_.unmark_commit(bad));
    EXPECT_EQ(drusk_.get_commit_mark(bad), std::nullopt);
  }
  // A marker written by hand that points outside is not followed.
  tmp_.write("p/.drusk/marks/commits/c3", "../../outside");
  EXPECT_EQ(drusk_.get_commit_mark("c3"), std::nullopt);
  EXPECT_TRUE(fs::exists(tmp_.path() / "p" / "outside.json"));
  // As ids, "" and "." would name this folder itself, so unmarking them must not have removed it.
  EXPECT_TRUE(fs::is_directory(drusk_.marked_commit_dir()));
}

TEST_F(MarkTest, MarksFolderThatCannotBeCreatedFailsTheOpening) {
  fs::remove_all(marks());
  // A plain file where the folder should be, so it cannot be created.
  tmp_.write("p/.drusk/marks", "in the way");
  auto opened = Drusk::open_repository((tmp_.path() / "p").string(), false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ErrorKind::Io);
}

// An absent mark means that the text must be refused.
struct ParseCase {
  const char* text;
  std::optional<Mark> mark;
};

// A mark is an object with both keys in either order, or an array of exactly two strings, name
// first. Unknown keys are ignored even when repeated, while a repeated "name" is refused.
TEST(MarkParse, AcceptedAndRefusedForms) {
  const ParseCase cases[] = {
      {kRed, Mark{"red", "#ff0000"}},
      {"{\"color\":\"c\",\"name\":\"n\"}", Mark{"n", "c"}},
      {"{\"name\":\"n\",\"color\":\"c\",\"extra\":1,\"extra\":2}", Mark{"n", "c"}},
      {"[\"n\", \"c\"]", Mark{"n", "c"}},
      {"{\"name\":\"n\",\"color\":\"c\",\"name\":\"m\"}", std::nullopt},
      {"{\"name\":\"n\"}", std::nullopt},
      {"{\"name\":\"n\",\"color\":3}", std::nullopt},
      {"[\"n\"]", std::nullopt},
      {"[\"n\", \"c\", \"d\"]", std::nullopt},
      {"\"red\"", std::nullopt},
      {"", std::nullopt},
      {"{\"name\":\"n\",\"color\":\"c\"} trailing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto mark = Mark::parse(c.text);
    if (c.mark) {
      ASSERT_TRUE(mark) << c.text << ": " << mark.error();
      EXPECT_EQ(*mark, *c.mark) << c.text;
    } else {
      EXPECT_FALSE(mark) << c.text;
      // EXPECT_FALSE does not stop the test, so error() is asked for only when there is one.
      if (!mark) {
        EXPECT_FALSE(mark.error().empty());
      }
    }
  }
}

TEST(MarkSave, EscapesAsJsonAndRoundTrips) {
  TempDir tmp;
  Mark mark{"qu\"ote", "tab\there"};
  ASSERT_TRUE(mark.save(tmp.path()));
  EXPECT_EQ(read_file(Mark::path(tmp.path(), mark.name)),
            "{\n  \"name\": \"qu\\\"ote\",\n  \"color\": \"tab\\there\"\n}");
  EXPECT_EQ(Mark::parse(read_file(Mark::path(tmp.path(), mark.name))), mark);
  // The library's own objects sort their keys, so "color" comes first here, while the saved file
  // puts the name first.
  EXPECT_EQ(nlohmann::json(mark).dump(), "{\"color\":\"tab\\there\",\"name\":\"qu\\\"ote\"}");

  // The byte 0xff never occurs in UTF-8, so the colour cannot be written as JSON. The error names
  // the mark and not the cause.
  auto not_utf8 = Mark{"bad", "\xff"}.save(tmp.path());
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().display(), "failed to save mark bad");
}

}  // namespace
}  // namespace drusk
