/*
 * Records commits in a temporary repository, moves between them with switch_commit and compares
 * the work folder, the active commit file and the index with the expected state. A snapshot turns
 * a folder into a map, so two states compare with one equality; tests of refused switches take one
 * just before the call and expect it unchanged. Several tests store hand-written tree and commit
 * objects instead of recording files. They then point a reference at the commit, since a switch to
 * an unreachable commit is refused.
 */
#include "drusk_lib/switch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "drusk_lib/index.h"
#include "ops_fixture.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class SwitchTest : public testing::OpsRepoTest {
 protected:
  // Every file and folder under `root` (the work directory by default, never
  // .drusk) with its content; a link shows as "<link>" and its target.
  std::map<std::string, std::string> snapshot(const fs::path& root = {}) const {
    const fs::path top = root.empty() ? work() : root;
    std::map<std::string, std::string> out;
    // The iterator does not descend into linked folders by default, so a link adds one entry and
    // nothing from its target.
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), top).string();
      // Links are handled before the folder check because is_directory follows them: a link to a
      // folder would otherwise show as "<dir>" and hide that it is a link.
      if (it->is_symlink()) {
        out[rel] = "<link>" + fs::read_symlink(it->path()).string();
        continue;
      }
      // The name is relative to top, so this skips a .drusk directly below it. A snapshot started
      // from a higher folder does include the repository's own files.
      if (rel == ".drusk") {
        it.disable_recursion_pending();
        continue;
      }
      out[rel] = it->is_directory() ? "<dir>" : read_file(it->path());
    }
    return out;
  }
  bool needs_commit() {
    auto r = drusk_.need_commit();
    EXPECT_TRUE(r) << r.error().debug();
    // A failed call gives false after the expectation above has recorded it, so the pair is not
    // read from an error.
    return r && r->first;
  }
};

// The two commits differ by a changed file, a removed folder, a removed empty folder and a new
// nested file. Switching back and then forward makes each of these differences happen in both
// directions.
TEST_F(SwitchTest, MakesTheWorkdirEqualToTheCommit) {
  write("keep.txt", "v1");
  write("old/gone.txt", "only in the first");
  fs::create_directories(work() / "empty");
  std::string first = commit("first");
  auto first_state = snapshot();

  write("keep.txt", "v2");
  fs::remove_all(work() / "old");
  fs::remove_all(work() / "empty");
  write("new/deep/added.txt", "only in the second");
  std::string second = commit("second");
  auto second_state = snapshot();

  // This file is in neither commit and is not ignored, so the comparison with first_state also
  // requires the switch to remove it.
  write("uncommitted.txt", "stray");
  ASSERT_TRUE(drusk_.switch_commit(first));
  EXPECT_EQ(snapshot(), first_state);
  EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), first);
  // Going to the older commit detaches the head; returning to the latest one below attaches it
  // again.
  EXPECT_TRUE(drusk_.is_detached());
  EXPECT_FALSE(needs_commit()) << "the index describes the commit switched to";
  EXPECT_FALSE(fs::exists(repo() / "SWITCH.lock"));

  ASSERT_TRUE(drusk_.switch_commit(second));
  EXPECT_EQ(snapshot(), second_state);
  EXPECT_FALSE(drusk_.is_detached());
  EXPECT_FALSE(needs_commit());
}

// The ignored file is written after both commits, so neither of them holds it. The folder around
// it has to survive for its sake while the recorded file beside it goes.
TEST_F(SwitchTest, IgnoredFilesInARemovedFolderAreKeptWithTheirFolder) {
  write("a.txt", "a");
  std::string first = commit("first");
  write("gone/recorded.txt", "recorded");
  write("also_gone/x.txt", "x");
  std::string second = commit("second");
  write("gone/notes.log", "ignored, never recorded");

  ASSERT_TRUE(drusk_.switch_commit(first));
  EXPECT_FALSE(exists("gone/recorded.txt"));
  EXPECT_EQ(read("gone/notes.log"), "ignored, never recorded");
  EXPECT_FALSE(exists("also_gone")) << "a folder without ignored files goes";
  (void)second;
}

