// References, head and active commit on real temporary repositories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "drusk_lib/mod.h"
#include "support/temp_dir.h"
#include "utils/file.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Two distinct 64-character ids. No test here stores an object under either, so a reference is
// written, listed and resolved without its commit having to exist.
const std::string kIdA(64, 'a');
const std::string kIdB(64, 'b');

class ReferenceTest : public ::testing::Test {
 protected:
  // Only .drusk/refs is made. The type folders, DRUSKHEAD and DRUSKACTCMT are absent until a test
  // or the engine writes them, and the tests of missing files rely on that.
  ReferenceTest() {
    drusk_.workdir = dir_.path();
    fs::create_directories(dir_.path() / ".drusk" / "refs");
  }
  // Writes a file under .drusk.
  fs::path put(const std::string& relative, std::string_view content) { return dir_.write(".drusk/" + relative, content); }
  std::string get(const std::string& relative) { return dir_.read(".drusk/" + relative); }
  bool exists(const std::string& relative) { return fs::exists(dir_.path() / ".drusk" / relative); }

  // Declared before drusk_, so it is built first and destroyed last: the handle's workdir points
  // into this folder.
  TempDir dir_;
  Drusk drusk_;
};

TEST_F(ReferenceTest, ReferenceFileTargetIsItsTrimmedFirstLine) {
  // The first line is cut out before it is trimmed. That is why a line feed followed by an id
  // gives an empty target: trimming first would have found the id. An empty target is still a
  // successful parse.
  struct Case {
    std::string content;
    std::string target;
  } cases[] = {
      {kIdA, kIdA},
      {kIdA + "\nsecond line\nthird", kIdA},
      {"  " + kIdA + "  ", kIdA},
      {"\t" + kIdA + "\r\n", kIdA},
      {"\xE3\x80\x80" + kIdA + "\xC2\xA0", kIdA},  // U+3000 and U+00A0 are white space too
      {"", ""},
      {"\n" + kIdA, ""},
  };
  // Every case rewrites the same file, so name and type must stay the same while the target
  // varies.
  for (const Case& c : cases) {
    const fs::path file = put("refs/heads/main", c.content);
    auto reference = parse_ref(file, dir_.path() / ".drusk" / "refs");
    ASSERT_TRUE(reference) << c.content;
    EXPECT_EQ(reference->target, c.target) << c.content;
    EXPECT_EQ(reference->name, "main");
    EXPECT_EQ(reference->ref_type, ReferenceType::LocalHead);
  }
}

TEST_F(ReferenceTest, ParseRefRejectsFilesOutsideTheTypeFolders) {
  const fs::path refs_dir = dir_.path() / ".drusk" / "refs";
  // The put calls run while the array is filled, so all four files exist before the first parse.
  // The last one has a heads folder in its path but does not lie under refs_dir.
  const fs::path cases[] = {
      put("refs/other/y", kIdA),
      put("refs/headsx/y", kIdA),  // folder names are compared whole
      put("refs/loose", kIdA),
      put("elsewhere/heads/y", kIdA),
  };
  for (const fs::path& file : cases) {
    auto reference = parse_ref(file, refs_dir);
    ASSERT_FALSE(reference) << file;
    EXPECT_EQ(reference.error().kind(), ErrorKind::FailedToParseReference) << file;
  }
  // The folder is a right one here and the content is not UTF-8. The error kind differs, so a
  // caller can tell a misplaced file from an unreadable one.
  auto unreadable = parse_ref(put("refs/heads/bad", "\xff\xfe"), refs_dir);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);
}

