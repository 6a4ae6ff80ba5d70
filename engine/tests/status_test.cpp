// Work-directory status and need-commit against the active commit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "drusk_lib/object/path_key.h"
#include "drusk_lib/status.h"
#include "tree_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TreeRepoTest;

class StatusTest : public TreeRepoTest {
 protected:
  StatusMap status() {
    ::testing::internal::CaptureStdout();
    auto result = drusk_.workdir_status();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << result.error().debug();
    return result ? result->first : StatusMap();
  }
  std::pair<bool, StatusMap> need_commit() {
    ::testing::internal::CaptureStdout();
    auto result = drusk_.need_commit();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << result.error().debug();
    return result ? *result : std::pair<bool, StatusMap>();
  }
  StatusMap with_keys(std::initializer_list<std::pair<const char*, DiffStatus>> items) {
    StatusMap m;
    for (const auto& [rel, s] : items) m[rel[0] ? key(rel) : work().string()] = s;
    return m;
  }
  // `files` files in a folder "filler" of their own, unchanged throughout.
  void fill(int files) {
    for (int i = 0; i < files; ++i) write("filler/file" + std::to_string(i) + ".txt", std::to_string(i));
  }
  // The statuses of `result` but those of the filler.
  StatusMap without_filler(StatusMap result) const {
    const std::string filler = key("filler");
    std::erase_if(result, [&](const auto& item) {
      return item.first.compare(0, filler.size(), filler) == 0;
    });
    return result;
  }
  // Gives a file a modification time in another second than any the index holds.
  void age(const std::string& relative) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, key(relative).c_str(), times, 0), 0);
  }
};

TEST_F(StatusTest, NewRepositoryHasEverythingAddedButTheRoot) {
  write("a.txt", "a");
  write("f/b.txt", "b");
  EXPECT_EQ(status(), with_keys({{"a.txt", DiffStatus::Added}, {"f", DiffStatus::Added}, {"f/b.txt", DiffStatus::Added}}));
  auto [need, changes] = need_commit();
  EXPECT_TRUE(need);
  EXPECT_EQ(changes, with_keys({{"a.txt", DiffStatus::Added}, {"f/b.txt", DiffStatus::Added}}));
}

TEST_F(StatusTest, UnchangedFolderAfterACommit) {
  write("a.txt", "a");
  write("f/b.txt", "b");
  record();
  EXPECT_EQ(status(), with_keys({{"", DiffStatus::Modified},
                                 {"f", DiffStatus::Modified},
                                 {"a.txt", DiffStatus::Unchanged},
                                 {"f/b.txt", DiffStatus::Unchanged}}));
  auto [need, changes] = need_commit();
  EXPECT_FALSE(need);
  EXPECT_TRUE(changes.empty());
}

// A status spreads its work by the size of the folder's index: a few hundred
// files are done on one thread, a few thousand with the commit's trees read
// while the folder is listed. The answers are the same.
class StatusSizeTest : public StatusTest, public ::testing::WithParamInterface<int> {
 protected:
  // Records the folder, with the filler of this size.
  std::string record_filled() {
    fill(GetParam());
    const std::string id = record();
    // 400 files give an index of more than 64 KiB: the second way.
    if (GetParam() > 0) {
      EXPECT_GT(fs::file_size(repo() / "DRUSKINDEX"), 64u << 10);
    }
    return id;
  }
};

INSTANTIATE_TEST_SUITE_P(FolderSizes, StatusSizeTest, ::testing::Values(0, 400));