// A folder cannot be created where a file stands, nor a file where a folder stands, so the old
// entry has to be gone before the new one is made. Both directions are tried.
TEST_F(SwitchTest, FileAndFolderTradePlaces) {
  write("x", "a file");
  std::string as_file = commit("x is a file");
  fs::remove(work() / "x");
  write("x/inner.txt", "inside a folder");
  std::string as_folder = commit("x is a folder");

  ASSERT_TRUE(drusk_.switch_commit(as_file)) << "folder to file";
  EXPECT_EQ(read("x"), "a file");
  ASSERT_TRUE(drusk_.switch_commit(as_folder)) << "file to folder";
  EXPECT_EQ(read("x/inner.txt"), "inside a folder");
}

// The lock file made by hand stands for another switch in progress. The call still returns
// success, so a caller has to look at skipped to tell this from a switch that was done.
TEST_F(SwitchTest, HeldSwitchLockChangesNothingAndSucceeds) {
  write("a.txt", "1");
  std::string first = commit("first");
  write("a.txt", "2");
  commit("second");
  std::ofstream(repo() / "SWITCH.lock") << "1";
  auto before = snapshot();
  std::string active = read_file(repo() / "DRUSKACTCMT");
  bool skipped = false;
  ASSERT_TRUE(drusk_.switch_commit(first, &skipped));
  EXPECT_TRUE(skipped) << "the caller can tell nothing happened";
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), active);
  // The lock was there before the call, so the skipped switch must leave it for its holder.
  EXPECT_TRUE(fs::exists(repo() / "SWITCH.lock"));

  fs::remove(repo() / "SWITCH.lock");
  // skipped is still true from the first call, so the check below also proves that a completed
  // switch sets it back to false.
  ASSERT_TRUE(drusk_.switch_commit(first, &skipped));
  EXPECT_FALSE(skipped);
  EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), first);
}

TEST_F(SwitchTest, MissingOrUnreachableCommitChangesNothing) {
  write("a.txt", "1");
  write("d/b.txt", "2");
  std::string first = commit("first");
  // This edit would be lost if the switch began writing, so the snapshot comparison catches a
  // refusal that comes too late.
  write("a.txt", "changed, not committed");
  auto before = snapshot();
  std::string index = read_file(repo() / "DRUSKINDEX");

  // An object that no reference reaches, and an id that names nothing.
  auto loose = Commit::hash_object(drusk_.get_commit(first)->tree, {}, DateTime::now(), "x", "loose",
                                   repo() / "objects", true);
  ASSERT_TRUE(loose);
  // Three ways to be refused: a stored commit without a reference, a well-formed id without an
  // object, and text that is a path instead of an id.
  for (const std::string& id : {loose->hash, std::string(64, 'f'), std::string("../../etc")}) {
    SCOPED_TRACE(id);
    auto r = drusk_.switch_commit(id);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().kind(), ErrorKind::Unknown);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), first);
    EXPECT_EQ(read_file(repo() / "DRUSKINDEX"), index);
    EXPECT_FALSE(fs::exists(repo() / "SWITCH.lock"));
  }
}

TEST_F(SwitchTest, LinksInTheWayAreReplacedAndWhatTheyPointToIsLeftAlone) {
  write("a.txt", "committed a");
  write("sub/p2.txt", "committed p2");
  write("sub/new.txt", "committed new");
  write("deep/er/f.txt", "committed f");
  std::string first = commit("first");
  auto committed = snapshot();

  const fs::path outside = tmp_.path() / "outside";
  tmp_.write("outside/precious.txt", "precious");
  tmp_.write("outside/sub/p2.txt", "outside p2");
  tmp_.write("outside/deep/er/f.txt", "outside f");
  auto outside_before = snapshot(outside);

  // A link where the commit has a file, and links where it has folders (one
  // of them with the folder below it present in the link's target).
  fs::remove(work() / "a.txt");
  // Writing through this link would put the committed text into precious.txt, so the link itself
  // has to be replaced.
  fs::create_symlink(outside / "precious.txt", work() / "a.txt");
  fs::remove_all(work() / "sub");
  // The target holds p2.txt but not new.txt: following the link would overwrite the first and
  // create the second outside the project.
  fs::create_directory_symlink(outside / "sub", work() / "sub");
  fs::remove_all(work() / "deep");
  // Here deep/er exists when looked up through the link, so checking just the last folder would
  // miss that its parent leads outside.
  fs::create_directory_symlink(outside / "deep", work() / "deep");

  ASSERT_TRUE(drusk_.switch_commit(first));
  EXPECT_EQ(snapshot(outside), outside_before) << "nothing outside the project changes";
  EXPECT_EQ(snapshot(), committed) << "the links are replaced by the committed file and folders";
}

