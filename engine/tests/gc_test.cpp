/*
 * Checks which files garbage collection hands to the Trash and when it must take none, then the
 * Trash code itself. In the repository tests trash_requests_ gets one list of paths per call: an
 * empty list means a collection that ran through and found nothing to take, no list at all means
 * that it stopped before. Needed is whatever the references and the active commit lead to, and
 * when part of that cannot be read the collection has to fail as a whole. The Trash tests move
 * real files into a Trash inside a temporary folder.
 */
#include "drusk_lib/gc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "drusk_lib/object/tree.h"
#include "ops_fixture.h"
#include "platform/trash.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

class GcTest : public testing::OpsRepoTest {};

TEST_F(GcTest, NothingMovesWhenEverythingIsReachable) {
  write("a.txt", "a");
  write("d/b.txt", "b");
  commit("first");
  ASSERT_TRUE(drusk_.garbage_collect());
  ASSERT_EQ(trash_requests_.size(), 1u);
  EXPECT_TRUE(trash_requests_[0].empty());
}

TEST_F(GcTest, OnlyWhatNoReachableCommitNeedsGoesToTheTrash) {
  write("shared.txt", "kept");
  std::string first = commit("first");
  write("only_second.txt", "second only");
  std::string second = commit("second");
  // Moves off the second commit first, since the active commit is kept too and would hold on to
  // the files expected in the Trash.
  ASSERT_TRUE(drusk_.switch_commit(first));
  // Stray files: under a two-character folder (taken), directly in objects and
  // in a longer folder (both left).
  fs::create_directories(repo() / "objects" / "ab");
  std::ofstream(repo() / "objects" / "ab" / "notes") << "x";
  std::ofstream(repo() / "objects" / "README") << "x";
  fs::create_directories(repo() / "objects" / "abc");
  std::ofstream(repo() / "objects" / "abc" / "def") << "x";

  ASSERT_TRUE(drusk_.delete_commit(second));  // collects at its end
  ASSERT_EQ(trash_requests_.size(), 1u);
  // Three paths are expected: the stray ab/notes, the blob of only_second.txt and the second
  // commit's root tree. The blob of shared.txt belongs to both commits and so must not be among
  // them.
  std::set<fs::path> taken(trash_requests_[0].begin(), trash_requests_[0].end());
  EXPECT_TRUE(taken.count(repo() / "objects" / "ab" / "notes"));
  EXPECT_FALSE(taken.count(object_file(second))) << "already removed by the deletion";
  auto first_files = drusk_.get_objects_by_commit(first);
  ASSERT_TRUE(first_files);
  for (const auto& [path, object] : *first_files) {
    EXPECT_FALSE(taken.count(object)) << path;
    EXPECT_TRUE(fs::exists(object));
  }
  EXPECT_TRUE(fs::exists(repo() / "objects" / "README"));
  EXPECT_TRUE(fs::exists(repo() / "objects" / "abc" / "def"));
  EXPECT_TRUE(fs::is_directory(repo() / "objects" / "ab")) << "folders stay";
  // the blob of only_second.txt, the second commit's root tree
  EXPECT_EQ(taken.size(), 3u);
}

TEST_F(GcTest, AReferenceToAMissingCommitMovesNothing) {
  write("a.txt", "a");
  commit("first");
  // 64 hex digits make a well-formed id, so the reference itself can be read and the failure comes
  // from the commit missing behind it.
  std::ofstream(repo() / "refs" / "heads" / "broken") << std::string(64, 'b');
  auto r = drusk_.garbage_collect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::CommitNotFound);
  EXPECT_TRUE(trash_requests_.empty());
}

TEST_F(GcTest, RefusedTrashIsFailedToCollectGarbage) {
  write("a.txt", "a");
  commit("first");
  // The Trash is called even with an empty list, so its refusal fails the collection here although
  // nothing is unreachable.
  trash::set_trash_for_testing(
      [](const std::vector<fs::path>&) { return trash::TrashResult(tl::unexpected(std::string("no"))); });
  auto r = drusk_.garbage_collect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::FailedToCollectGarbage);
}

