/*
 * Exercises rewording and deleting commits that have others built on top of them. Each test builds
 * a small history, calls edit_commit or delete_commit, then compares what the calls report with
 * the files on disk: the references, DRUSKHEAD, DRUSKACTCMT and the object files. Since a commit's
 * id depends on its parents, changing one commit gives its descendants new ids, and references,
 * marks, covers and the active commit must follow. The refusal tests check the opposite: after an
 * error the old ids, objects and references are still in place.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ops_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class RebaseTest : public testing::OpsRepoTest {
 protected:
  // a <- b <- c on one branch, the work directory at c.
  void make_chain() {
    write("f.txt", "a");
    a_ = commit("a");
    write("f.txt", "b");
    b_ = commit("b");
    write("f.txt", "c");
    c_ = commit("c");
    // DRUSKHEAD holds the bare branch name, so it can be appended to "heads/" to find the branch
    // file.
    branch_ = read_file(repo() / "DRUSKHEAD");
  }
  // A failed lookup is recorded as a test failure and an empty Commit is returned, so the caller's
  // comparisons still run without dereferencing an error.
  Commit get(const std::string& id) {
    auto c = drusk_.get_commit(id);
    EXPECT_TRUE(c) << c.error().debug();
    return c ? *c : Commit{};
  }
  // Takes the path below refs, such as "heads/NAME" or "tags/v1", and reads the file itself, so
  // the check does not depend on the library's own view of its references.
  std::string target_of(const std::string& kind_and_name) const {
    return read_file(repo() / "refs" / kind_and_name);
  }
  // The cover is plain text under a .png name, which lets a test recognise it later by its
  // content. A failing ASSERT here only leaves this helper; the calling test goes on.
  void set_cover(const std::string& id, const std::string& content) {
    auto pic = tmp_.write("cache/" + id + ".png", content);
    ASSERT_TRUE(drusk_.set_commit_cover(id, pic.string()));
  }

  std::string a_, b_, c_, branch_;
};

TEST_F(RebaseTest, EditWithTheSameMessageWritesNothing) {
  make_chain();
  auto r = drusk_.edit_commit(b_, "b");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, b_);
  EXPECT_EQ(target_of("heads/" + branch_), c_);
}

TEST_F(RebaseTest, EditInTheMiddleRewritesDescendantsAndMovesEverything) {
  make_chain();
  ASSERT_TRUE(drusk_.mark_commit("green", c_));
  set_cover(c_, "cover of c");
  set_cover(b_, "cover of b");
  // Read before the edit, because the object of c_ is removed by it.
  Commit old_c = get(c_);

  auto edited = drusk_.edit_commit(b_, "b, re-worded");
  ASSERT_TRUE(edited) << edited.error().debug();
  std::string new_b = *edited;
  EXPECT_NE(new_b, b_);
  // edit_commit returns only the new id of the edited commit; the new id of its descendant has to
  // be found through the branch.
  std::string new_c = target_of("heads/" + branch_);
  EXPECT_NE(new_c, c_);
  Commit nc = get(new_c);
  // Only the parent differs in the re-created child. Tree, time, author and message must be
  // carried over, so the edit must not stamp descendants with the current time.
  EXPECT_EQ(nc.parents, std::vector<std::string>{new_b});
  EXPECT_EQ(nc.tree, old_c.tree);
  EXPECT_EQ(nc.time, old_c.time);
  EXPECT_EQ(nc.author, old_c.author);
  EXPECT_EQ(nc.message, old_c.message);
  EXPECT_EQ(get(new_b).message, "b, re-worded");
  EXPECT_EQ(get(new_b).parents, std::vector<std::string>{a_});

  EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), new_c);
  EXPECT_FALSE(fs::exists(object_file(b_)));
  EXPECT_FALSE(fs::exists(object_file(c_)));
  ASSERT_TRUE(drusk_.get_commit_mark(new_c));
  EXPECT_EQ(drusk_.get_commit_mark(new_c)->name, "green");
  EXPECT_FALSE(drusk_.get_commit_mark(c_));
  EXPECT_EQ(read_file(*drusk_.get_commit_cover(new_c)), "cover of c");
  EXPECT_EQ(read_file(*drusk_.get_commit_cover(new_b)), "cover of b");
  EXPECT_FALSE(drusk_.get_commit_cover(c_));
  auto all = drusk_.reachable_commits();
  ASSERT_TRUE(all);
  // a_, new_b and new_c: the replaced commits must not be listed beside their successors.
  EXPECT_EQ(all->size(), 3u);
}

// While the active commit is re-created a branch of its own holds the new id
// (so a kill never leaves an active commit no reference reaches); it goes
// once every reference has moved.
TEST_F(RebaseTest, EditAndDeleteLeaveExactlyTheReferencesTheyMove) {
  make_chain();
  auto names = [this] {
    std::vector<std::string> out;
    auto references = drusk_.refs();
    EXPECT_TRUE(references);
    // EXPECT_TRUE does not stop the lambda, and ASSERT cannot be used where a value is returned,
    // so the dereference needs its own guard.
    if (references)
      for (const auto& r : *references) out.push_back(r.name);
    return out;
  };
  const auto before = names();
  // Editing the root re-creates the whole chain, the active commit included.
  auto edited = drusk_.edit_commit(a_, "a, re-worded");
  ASSERT_TRUE(edited) << edited.error().debug();
  EXPECT_EQ(names(), before);
  const std::string new_c = target_of("heads/" + branch_);
  EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), new_c);
  auto listed = drusk_.reachable_commits();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  // b_ and c_ are stale after the edit, so the id comes from the fresh list. It must not be the
  // active commit, whose deletion is refused.
  ASSERT_TRUE(drusk_.delete_commit(listed->at(1).hash));
  EXPECT_EQ(names(), before);
  EXPECT_EQ(drusk_.reachable_commits()->size(), 2u);
}

TEST_F(RebaseTest, EditKeepsATagATagOnTheNewCommit) {
  make_chain();
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::Tag, "v1", b_));
  auto edited = drusk_.edit_commit(b_, "tagged");
  ASSERT_TRUE(edited);
  EXPECT_EQ(target_of("tags/v1"), *edited);
  EXPECT_FALSE(fs::exists(repo() / "refs" / "heads" / "v1"));
  EXPECT_TRUE(drusk_.reachable_commits()) << "no reference names a removed commit";
}

TEST_F(RebaseTest, EditRefusesARemoteReferenceBeforeWritingAnything) {
  make_chain();
  fs::create_directories(repo() / "refs" / "remotes" / "origin");
  // c_ descends from b_, so editing b_ would have to move this remote reference too.
  std::ofstream(repo() / "refs" / "remotes" / "origin" / "main") << c_;
  auto r = drusk_.edit_commit(b_, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::PermissionDeniedToTouchRemoteRef);
  EXPECT_TRUE(fs::exists(object_file(b_)));
  EXPECT_EQ(target_of("heads/" + branch_), c_);
}

// A stored message that is not UTF-8 would make the commit unreadable for every
// later command: the edit is refused before anything is written.
TEST_F(RebaseTest, EditRefusesAMessageThatIsNotUtf8BeforeWritingAnything) {
  make_chain();
  // The byte 0xff occurs in no UTF-8 text. The space after it also ends the hex escape, which
  // would otherwise swallow a following hex digit.
  auto r = drusk_.edit_commit(b_, "bad \xff message");
  ASSERT_FALSE(r);
  // The last part is glibc's text for EILSEQ, so this comparison depends on the C library.
  EXPECT_EQ(r.error().display(), "io error commit message: Invalid or incomplete multibyte or wide character");
  EXPECT_EQ(target_of("heads/" + branch_), c_);
  auto log = drusk_.reachable_commits();
  ASSERT_TRUE(log) << log.error().debug();
  EXPECT_EQ(log->size(), 3u);
  EXPECT_EQ(get(b_).message, "b");
}

// Its text is the same byte for byte, so is its id: the commit keeps object,
// mark and cover, and nothing below it changes.
TEST_F(RebaseTest, ReCreatedCommitWithAnUnchangedIdKeepsObjectMarkAndCover) {
  write("f.txt", "1");
  std::string first = commit("fix\n");  // read back as "fix"
  write("f.txt", "2");
  std::string child = commit("child");
  ASSERT_TRUE(drusk_.mark_commit("red", first));
  set_cover(first, "cover");
  ASSERT_TRUE(drusk_.mark_commit("yellow", child));

  // The message reads back as "fix", so "fix\n" looks like a change, yet the re-created commit
  // hashes to the old id. Removing the "old" object, mark or cover afterwards would destroy the
  // current ones.
  auto r = drusk_.edit_commit(first, "fix\n");
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, first);
  EXPECT_TRUE(fs::exists(object_file(first)));
  EXPECT_TRUE(fs::exists(object_file(child)));
  ASSERT_TRUE(drusk_.get_commit_mark(first));
  EXPECT_EQ(drusk_.get_commit_mark(first)->name, "red");
  ASSERT_TRUE(drusk_.get_commit_mark(child));
  EXPECT_EQ(drusk_.get_commit_cover(first).has_value(), true);
  EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), child);
  EXPECT_TRUE(drusk_.reachable_commits());
}

TEST_F(RebaseTest, DeleteALeafPutsABranchOnItsParent) {
  make_chain();
  // Moves off c_, since the active commit cannot be deleted; c_ is then a leaf held only by its
  // branch.
  ASSERT_TRUE(drusk_.switch_commit(b_));
  ASSERT_TRUE(drusk_.mark_commit("red", c_));
  set_cover(c_, "cover");
  ASSERT_TRUE(drusk_.delete_commit(c_));
  std::string head = read_file(repo() / "DRUSKHEAD");
  EXPECT_EQ(head.rfind("leaf-", 0), 0u);
  EXPECT_EQ(head.substr(head.size() - 2), "-0");
  EXPECT_EQ(target_of("heads/" + head), b_);
  EXPECT_FALSE(fs::exists(repo() / "refs" / "heads" / branch_)) << "the branch on the deleted commit goes";
  EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), b_);
  EXPECT_FALSE(fs::exists(object_file(c_)));
  EXPECT_FALSE(drusk_.get_commit_mark(c_));
  EXPECT_FALSE(fs::exists(repo() / "assets" / "commits" / c_));
  ASSERT_EQ(trash_requests_.size(), 1u) << "garbage collection ran";
  EXPECT_FALSE(drusk_.is_detached());
}

TEST_F(RebaseTest, DeleteInTheMiddleReattachesTheChildren) {
  make_chain();
  // The active commit c_ is a descendant here, not the target, so the deletion is allowed and c_
  // is re-created on a_.
  ASSERT_TRUE(drusk_.delete_commit(b_));
  std::string new_c = target_of("heads/" + branch_);
  EXPECT_NE(new_c, c_);
  EXPECT_EQ(get(new_c).parents, std::vector<std::string>{a_});
  EXPECT_EQ(read_file(repo() / "DRUSKACTCMT"), new_c);
  EXPECT_FALSE(fs::exists(object_file(b_)));
  auto all = drusk_.reachable_commits();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(RebaseTest, DeletingTheActiveCommitIsRefused) {
  make_chain();
  auto r = drusk_.delete_commit(c_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InsufficientPermissions);
  EXPECT_EQ(r.error().display(), "insufficient permissions to access the active commit " + c_ +
                                     ": switch to another commit before deleting it");
  EXPECT_TRUE(fs::exists(object_file(c_)));
  EXPECT_EQ(target_of("heads/" + branch_), c_);
}

TEST_F(RebaseTest, ChildWithTwoParentsStopsTheDeletionBeforeAnyChange) {
  make_chain();
  // Parents b_ and a_ make the merge a direct child of a_, the commit to be deleted. The reference
  // added below makes it reachable.
  auto merge =
      Commit::hash_object(get(c_).tree, {b_, a_}, DateTime::now(), "x", "merge", repo() / "objects", true);
  ASSERT_TRUE(merge);
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "merged", merge->hash));
  ASSERT_TRUE(drusk_.switch_commit(c_));
  auto r = drusk_.delete_commit(a_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::CommitHasMultipleParents);
  EXPECT_TRUE(fs::exists(object_file(a_)));
  EXPECT_TRUE(fs::exists(object_file(b_)));
  EXPECT_EQ(target_of("heads/" + branch_), c_);
}

// A descendant further down with two parents: re-creating it would drop the
// parent the rebase does not touch, so nothing is done.
TEST_F(RebaseTest, DescendantWithTwoParentsStopsEditAndDeleteBeforeAnyChange) {
  make_chain();
  // Here the merge is a grandchild of b_: its direct child c_ has one parent, so looking at direct
  // children alone would miss it.
  auto merge =
      Commit::hash_object(get(c_).tree, {c_, a_}, DateTime::now(), "x", "merge", repo() / "objects", true);
  ASSERT_TRUE(merge);
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "merged", merge->hash));
  // Counting files also catches a stray new object that no reference names, which the checks by id
  // would not notice.
  auto count_objects = [this] {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(repo() / "objects")) n += e.is_regular_file();
    return n;
  };
  const size_t objects_before = count_objects();
  auto deleted = drusk_.delete_commit(b_);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), ErrorKind::CommitHasMultipleParents);
  EXPECT_EQ(deleted.error().text(), merge->hash);
  auto edited = drusk_.edit_commit(b_, "new words");
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().kind(), ErrorKind::CommitHasMultipleParents);
  for (const auto& id : {a_, b_, c_, merge->hash}) EXPECT_TRUE(fs::exists(object_file(id)));
  EXPECT_EQ(target_of("heads/" + branch_), c_);
  EXPECT_EQ(count_objects(), objects_before) << "no new commit was written";
}

TEST_F(RebaseTest, UnknownCommitsAndHeldLocksAreErrors) {
  make_chain();
  // Has the length of a real id but names no stored commit.
  std::string nowhere(64, 'e');
  EXPECT_EQ(drusk_.delete_commit(nowhere).error().kind(), ErrorKind::CommitNotFound);
  EXPECT_EQ(drusk_.edit_commit(nowhere, "m").error().kind(), ErrorKind::CommitNotFound);
  // Either lock alone must block both operations, so each is removed before the next round.
  for (const char* lock : {"COMMIT.lock", "SWITCH.lock"}) {
    SCOPED_TRACE(lock);
    std::ofstream(repo() / lock) << "1";
    EXPECT_EQ(drusk_.edit_commit(b_, "m").error().kind(), ErrorKind::LockfileAlreadyExists);
    EXPECT_EQ(drusk_.delete_commit(a_).error().kind(), ErrorKind::LockfileAlreadyExists);
    fs::remove(repo() / lock);
  }
  EXPECT_TRUE(fs::exists(object_file(b_)));
}

TEST_F(RebaseTest, FailedGarbageCollectionDoesNotFailTheDeletion) {
  make_chain();
  ASSERT_TRUE(drusk_.switch_commit(b_));
  // Makes each trash request fail; the deletion must still report success, with the object of c_
  // gone.
  trash::set_trash_for_testing([](const std::vector<fs::path>&) {
    return trash::TrashResult(tl::unexpected(std::string("refused")));
  });
  EXPECT_TRUE(drusk_.delete_commit(c_));
  EXPECT_FALSE(fs::exists(object_file(c_)));
}

}  // namespace
}  // namespace drusk