TEST_F(ReferenceTest, RefsListsEveryTypeAndSkipsWhatIsNoReference) {
  put("refs/heads/main", kIdA);
  put("refs/heads/feature/x", kIdB + "\n");
  put("refs/tags/v1", kIdA);
  put("refs/remotes/origin/main", kIdB);
  put("refs/other/y", kIdA);      // skipped with a warning
  put("refs/heads/bad", "\xff");  // not UTF-8: skipped with a warning
  put("refs/tags/\xff\xfe", kIdA);  // a name that is not UTF-8: skipped with a warning
  fs::create_symlink(dir_.path() / ".drusk" / "refs" / "heads" / "main",
                     dir_.path() / ".drusk" / "refs" / "heads" / "link");  // skipped silently
  // An empty folder gives no reference and no warning; the count of three below would otherwise be
  // off.
  fs::create_directories(dir_.path() / ".drusk" / "refs" / "heads" / "empty");

  // The logs go beside .drusk, not into it, so the listing cannot meet them.
  const fs::path log_dir = dir_.path() / "logs";
  ::setenv("DRUSK_LOG", "warn", 1);
  ::setenv("NO_COLOR", "1", 1);
  // Declared outside the block so that the result outlives the logger guard. The log files are
  // read only after the guard is gone.
  Result<std::vector<Reference>> refs;
  {
    auto guard = log::install_thread_logger(log_dir);
    refs = drusk_.refs();
  }
  ::unsetenv("DRUSK_LOG");
  ASSERT_TRUE(refs);
  // The comparison includes the order: heads, remotes, tags, and by name within heads. A name
  // keeps its subfolders, as in feature/x, but not the type folder.
  const std::vector<Reference> expected = {
      {"feature/x", kIdB, ReferenceType::LocalHead},
      {"main", kIdA, ReferenceType::LocalHead},
      {"origin/main", kIdB, ReferenceType::RemoteRef},
      {"v1", kIdA, ReferenceType::Tag},
  };
  EXPECT_EQ(*refs, expected);

  std::string logged;
  for (const auto& entry : fs::directory_iterator(log_dir)) logged += testing::read_file(entry.path());
  EXPECT_NE(logged.find("failed to parse ref: \"" + (dir_.path() / ".drusk/refs/other/y").string() + "\""),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("failed to parse ref: \"" + (dir_.path() / ".drusk/refs/heads/bad").string() + "\""),
            std::string::npos);
  size_t warnings = 0;
  // Each search starts one past the previous match, so every warning is counted once.
  for (size_t at = logged.find("failed to parse ref: "); at != std::string::npos;
       at = logged.find("failed to parse ref: ", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 3u);  // other/y, heads/bad and the tag whose name is not UTF-8
  EXPECT_EQ(logged.find("refs/heads/link"), std::string::npos);
}

// A process killed while replacing a reference leaves its temporary file (0
// bytes or a part of an id): it is no reference and names nothing.
TEST_F(ReferenceTest, TemporaryFilesOfAnInterruptedWriteAreNoReferences) {
  put("refs/heads/leaf-1700000000", kIdA);
  // The form is a dot, the reference's name, .tmp-, a number, a dash and a number. The second file
  // below has an intact, non-empty beginning of an id, so only its name can rule it out.
  put("refs/heads/.leaf-1700000000.tmp-4242-0", "");
  put("refs/tags/.v1.tmp-17-3", kIdB.substr(0, 10));
  put("refs/heads/.hidden", kIdB);  // not a temporary name: an ordinary reference
  // Leftover temporary files must not be reported as skipped either: a caller that refuses to go
  // on after a skipped entry would otherwise be stopped by an interrupted write.
  std::vector<SkippedReference> skipped;
  auto refs = list_references(drusk_, &skipped);
  ASSERT_TRUE(refs);
  const std::vector<Reference> expected = {
      {".hidden", kIdB, ReferenceType::LocalHead},
      {"leaf-1700000000", kIdA, ReferenceType::LocalHead},
  };
  EXPECT_EQ(*refs, expected);
  EXPECT_TRUE(skipped.empty());
  EXPECT_EQ(drusk_.refs().value(), expected);
}

TEST(TemporaryFileName, OnlyTheFormOfTheAtomicWrite) {
  for (const char* name : {".x.tmp-1-0", ".leaf-1700000000.tmp-4242-17", ".DRUSKACTCMT.tmp-9-9"})
    EXPECT_TRUE(is_temporary_file_name(name)) << name;
  // In order: no leading dot, no name before .tmp-, no second number, no first number, a letter as
  // the first number, a letter after the second, no suffix at all, and an ordinary reference name.
  for (const char* name : {"x.tmp-1-0", ".tmp-1-0", ".x.tmp-1-", ".x.tmp--0", ".x.tmp-a-0", ".x.tmp-1-0a", ".x", "leaf-1"})
    EXPECT_FALSE(is_temporary_file_name(name)) << name;
}

// What refs() passes over is reported to the callers that must not ignore it.
TEST_F(ReferenceTest, ListingReportsEverySkippedEntry) {
  put("refs/heads/main", kIdA);
  put("refs/heads/bad", "\xff");
  put("refs/other/y", kIdA);
  // The link points to a valid reference, so it is passed over for being a link and not for its
  // content. The log says nothing of it, but the skipped list must.
  fs::create_symlink(dir_.path() / ".drusk" / "refs" / "heads" / "main",
                     dir_.path() / ".drusk" / "refs" / "heads" / "link");
  std::vector<SkippedReference> skipped;
  auto refs = list_references(drusk_, &skipped);
  ASSERT_TRUE(refs);
  EXPECT_EQ(refs->size(), 1u);
  std::vector<std::string> names;
  // Paths are cut down to the part below .drusk, since the temporary folder's name varies. The
  // expected order is part of the check.
  for (const auto& s : skipped) names.push_back(s.path.lexically_relative(dir_.path() / ".drusk").string());
  EXPECT_EQ(names, (std::vector<std::string>{"refs/heads/bad", "refs/heads/link", "refs/other/y"}));
}

TEST_F(ReferenceTest, RepositoryWithoutRefsFolderListsNothing) {
  // The fixture made this folder, so it has to be removed again. A missing folder means an empty
  // list, not an error.
  fs::remove_all(dir_.path() / ".drusk" / "refs");
  auto refs = drusk_.refs();
  ASSERT_TRUE(refs);
  EXPECT_TRUE(refs->empty());
}

TEST_F(ReferenceTest, UpdateReferenceWritesTheBareIdAndCreatesTheTypeFolder) {
  // refs/heads does not exist yet, so this call has to create it. The next one replaces an
  // existing file, whose content must then be the new id alone.
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "leaf-1", kIdA));
  EXPECT_EQ(get("refs/heads/leaf-1"), kIdA);
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "leaf-1", kIdB));
  EXPECT_EQ(get("refs/heads/leaf-1"), kIdB);
  ASSERT_TRUE(drusk_.update_reference(ReferenceType::Tag, "v1", kIdA));
  EXPECT_EQ(get("refs/tags/v1"), kIdA);
  // Nothing but the reference files is left in the folders.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / ".drusk/refs/heads"), fs::directory_iterator()), 1);
}