// A reachable commit whose trees cannot be read: what it needs is unknown, so
// nothing at all may go to the Trash.
TEST_F(GcTest, AnUnreadableTreeOfAReachableCommitMovesNothing) {
  // Each round starts on an emptied work directory with a newly opened repository and a cleared
  // request list, so that the two kinds of damage are tested apart.
  for (bool damage_root : {true, false}) {
    SCOPED_TRACE(damage_root ? "root tree unparsable" : "sub tree missing");
    fs::remove_all(work());
    fs::create_directories(work());
    auto opened = Drusk::open_repository(work().string(), true);
    ASSERT_TRUE(opened);
    drusk_ = std::move(*opened);
    std::ofstream(repo() / "DRUSKINDEX") << "{\"entries\":[]}";
    trash_requests_.clear();

    write("a.txt", "a");
    write("only_first/x.txt", "needed by the first commit only");
    std::string first = commit("first");
    // The second commit no longer has this folder, so only the first commit's trees lead to x.txt.
    // A collection that merely skipped an unreadable tree would take that blob for garbage.
    fs::remove_all(work() / "only_first");
    commit("second");
    fs::create_directories(repo() / "objects" / "ab");
    std::ofstream(repo() / "objects" / "ab" / "notes") << "unreachable";

    const std::string root = drusk_.get_commit(first)->tree;
    std::string damaged = root;
    if (!damage_root) {
      auto listed = Tree::parse_object(object_file(root));
      ASSERT_TRUE(listed);
      // The first part of the parse result lists the sub trees: the root holds a.txt and
      // only_first, and just the folder counts here.
      ASSERT_EQ(listed->first.size(), 1u);
      damaged = *listed->first[0].hash;
    }
    fs::remove(object_file(damaged));
    if (damage_root) std::ofstream(object_file(damaged)) << "damaged\n";

    auto r = drusk_.garbage_collect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::FailedToCollectGarbage);
    EXPECT_TRUE(trash_requests_.empty());
    // Even a file that no commit needs has to stay, because the collection stops before it takes
    // anything.
    EXPECT_TRUE(fs::exists(repo() / "objects" / "ab" / "notes"));
  }
}

// A commit or an edit that broke off between moving a branch and writing
// DRUSKACTCMT can leave an active commit that no reference reaches: the work
// directory is at it, so its history stays.
TEST_F(GcTest, TheActiveCommitIsKeptLikeAReferencedOne) {
  write("a.txt", "a");
  commit("first");
  write("only_active.txt", "kept with the active commit");
  std::string active = commit("second");
  auto files = drusk_.get_objects_by_commit(active);
  ASSERT_TRUE(files);
  const std::string branch = read_file(repo() / "DRUSKHEAD");
  // The listing ends with the oldest commit, so back() is the first one.
  auto first = drusk_.reachable_commits()->back().hash;
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, branch, first));

  ASSERT_TRUE(drusk_.garbage_collect());
  ASSERT_EQ(trash_requests_.size(), 1u);
  EXPECT_TRUE(trash_requests_[0].empty());
  EXPECT_TRUE(fs::exists(object_file(active)));
  for (const auto& [path, object] : *files) EXPECT_TRUE(fs::exists(object)) << path;
  // With the branch back in place, switching away and returning proves that the kept objects can
  // still rebuild the work directory.
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, branch, active));
  EXPECT_TRUE(drusk_.switch_commit(first));
  EXPECT_TRUE(drusk_.switch_commit(active));
  EXPECT_EQ(read("only_active.txt"), "kept with the active commit");
}

// A reference file that cannot be read may name any commit: the listing skips
// it, but garbage collection must then take nothing.
TEST_F(GcTest, AReferenceThatCannotBeReadMovesNothing) {
  write("a.txt", "a");
  std::string first = commit("first");
  write("b.txt", "b");
  std::string second = commit("second");
  ASSERT_TRUE(drusk_.switch_commit(first));
  const std::string branch = read_file(repo() / "DRUSKHEAD");
  const fs::path heads = repo() / "refs" / "heads";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"not UTF-8", [&] { std::ofstream(heads / "bad") << second << "\xff"; }},
      {"a symbolic link", [&] { fs::create_symlink(heads / branch, heads / "bad"); }},
      {"a dangling symbolic link", [&] { fs::create_symlink(heads / "nowhere", heads / "bad"); }},
      {"outside the type folders", [&] {
         fs::create_directories(repo() / "refs" / "other");
         std::ofstream(repo() / "refs" / "other" / "bad") << second;
       }},
  };
  // From here on no readable reference leads to the second commit, and the active commit is the
  // first. If a case below were passed over in silence, the second commit's objects would go to
  // the Trash.
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, branch, first));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    trash_requests_.clear();
    auto r = drusk_.garbage_collect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::FailedToCollectGarbage);
    const fs::path named = std::string(c.name) == "outside the type folders" ? repo() / "refs/other/bad" : heads / "bad";
    EXPECT_NE(r.error().display().find(named.string()), std::string::npos) << r.error().display();
    EXPECT_TRUE(trash_requests_.empty());
    EXPECT_TRUE(fs::exists(object_file(second)));
    // Removing a symbolic link takes the link and not the branch file it points to. A path that
    // does not exist is no error, so both removals suit every case.
    fs::remove(heads / "bad");
    fs::remove_all(repo() / "refs" / "other");
  }
  // The temporary file of an interrupted reference write is no reference.
  std::ofstream(heads / ".bad.tmp-99-0") << "";
  // With the bad references gone the second commit is taken, which shows that only the failures
  // above had kept it.
  ASSERT_TRUE(drusk_.garbage_collect());
  EXPECT_FALSE(fs::exists(object_file(second))) << "nothing names it";
}