TEST_F(SwitchTest, MissingObjectFailsBeforeAnythingChanges) {
  for (int i = 1; i <= 4; ++i) write("f" + std::to_string(i) + ".txt", "v1 " + std::to_string(i));
  std::string first = commit("first");
  auto map = drusk_.build_object_map(first);
  ASSERT_TRUE(map);
  // The object's id is taken from the first commit's map, whose keys are absolute paths, while the
  // object can still be read.
  const std::string id = *map->blobs.at((work() / "f3.txt").string()).hash;
  // All four files change, so the switch back needs the old object of every one. With f3's gone, a
  // switch that wrote as it read could already have put back f1 or f2.
  for (int i = 1; i <= 4; ++i) write("f" + std::to_string(i) + ".txt", "v2 " + std::to_string(i));
  write("g.txt", "only in the second");
  std::string second = commit("second");
  auto before = snapshot();

  // The object gone, and something other than a file under its name.
  for (bool as_folder : {false, true}) {
    SCOPED_TRACE(as_folder ? "a folder" : "missing");
    // In the first round this deletes the object file; in the second nothing is there, and
    // remove_all accepts that.
    fs::remove_all(object_file(id));
    // With a folder under the object's name, a test for mere existence would pass although there
    // is no content to read.
    if (as_folder) fs::create_directory(object_file(id));
    auto r = drusk_.switch_commit(first);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), second);
    EXPECT_FALSE(fs::exists(repo() / "SWITCH.lock"));
  }
}

// The index names the length of every object of the commit, also of files
// the switch leaves alone: one that cannot be read fails the switch with
// the object's path.
TEST_F(SwitchTest, AnUnreadableObjectOfAnUnchangedFileFailsTheIndexUpdate) {
  write("same.txt", "in both");
  write("changed.txt", "v1");
  std::string first = commit("first");
  auto map = drusk_.build_object_map(first);
  ASSERT_TRUE(map);
  const std::string id = *map->blobs.at((work() / "same.txt").string()).hash;
  write("changed.txt", "v2");
  commit("second");

  // same.txt has equal content in both commits, so they share this object. The switch has no need
  // to rewrite the file and meets the loss when it builds the index.
  fs::remove(object_file(id));
  auto r = drusk_.switch_commit(first);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_NE(r.error().display().find(object_file(id).string()), std::string::npos) << r.error().display();
  // The lock must be released on failure too. What the work folder holds at this point is not
  // checked.
  EXPECT_FALSE(fs::exists(repo() / "SWITCH.lock"));
}

TEST(DeepestFirst, ChildrenComeBeforeTheirParents) {
  // Removing folders in this order reaches a parent after the folders below it. A plain reverse
  // sort would keep that rule too but put /w/z first, while the expected order has it last.
  auto order = deepest_first({"/w/a", "/w/a/b/c", "/w/z", "/w/a/b"});
  std::vector<fs::path> expected{"/w/a/b/c", "/w/a/b", "/w/a", "/w/z"};
  EXPECT_EQ(order, expected);
}