TEST_P(StatusSizeTest, ChangesAfterACommit) {
  write("keep.txt", "k");
  write("notes.txt", "n");
  write("Makefile", "m");
  write("release.2/x", "x");
  write("touched.txt", "same");
  write("edited.txt", "one");
  record_filled();
  fs::remove(key("notes.txt"));
  fs::remove(key("Makefile"));
  fs::remove_all(key("release.2"));
  age("touched.txt");  // same bytes, another second: no id from the index
  write("edited.txt", "two");
  age("edited.txt");
  fs::create_directory(key("e"));
  write("new.log", "ignored by the default list");
  StatusMap s = status();
  EXPECT_EQ(s.at(key("notes.txt")), DiffStatus::Deleted);
  EXPECT_EQ(s.at(key("Makefile")), DiffStatus::Deleted);
  EXPECT_EQ(s.at(key("release.2")), DiffStatus::Deleted);
  EXPECT_EQ(s.at(key("release.2/x")), DiffStatus::Deleted);  // no dot in its name: not listed as a change
  EXPECT_EQ(s.at(key("touched.txt")), DiffStatus::Modified);
  EXPECT_EQ(s.at(key("edited.txt")), DiffStatus::Modified);
  EXPECT_EQ(s.at(key("e")), DiffStatus::Added);
  EXPECT_EQ(s.at(key("new.log")), DiffStatus::Unchanged);
  EXPECT_EQ(s.at(key("keep.txt")), DiffStatus::Unchanged);
  auto [need, changes] = need_commit();
  EXPECT_TRUE(need);
  EXPECT_EQ(changes, with_keys({{"notes.txt", DiffStatus::Deleted},
                                {"release.2", DiffStatus::Deleted},
                                {"touched.txt", DiffStatus::Modified},
                                {"edited.txt", DiffStatus::Modified}}));
}

// The paths of a status are whole keys, made from the root as the handle
// spells it, whichever side holds them: an added or changed path (the work
// directory's), a deleted one (only the commit's), the root itself.
TEST_F(StatusTest, PathsAreWholeKeysOfTheRootAsSpelled) {
  write("same.txt", "s");
  write("gone/inner.txt", "g");
  write("edited.txt", "one");
  record();
  fs::remove_all(key("gone"));
  write("edited.txt", "two");
  age("edited.txt");
  write("new/added.txt", "a");
  for (const std::string& root : {work().string(), work().string() + "/"}) {
    drusk_.workdir = root;
    StatusMap expected;
    expected[root] = DiffStatus::Modified;
    for (const auto& [rel, status] : std::initializer_list<std::pair<const char*, DiffStatus>>{
             {"same.txt", DiffStatus::Unchanged},
             {"gone", DiffStatus::Deleted},
             {"gone/inner.txt", DiffStatus::Deleted},
             {"edited.txt", DiffStatus::Modified},
             {"new", DiffStatus::Added},
             {"new/added.txt", DiffStatus::Added}})
      expected[join_key(root, rel)] = status;
    EXPECT_EQ(status(), expected) << root;
  }
}

TEST(NeedCommitTest, DecidesFromStatusesAndTheDisk) {
  testing::TempDir dir;
  const std::string file = dir.write("file.txt", "x").string();
  fs::create_directory(dir.path() / "folder");
  const std::string folder = (dir.path() / "folder").string();
  const std::string gone_dot = (dir.path() / "gone.txt").string();
  const std::string gone_plain = (dir.path() / "Makefile").string();
  struct Case {
    StatusMap status;
    bool need;
    StatusMap changes;
  } cases[] = {
      {{{file, DiffStatus::Unchanged}, {folder, DiffStatus::Modified}}, false, {}},
      {{{folder, DiffStatus::Added}}, true, {}},
      {{{file, DiffStatus::Added}}, true, {{file, DiffStatus::Added}}},
      {{{gone_plain, DiffStatus::Deleted}}, true, {}},
      {{{gone_dot, DiffStatus::Deleted}}, true, {{gone_dot, DiffStatus::Deleted}}},
      {{{gone_dot, DiffStatus::Modified}}, false, {}},
  };
  for (const Case& c : cases) {
    auto [need, changes] = check_if_need_commit(c.status);
    EXPECT_EQ(need, c.need);
    EXPECT_EQ(changes, c.changes);
  }
}