// A commit being recorded has written objects that no reference names yet:
// the collection must not run then.
TEST_F(GcTest, NeverRunsWhileACommitOrSwitchHoldsItsLock) {
  write("a.txt", "a");
  commit("first");
  for (const char* lock : {"COMMIT.lock", "SWITCH.lock"}) {
    SCOPED_TRACE(lock);
    // Each lock is tried alone, so either one must be enough to stop the collection.
    std::ofstream(repo() / lock) << "1";
    auto r = drusk_.garbage_collect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::LockfileAlreadyExists);
    EXPECT_TRUE(trash_requests_.empty());
    EXPECT_TRUE(fs::exists(repo() / lock)) << "someone else's lock stays";
    fs::remove(repo() / lock);
  }
  EXPECT_TRUE(drusk_.garbage_collect());
  EXPECT_FALSE(fs::exists(repo() / "COMMIT.lock"));
  EXPECT_FALSE(fs::exists(repo() / "SWITCH.lock"));
}

TEST(HomeTrash, MovesTheFileAndWritesItsInfoWithoutClobbering) {
  TempDir tmp;
  fs::path trash_dir = tmp.path() / "Trash";
  // Both rounds trash the same path, so the second has to find a free name: "cd ef" is taken and
  // it becomes "cd ef.1".
  for (int round = 0; round < 2; ++round) {
    auto file = tmp.write("objects/ab/cd ef", "content " + std::to_string(round));
    ASSERT_TRUE(trash::move_to_home_trash(file, trash_dir));
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(read_file(trash_dir / "files" / "cd ef"), "content 0");
  EXPECT_EQ(read_file(trash_dir / "files" / "cd ef.1"), "content 1");
  std::string info = read_file(trash_dir / "info" / "cd ef.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u);
  // The path is percent-encoded, with a space as %20 and the slashes left as they are. Its front
  // is the temporary folder, which varies, so just the end is checked.
  EXPECT_NE(info.find("/objects/ab/cd%20ef\n"), std::string::npos);
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
}

TEST(HomeTrash, AFailureLeavesTheFileWhereItWas) {
  TempDir tmp;
  auto file = tmp.write("keep.txt", "precious");
  // A plain file in this place keeps the trash folder from being created, and the source has to
  // survive that.
  std::ofstream(tmp.path() / "Trash") << "a file where the trash folder should be";
  EXPECT_FALSE(trash::move_to_home_trash(file, tmp.path() / "Trash"));
  EXPECT_EQ(read_file(file), "precious");
  EXPECT_FALSE(trash::move_to_home_trash(tmp.path() / "missing", tmp.path() / "T2"));
}

TEST(HomeTrash, FollowsXdgDataHomeThenHome) {
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", "/x/data");
  env.set("HOME", "/x/home");
  EXPECT_EQ(trash::home_trash_dir(), fs::path("/x/data/Trash"));
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(trash::home_trash_dir(), fs::path("/x/home/.local/share/Trash"));
}

// GIO refuses to trash on system mounts such as /dev/shm: the file must then
// reach the home Trash, never be deleted or left half moved.
TEST(SystemTrash, RefusedByGioFallsBackToTheHomeTrash) {
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  TempDir home;
  testing::ScopedEnv env;
  // Points the home Trash into a temporary folder, so the test leaves the user's own alone and can
  // look inside this one.
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/dev/shm/drusk-trash-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path shm = tmpl;
  fs::path file = shm / "object";
  std::ofstream(file) << "restorable";
  auto r = trash::move_to_trash({file});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_file(home.path() / "data" / "Trash" / "files" / "object"), "restorable");
  EXPECT_TRUE(fs::exists(home.path() / "data" / "Trash" / "info" / "object.trashinfo"));
  fs::remove_all(shm, ec);
}

}  // namespace
}  // namespace drusk