// A conflict found after the first file was removed would leave the folder
// matching neither commit: each one below is found first, and named.
TEST_F(SwitchTest, WhatStaysInTheWayIsFoundBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& p)> stays;  // puts what the switch cannot remove into the folder p
  } cases[] = {
      {"an ignored file", [](const fs::path& p) { std::ofstream(p / "notes.log") << "ignored"; }},
      {"a link", [](const fs::path& p) { fs::create_symlink("/nonexistent", p / "link"); }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name per round (p1, then p2) keeps the second case apart from the commits of the
    // first.
    const std::string p = "p" + std::to_string(++round);
    write(p, "a file");
    const std::string as_file = commit("a file");
    fs::remove(work() / p);
    write(p + "/inner.txt", "inside a folder");
    const std::string as_folder = commit("a folder");
    // Added after the folder was committed, so the entry belongs to neither commit and stands
    // where as_file needs a plain file.
    c.stays(work() / p);
    const auto before = snapshot();

    auto switched = drusk_.switch_commit(as_file);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().kind(), ErrorKind::Io);
    // Looks for the path of the folder itself; a message that names the entry inside it contains
    // that path as well.
    EXPECT_NE(switched.error().display().find((work() / p).string()), std::string::npos) << switched.error().display();
    EXPECT_EQ(snapshot(), before) << "nothing was removed";
    EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), as_folder);
    // Clears the blocking entry so that it does not reach the next round's commits; remove_all
    // deletes a link without touching its target.
    fs::remove_all(work() / p);
  }
}

TEST_F(SwitchTest, AnEntryNamedLikeTheRepositoryFolderIsRefused) {
  write("a.txt", "a");
  commit("first");
  const auto objects = drusk_.object_dir();
  // Objects are stored from the bottom up, because a tree line of the form "kind id name" needs
  // the id of its child. The result describes .drusk/DRUSKHEAD with the blob's text as its
  // content.
  const std::string blob = hash_bytes_object("written into the repository", ObjectKind::Blob, true, objects)->second;
  const std::string inner = hash_bytes_object("blob " + blob + " DRUSKHEAD", ObjectKind::Tree, true, objects)->second;
  const std::string root_tree = hash_bytes_object("tree " + inner + " .drusk", ObjectKind::Tree, true, objects)->second;
  auto crafted = Commit::hash_object(root_tree, {}, DateTime::now(), "t", "m", objects, true);
  ASSERT_TRUE(crafted);
  // Without this reference the switch would fail because the commit is unreachable, and the
  // entry's name would go untested.
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "crafted", crafted->hash));
  const std::string head_before = read_file(repo() / "DRUSKHEAD");

  auto switched = drusk_.switch_commit(crafted->hash);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), ErrorKind::InvalidTreePath);
  // Had the entry been written like an ordinary file, the head file would now hold the blob's
  // text.
  EXPECT_EQ(read_file(repo() / "DRUSKHEAD"), head_before);
  EXPECT_EQ(read("a.txt"), "a");
}

TEST_F(SwitchTest, TreeNamesThatLeaveTheFolderAreRefusedBeforeAnythingChanges) {
  write("a.txt", "a");
  commit("first");
  const auto objects = drusk_.object_dir();
  const std::string blob = hash_bytes_object("outside", ObjectKind::Blob, true, objects)->second;
  // The names cover the parent folder, a file in it, the same file by way of sub, the folder
  // itself, and a path that resolves back to the folder: sub/./.. is the folder that holds sub.
  for (const char* name : {"..", "../escaped.txt", "sub/../../escaped.txt", ".", "sub/./.."}) {
    const std::string root_tree =
        hash_bytes_object("blob " + blob + " " + name, ObjectKind::Tree, true, objects)->second;
    auto crafted = Commit::hash_object(root_tree, {}, DateTime::now(), "t", "m", objects, true);
    ASSERT_TRUE(crafted);
    ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "crafted", crafted->hash));
    // Taken from the temporary folder instead of the work folder, so a file written outside the
    // project would show. The reference is moved before this, so that its change does not count as
    // a difference.
    const auto before = snapshot(tmp_.path());
    auto switched = drusk_.switch_commit(crafted->hash);
    ASSERT_FALSE(switched) << name;
    EXPECT_EQ(switched.error().kind(), ErrorKind::InvalidTreePath) << name << ": " << switched.error().debug();
    EXPECT_EQ(snapshot(tmp_.path()), before) << name;
  }
}