TEST_F(ReferenceTest, UpdateReferenceFailuresLeaveEveryFileAsItWas) {
  put("refs/heads/main", kIdA);
  put("refs/remotes/origin/main", kIdA);
  // Every update tries to write kIdB while the existing files hold kIdA, so a stray write would
  // show. From refs/heads, ../remotes/origin/main leads to the remote reference and
  // ../../DRUSKHEAD to the head file. Only the type folder is created on demand, so feature/x
  // fails for lack of its subfolder.
  struct Case {
    ReferenceType type;
    std::string name;
    ErrorKind error;
  } cases[] = {
      {ReferenceType::RemoteRef, "origin/main", ErrorKind::PermissionDeniedToTouchRemoteRef},
      {ReferenceType::LocalHead, "feature/x", ErrorKind::FailedToUpdateReference},  // no folder feature
      {ReferenceType::LocalHead, "../remotes/origin/main", ErrorKind::FailedToUpdateReference},
      {ReferenceType::LocalHead, "../../DRUSKHEAD", ErrorKind::FailedToUpdateReference},
      {ReferenceType::LocalHead, "/tmp/x", ErrorKind::FailedToUpdateReference},
      {ReferenceType::LocalHead, "", ErrorKind::FailedToUpdateReference},
  };
  for (const Case& c : cases) {
    auto status = drusk_.update_reference(c.type, c.name, kIdB);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().kind(), c.error) << c.name;
  }
  EXPECT_EQ(get("refs/heads/main"), kIdA);
  EXPECT_EQ(get("refs/remotes/origin/main"), kIdA);
  EXPECT_FALSE(exists("DRUSKHEAD"));
  EXPECT_FALSE(exists("refs/heads/feature"));
}