// A crafted root tree may name an entry twice, or a folder and a file alike:
// the later line of a kind wins, and a file on either side decides the
// path's status (a folder of the work directory has no id yet, so it reads
// as modified). The status, need-commit and the comparison of two maps agree.
TEST_F(StatusTest, RepeatedNamesInATreeCompareByTheirLastLine) {
  write("a.txt", "a");
  write("d/in.txt", "i");
  const std::string first = record();
  const fs::path objects = drusk_.object_dir();
  auto blob_id = [&](const std::string& content) {
    return hash_bytes_object(content, ObjectKind::Blob, true, objects)->second;
  };
  const std::string a = blob_id("a"), other = blob_id("other");
  auto d_map = drusk_.build_workdir_map();
  ASSERT_TRUE(d_map);
  ASSERT_TRUE(d_map->update_trees_hash(objects));
  const std::string d = *d_map->trees.at(key("d")).hash;
  struct Case {
    std::string text;
    StatusMap expected;
    bool need;
  };
  const std::vector<Case> cases = {
      {"tree " + d + " d\nblob " + other + " a.txt\nblob " + a + " a.txt",
       with_keys({{"", DiffStatus::Modified}, {"a.txt", DiffStatus::Unchanged}, {"d", DiffStatus::Modified},
                  {"d/in.txt", DiffStatus::Unchanged}}),
       false},
      {"tree " + d + " d\nblob " + a + " a.txt\nblob " + other + " a.txt",
       with_keys({{"", DiffStatus::Modified}, {"a.txt", DiffStatus::Modified}, {"d", DiffStatus::Modified},
                  {"d/in.txt", DiffStatus::Unchanged}}),
       true},
      {"tree " + d + " d\nblob " + a + " a.txt\nblob " + a + " d",
       with_keys({{"", DiffStatus::Modified}, {"a.txt", DiffStatus::Unchanged}, {"d", DiffStatus::Deleted},
                  {"d/in.txt", DiffStatus::Unchanged}}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto root = hash_bytes_object(c.text, ObjectKind::Tree, true, objects);
    ASSERT_TRUE(root);
    auto commit = Commit::hash_object(root->second, {first}, DateTime::now(), "tester", "crafted", objects, true);
    ASSERT_TRUE(commit);
    ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "main", commit->hash));
    ASSERT_TRUE(drusk_.save_active_commit(commit->hash));
    EXPECT_EQ(status(), c.expected);
    auto workdir = drusk_.build_workdir_map();
    auto crafted = drusk_.build_object_map(commit->hash);
    ASSERT_TRUE(workdir && crafted);
    EXPECT_EQ(workdir->diff(*crafted), c.expected);
    EXPECT_EQ(need_commit().first, c.need);
  }
}

// An id in a tree is the id of a file only when it is that file's id as the
// engine writes it: in other letters, cut short or missing it is another.
TEST_F(StatusTest, IdsNotWrittenAsTheEngineWritesThemAreOtherIds) {
  write("a.txt", "a");
  write("b.txt", "b");
  write("c.txt", "c");
  const std::string first = record();
  const fs::path objects = drusk_.object_dir();
  auto blob_id = [&](const std::string& content) {
    return hash_bytes_object(content, ObjectKind::Blob, true, objects)->second;
  };
  std::string upper = blob_id("a");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, blob_id("a"));
  const std::string text = "blob " + upper + " a.txt\nblob " + blob_id("b").substr(1) + " b.txt\nblob " + blob_id("c") +
                           " c.txt";
  auto root = hash_bytes_object(text, ObjectKind::Tree, true, objects);
  ASSERT_TRUE(root);
  auto commit = Commit::hash_object(root->second, {first}, DateTime::now(), "tester", "crafted", objects, true);
  ASSERT_TRUE(commit);
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "main", commit->hash));
  ASSERT_TRUE(drusk_.save_active_commit(commit->hash));
  const StatusMap expected = with_keys({{"", DiffStatus::Modified},
                                        {"a.txt", DiffStatus::Modified},
                                        {"b.txt", DiffStatus::Modified},
                                        {"c.txt", DiffStatus::Unchanged}});
  EXPECT_EQ(status(), expected);
  auto workdir = drusk_.build_workdir_map();
  auto crafted = drusk_.build_object_map(commit->hash);
  ASSERT_TRUE(workdir && crafted);
  EXPECT_EQ(workdir->diff(*crafted), expected);
}