// A tree may name a folder with a separator in its name ("deep/er"): its
// parent is then no folder of the commit, and the folders on its way are
// looked at one by one. Whatever stands on the way (nothing, a link out of
// the project), the file is written inside.
TEST_F(SwitchTest, AFolderNamedWithASeparatorIsWrittenInsideTheFolder) {
  write("a.txt", "a");
  commit("first");
  const auto objects = drusk_.object_dir();
  const std::string blob = hash_bytes_object("inner", ObjectKind::Blob, true, objects)->second;
  const std::string a_blob = hash_bytes_object("a", ObjectKind::Blob, true, objects)->second;
  const std::string sub =
      hash_bytes_object("blob " + blob + " f.txt", ObjectKind::Tree, true, objects)->second;
  // A tree text has one entry per line. The a.txt entry repeats the content already on disk, which
  // leaves deep/er as the difference from the first commit.
  const std::string root_tree = hash_bytes_object("tree " + sub + " deep/er\nblob " + a_blob + " a.txt",
                                                  ObjectKind::Tree, true, objects)
                                    ->second;
  auto crafted = Commit::hash_object(root_tree, {}, DateTime::now(), "t", "m", objects, true);
  ASSERT_TRUE(crafted);
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "crafted", crafted->hash));
  const fs::path outside = tmp_.path() / "outside";
  tmp_.write("outside/er/f.txt", "outside f");

  for (bool link_on_the_way : {false, true}) {
    SCOPED_TRACE(link_on_the_way ? "a link at deep" : "nothing at deep");
    fs::remove_all(work() / "deep");
    // The link's target already has er/f.txt, so a switch that followed the link would find its
    // folder ready and overwrite the outside file. By this round the crafted commit is the active
    // one, so switching to the same commit must still repair the folder.
    if (link_on_the_way) fs::create_directory_symlink(outside, work() / "deep");
    auto switched = drusk_.switch_commit(crafted->hash);
    ASSERT_TRUE(switched) << switched.error().debug();
    EXPECT_FALSE(fs::is_symlink(work() / "deep"));
    EXPECT_EQ(read("deep/er/f.txt"), "inner");
    EXPECT_EQ(read_file(outside / "er/f.txt"), "outside f");
  }
}