TEST_F(ReferenceTest, DeleteReference) {
  put("refs/heads/main", kIdA);
  put("refs/tags/v1", kIdA);
  put("refs/remotes/origin/main", kIdA);
  put("DRUSKHEAD", "main");
  ASSERT_TRUE(drusk_.delete_reference({"main", kIdA, ReferenceType::LocalHead}));
  // The target is empty while the file holds kIdA: deletion goes by type and name and does not
  // compare targets.
  ASSERT_TRUE(drusk_.delete_reference({"v1", "", ReferenceType::Tag}));
  EXPECT_FALSE(exists("refs/heads/main"));
  EXPECT_FALSE(exists("refs/tags/v1"));
  EXPECT_EQ(get("DRUSKHEAD"), "main");  // the head is not touched

  // These run after the deletions above. Deleting main a second time is therefore an error, not a
  // silent success.
  struct Case {
    Reference reference;
    ErrorKind error;
  } cases[] = {
      {{"origin/main", kIdA, ReferenceType::RemoteRef}, ErrorKind::PermissionDeniedToTouchRemoteRef},
      {{"main", kIdA, ReferenceType::LocalHead}, ErrorKind::FailedToDeleteReference},  // already gone
      {{"../remotes/origin/main", kIdA, ReferenceType::LocalHead}, ErrorKind::FailedToDeleteReference},
  };
  for (const Case& c : cases) {
    auto status = drusk_.delete_reference(c.reference);
    ASSERT_FALSE(status) << c.reference.name;
    EXPECT_EQ(status.error().kind(), c.error) << c.reference.name;
  }
  EXPECT_EQ(get("refs/remotes/origin/main"), kIdA);
}

TEST_F(ReferenceTest, HeadIsReadTrimmedAndWrittenBare) {
  auto missing = drusk_.get_head();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::HeadNotFound);
  EXPECT_EQ(missing.error().display(), "head not found");

  ASSERT_TRUE(drusk_.set_head("leaf-17"));
  EXPECT_EQ(get("DRUSKHEAD"), "leaf-17");
  put("DRUSKHEAD", "  main \nrest");
  EXPECT_EQ(drusk_.get_head().value(), "main");
  // An empty head file is read as an empty name; only a missing or unreadable one is HeadNotFound.
  put("DRUSKHEAD", "");
  EXPECT_EQ(drusk_.get_head().value(), "");

  // The second value starts with valid letters and ends in a UTF-8 lead byte without its
  // continuation. The readable part must not be returned as a name.
  for (std::string_view damaged : {"\xff\xfe", "ma\xc3"}) {
    put("DRUSKHEAD", damaged);
    auto head = drusk_.get_head();
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind(), ErrorKind::HeadNotFound);
  }
  fs::remove(dir_.path() / ".drusk" / "DRUSKHEAD");
  // A folder in the file's place makes both reading and writing fail, each with its own error
  // kind.
  fs::create_directory(dir_.path() / ".drusk" / "DRUSKHEAD");
  EXPECT_EQ(drusk_.get_head().error().kind(), ErrorKind::HeadNotFound);
  EXPECT_EQ(drusk_.set_head("main").error().kind(), ErrorKind::FailedToSetHead);
}

TEST_F(ReferenceTest, HeadCommitIsTheTargetOfTheFirstReferenceOfThatName) {
  // Reading the head does not check that its reference exists. Only resolving it to a commit
  // fails, and is_detached answers true instead of passing on an error.
  put("DRUSKHEAD", "nowhere");
  EXPECT_TRUE(drusk_.get_head());
  EXPECT_EQ(drusk_.get_head_commit().error().kind(), ErrorKind::FailedToGetActiveCommit);
  EXPECT_TRUE(drusk_.is_detached());

  // A branch and a tag of one name: the listing order decides (heads before tags).
  put("refs/tags/main", kIdB);
  // Written after the tag, so the order of creation cannot be what makes the branch win.
  put("refs/heads/main", kIdA);
  put("DRUSKHEAD", "main");
  EXPECT_EQ(drusk_.get_head_commit().value(), kIdA);
  put("DRUSKHEAD", "v");
  put("refs/tags/v", kIdB);
  EXPECT_EQ(drusk_.get_head_commit().value(), kIdB);
}