// The active commit's trees are read while the folder is listed; what the
// status answers is still what reading the commit itself gives.
TEST_P(StatusSizeTest, ActiveCommitIsReadWhateverItsTreesHold) {
  write("a.txt", "a");
  write("d/in.txt", "i");
  const std::string first = record_filled();
  const fs::path objects = drusk_.object_dir();
  auto d_map = drusk_.build_workdir_map();
  ASSERT_TRUE(d_map);
  ASSERT_TRUE(d_map->update_trees_hash(objects));
  const std::string root = *d_map->trees.at(work().string()).hash;
  const std::string missing(64, 'e');
  auto broken = hash_bytes_object("tree " + missing + " d", ObjectKind::Tree, true, objects);
  ASSERT_TRUE(broken);
  struct Case {
    std::string tree;
    bool reachable;
    ErrorKind kind;
  };
  const Case cases[] = {
      {root, false, ErrorKind::CommitNotFound},  // trees all there, the commit not in the history
      {broken->second, true, ErrorKind::Io},     // a tree missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    auto commit = Commit::hash_object(c.tree, {first}, DateTime::now(), "tester", "crafted", objects, true);
    ASSERT_TRUE(commit);
    ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "main", c.reachable ? commit->hash : first));
    ASSERT_TRUE(drusk_.save_active_commit(commit->hash));
    auto result = drusk_.workdir_status();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    auto map = drusk_.build_object_map(commit->hash);
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().kind(), c.kind);
  }
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "main", first));
  ASSERT_TRUE(drusk_.save_active_commit(first));
  EXPECT_EQ(without_filler(status()), with_keys({{"", DiffStatus::Modified},
                                                 {"a.txt", DiffStatus::Unchanged},
                                                 {"d", DiffStatus::Modified},
                                                 {"d/in.txt", DiffStatus::Unchanged}}));
}

TEST_F(StatusTest, SwitchLockAnswersAtOnce) {
  write("a.txt", "a");
  write(".drusk/SWITCH.lock", "1");
  fs::remove(repo() / "DRUSKINDEX");  // not even read
  auto [need, changes] = need_commit();
  EXPECT_FALSE(need);
  EXPECT_TRUE(changes.empty());
}

TEST_F(StatusTest, MissingOrDamagedIndexFailsTheStatus) {
  fs::remove(repo() / "DRUSKINDEX");
  auto missing = drusk_.need_commit();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  write(".drusk/DRUSKINDEX", "{");
  auto damaged = drusk_.need_commit();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), ErrorKind::InvalidIndexFile);
}

TEST_F(StatusTest, IgnoreFileInsideTheObjectStoreStillApplies) {
  // The status finds the work directory's .druskignore files in its map and
  // walks only .drusk (object store included) and .velmorant again; the rules
  // are those parse_ignore_rules loads.
  write("a.tmp", "t");
  write(".drusk/objects/ab/.druskignore", "*.tmp");
  write(".velmorant/.druskignore", "*.bin");
  write("b.bin", "b");
  write("sub/.druskignore", "*.dat");
  write("c.dat", "c");
  StatusMap s = status();
  EXPECT_EQ(s.at(key("a.tmp")), DiffStatus::Unchanged);
  EXPECT_EQ(s.at(key("b.bin")), DiffStatus::Unchanged);
  EXPECT_EQ(s.at(key("c.dat")), DiffStatus::Unchanged);
  EXPECT_EQ(drusk_.parse_ignore_rules().size(), 4u);
}

TEST_F(StatusTest, NeedCommitJson) {
  StatusMap changes{{"/w/b", DiffStatus::Deleted}, {"/w/a", DiffStatus::Added}};
  EXPECT_EQ(need_commit_json(true, changes).dump(), "[true,{\"/w/a\":\"Added\",\"/w/b\":\"Deleted\"}]");
  EXPECT_EQ(need_commit_json(false, {}).dump(), "[false,{}]");
}

}  // namespace
}  // namespace drusk