// The index a switch writes follows the ignore files as they are once the
// switch is done: one it removes no longer hides a file, one it writes does,
// and one that stays keeps hiding its files.
TEST_F(SwitchTest, TheIndexFollowsTheIgnoreFilesTheSwitchWritesOrRemoves) {
  // x.tmp and y.txt are committed before the ignore files exist. They therefore stay in the later
  // commits, and just their index entries depend on the ignore rules.
  write("sub/x.tmp", "scratch");
  write("sub/b.txt", "b");
  write("keep/y.txt", "y");
  commit("before the ignore file");
  // Recorded before the ignore file came, so kept in the commits after it.
  write("keep/.druskignore", "y.txt\n");
  std::string plain = commit("no ignore file");
  write("sub/.druskignore", "*.tmp\n");
  std::string ignoring = commit("an ignore file");

  struct Case {
    const char* what;
    std::string commit;
    bool ignore_file_there;
    bool tmp_entry;
  };
  // The order matters: the repository starts on the commit with sub/.druskignore, and each case
  // begins where the one before it ended.
  const Case cases[] = {
      {"the switch removes sub/.druskignore", plain, false, true},
      {"the switch writes sub/.druskignore", ignoring, true, false},
      {"and removes it again", plain, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(drusk_.switch_commit(c.commit));
    EXPECT_EQ(exists("sub/.druskignore"), c.ignore_file_there);
    EXPECT_TRUE(exists("keep/.druskignore"));
    auto index = read_index_file(work());
    ASSERT_TRUE(index) << index.error().debug();
    // Index keys are relative to the work folder. x.tmp is in both commits, so its entry comes and
    // goes with the ignore file alone.
    EXPECT_EQ(index->lookup.count("sub/x.tmp"), c.tmp_entry ? 1u : 0u);
    EXPECT_EQ(index->lookup.count("sub/b.txt"), 1u);
    // keep/.druskignore is in both commits, so y.txt stays out of the index in all three cases.
    EXPECT_EQ(index->lookup.count("keep/y.txt"), 0u);
  }
}

// An entry records its file's time to the nanosecond, whether the switch
// wrote the file or left it alone (the time of one left alone comes from the
// folder's listing, which the switch reads before it writes).
TEST_F(SwitchTest, EntriesRecordTheirFilesTimesToTheNanosecond) {
  const char* const untouched[] = {"same.txt", "sub/same.txt"};
  for (const char* name : untouched) write(name, std::string("in both: ") + name);
  write("rewritten.txt", "v1");
  // The pair holds the access time and the modification time. Nanoseconds with nine significant
  // digits make a loss of precision visible: cut to microseconds, 123456789 would become
  // 123456000.
  const struct timespec old_time[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 123'456'789}};
  // The times are set before the first commit, and neither file is written again by the test.
  for (const char* name : untouched) ASSERT_EQ(::utimensat(AT_FDCWD, (work() / name).c_str(), old_time, 0), 0);
  const std::string first = commit("first");
  write("rewritten.txt", "v2");
  commit("second");

  ASSERT_TRUE(drusk_.switch_commit(first));
  ASSERT_EQ(read("rewritten.txt"), "v1");
  auto index = read_index_file(work());
  ASSERT_TRUE(index) << index.error().debug();
  for (const char* name : {"same.txt", "sub/same.txt", "rewritten.txt"}) {
    SCOPED_TRACE(name);
    auto entry = index->lookup.find(name);
    ASSERT_NE(entry, index->lookup.end());
    struct stat st {};
    ASSERT_EQ(::stat((work() / name).c_str(), &st), 0);
    const auto on_disk = DateTime::from_parts(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    ASSERT_TRUE(on_disk);
    // A file written in the current second gets the time no file has.
    if (entry->second->mtime != no_file_time()) {
      EXPECT_EQ(entry->second->mtime, *on_disk);
    }
  }
  // The untouched files have a time long past, so the exception for files of the current second
  // cannot apply to them and the exact value is required.
  for (const char* name : untouched)
    EXPECT_EQ(index->lookup.find(name)->second->mtime, *DateTime::from_parts(1'600'000'000, 123'456'789)) << name;
}

TEST_F(SwitchTest, OverwrittenFilesHoldExactlyTheCommittedBytesAndMode) {
  // Files are rewritten where they stand: each must end with the committed
  // bytes, no more, whether it grows, shrinks or empties, and take the
  // object's permission bits.
  struct Case {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"shrinks.txt", std::string(100000, 'a'), "b"},
      {"grows.txt", "c", std::string(300000, 'd')},
      {"empties.txt", "e", ""},
      {"fills.txt", "", "f"},
      {"same-size.txt", "ggg", "hhh"},
  };
  for (const Case& c : cases) write(c.name, c.first);
  const std::string first = commit("first");
  for (const Case& c : cases) write(c.name, c.second);
  const std::string second = commit("second");
  // Pairs a commit with the side of the table it must restore. Going to the second commit,
  // shrinks.txt goes from 100000 bytes to one, so leftovers of the longer content would show in
  // the comparison.
  for (const auto& [id, second_side] : {std::pair{first, false}, std::pair{second, true}}) {
    // Gives the files a known mode before the switch, so one that kept its old mode shows up
    // wherever the object's mode is different.
    for (const Case& c : cases) fs::permissions(work() / c.name, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(drusk_.switch_commit(id));
    for (const Case& c : cases) {
      const std::string& content = second_side ? c.second : c.first;
      EXPECT_EQ(read(c.name), content) << c.name;
      // Hashing the expected content gives the object's id, which leads to the object file whose
      // permissions the work file must have.
      auto object = hash_bytes_object(content, ObjectKind::Blob, false, drusk_.object_dir());
      ASSERT_TRUE(object);
      EXPECT_EQ(fs::status(work() / c.name).permissions(), fs::status(object_file(object->second)).permissions())
          << c.name;
    }
  }
}

}  // namespace
}  // namespace drusk