TEST_F(ReferenceTest, ActiveCommitComesFromTheHeadOnlyWhileTheFileIsMissing) {
  // With neither file present, the error is that of the missing head, and the failed lookup must
  // not leave a DRUSKACTCMT behind.
  auto none = drusk_.get_active_commit();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::HeadNotFound);
  EXPECT_FALSE(exists("DRUSKACTCMT"));

  put("refs/heads/main", kIdA + "\n");
  put("DRUSKHEAD", "main");
  EXPECT_EQ(drusk_.get_active_commit().value(), kIdA);
  EXPECT_EQ(get("DRUSKACTCMT"), kIdA);  // created with exactly the id, no line feed

  put("refs/heads/main", kIdB);  // the file, once there, wins over the head
  EXPECT_EQ(drusk_.get_active_commit().value(), kIdA);

  ASSERT_TRUE(drusk_.save_active_commit(kIdB));
  EXPECT_EQ(get("DRUSKACTCMT"), kIdB);
  // An empty file still counts as present: the answer is an empty id, with no fallback to the
  // head.
  put("DRUSKACTCMT", "");
  EXPECT_EQ(drusk_.get_active_commit().value(), "");
  put("DRUSKACTCMT", " " + kIdA + "\r\n");
  EXPECT_EQ(drusk_.get_active_commit().value(), kIdA);
}

TEST_F(ReferenceTest, DamagedActiveCommitFileIsAnErrorAndStaysAsItWas) {
  put("refs/heads/main", kIdA);
  put("DRUSKHEAD", "main");
  // Head and branch are valid and would give kIdA, so an error here proves that a damaged file is
  // not replaced by the head's answer.
  put("DRUSKACTCMT", "\xff" + kIdA);
  auto active = drusk_.get_active_commit();
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error().kind(), ErrorKind::ActiveCommitNotFound);
  EXPECT_EQ(get("DRUSKACTCMT"), "\xff" + kIdA);
  EXPECT_TRUE(drusk_.is_detached());

  fs::remove(dir_.path() / ".drusk" / "DRUSKACTCMT");
  fs::create_directory(dir_.path() / ".drusk" / "DRUSKACTCMT");
  EXPECT_EQ(drusk_.get_active_commit().error().kind(), ErrorKind::ActiveCommitNotFound);
  // Saving reports the plain Io kind where reading reports ActiveCommitNotFound.
  EXPECT_EQ(drusk_.save_active_commit(kIdA).error().kind(), ErrorKind::Io);
}

TEST_F(ReferenceTest, DetachedUnlessHeadTargetAndActiveCommitAgree) {
  EXPECT_TRUE(drusk_.is_detached());  // a repository without commits
  put("refs/heads/main", kIdA);
  put("DRUSKHEAD", "main");
  EXPECT_FALSE(drusk_.is_detached());  // creates DRUSKACTCMT from the head
  // The branch still holds kIdA, so moving the active commit alone detaches; saving kIdA again
  // brings both into agreement.
  ASSERT_TRUE(drusk_.save_active_commit(kIdB));
  EXPECT_TRUE(drusk_.is_detached());
  ASSERT_TRUE(drusk_.save_active_commit(kIdA));
  EXPECT_FALSE(drusk_.is_detached());
}

TEST(ReferenceJson, KeysAreSortedAndTheTypeIsItsName) {
  // The JSON library keeps object keys sorted, so ref_type comes before target. The debug text
  // below keeps name, target, ref_type instead and leaves the type unquoted.
  nlohmann::json json = Reference{"feature/x", kIdA, ReferenceType::Tag};
  EXPECT_EQ(json.dump(), R"({"name":"feature/x","ref_type":"Tag","target":")" + kIdA + "\"}");
  EXPECT_EQ(debug_text(Reference{"m", "t", ReferenceType::RemoteRef}),
            R"(Reference { name: "m", target: "t", ref_type: RemoteRef })");
}

}  // namespace
}  // namespace drusk
