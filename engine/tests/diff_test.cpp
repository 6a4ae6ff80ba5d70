// Comparing object maps and commits.
#include <gtest/gtest.h>

#include <filesystem>

#include "tree_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TreeRepoTest;

// The status is read from the left side of a.diff(b): a key only in a is Added, a key only in b is
// Deleted. Where both sides have the key, the optional ids are compared, so an id against no id is
// Modified and two missing ids are Unchanged.
TEST(DiffTest, StatusRules) {
  ObjectMap a, b;
  const std::string x(64, 'a'), y(64, 'b');
  a.blobs = {{"same", {"same", x}}, {"changed", {"changed", x}}, {"one_id", {"one_id", x}},
             {"no_ids", {"no_ids", std::nullopt}}, {"only_a", {"only_a", x}}, {"dir_or_file", {"dir_or_file", x}}};
  b.blobs = {{"same", {"same", x}}, {"changed", {"changed", y}}, {"one_id", {"one_id", std::nullopt}},
             {"no_ids", {"no_ids", std::nullopt}}, {"only_b", {"only_b", y}}};
  a.trees = {{"root", {"root", std::nullopt}}};
  // The key dir_or_file is a blob in a and a tree here. On its own the tree comparison would give
  // Deleted, as only b has that tree, while the blob comparison gives Added; files and folders
  // share one result map, so a single status must win.
  b.trees = {{"root", {"root", x}}, {"dir_or_file", {"dir_or_file", y}}};
  StatusMap expected{{"same", DiffStatus::Unchanged},  {"changed", DiffStatus::Modified},
                     {"one_id", DiffStatus::Modified}, {"no_ids", DiffStatus::Unchanged},
                     {"only_a", DiffStatus::Added},    {"only_b", DiffStatus::Deleted},
                     {"root", DiffStatus::Modified},   {"dir_or_file", DiffStatus::Added}};
  EXPECT_EQ(a.diff(b), expected);
  EXPECT_EQ(b.diff(a).at("dir_or_file"), DiffStatus::Deleted);  // the file comparison has the last word
}

class CommitDiffTest : public TreeRepoTest {
 protected:
  // Standard output is captured while the commits are compared, and the capture ends before the
  // check so that a failure message still reaches the test's output. A failed comparison yields an
  // empty map.
  DetailedMap diff(const std::string& s, const std::string& t) {
    ::testing::internal::CaptureStdout();
    auto result = drusk_.diff_commits(s, t);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << result.error().debug();
    return result ? *result : DetailedMap();
  }
};

TEST_F(CommitDiffTest, SidesCarryTheirObjectMetadata) {
  write("keep.txt", "k");
  write("x.log", "ignored");
  const std::string first = record();
  write("x.txt", "new file");
  write("x.log", "changed but ignored");
  const std::string second = record();

  // The newer commit is on the left, so a file it introduced counts as Added and only the first
  // side is filled in.
  DetailedMap forward = diff(second, first);
  const DiffDetail& added = forward.at(key("x.txt"));
  EXPECT_EQ(added.status, DiffStatus::Added);
  ASSERT_TRUE(added.first);
  EXPECT_FALSE(added.second);
  EXPECT_FALSE(added.first->is_dir);
  EXPECT_EQ(added.first->size, 8u);
  EXPECT_EQ(forward.at(key("keep.txt")).status, DiffStatus::Unchanged);
  // The root's tree text gained a line for x.txt, so its id changed although keep.txt did not.
  EXPECT_EQ(forward.at(work().string()).status, DiffStatus::Modified);
  // Ignored files are never hashed, so they have no line in the commits' trees.
  EXPECT_FALSE(forward.count(key("x.log")));

  DetailedMap backward = diff(first, second);
  const DiffDetail& deleted = backward.at(key("x.txt"));
  EXPECT_EQ(deleted.status, DiffStatus::Deleted);
  EXPECT_FALSE(deleted.first);
  ASSERT_TRUE(deleted.second);
  // The object path must be the one the commit's own object listing gives for the same key.
  EXPECT_EQ(deleted.second->object_path, drusk_.get_objects_by_commit(second)->at(key("x.txt")));

  // The root tree holds two blob lines in the second commit: its size is the text's length.
  const DiffDetail& root = backward.at(work().string());
  ASSERT_TRUE(root.first && root.second);
  EXPECT_TRUE(root.second->is_dir);
  // "blob " + id + " keep.txt" and a line feed, since x.log has no id.
  EXPECT_EQ(root.first->size, 5u + 64 + 1 + 8 + 1);
}

TEST_F(CommitDiffTest, JsonForms) {
  // The second argument is in nanoseconds: 123000000 appears as .123 in the text.
  DiffMeta meta{"/o/ab/cd", true, 12, *DateTime::from_parts(1700000000, 123000000)};
  // The keys come out in alphabetical order because nlohmann::json sorts object keys by default.
  EXPECT_EQ(nlohmann::json(meta).dump(),
            "{\"is_dir\":true,\"mtime\":\"2023-11-14T22:13:20.123Z\",\"object_path\":\"/o/ab/cd\",\"size\":12}");
  // A detail is an array of status name, first side and second side, with null holding the place
  // of an absent side.
  EXPECT_EQ(nlohmann::json(DiffDetail{DiffStatus::Deleted, std::nullopt, meta}).dump(),
            "[\"Deleted\",null," + nlohmann::json(meta).dump() + "]");
}

TEST_F(CommitDiffTest, UnknownCommitIsAnError) {
  // Both ids have the full 64 characters, so their length is not what makes the call fail.
  auto result = drusk_.diff_commits(std::string(64, 'a'), std::string(64, 'b'));
  ASSERT_FALSE(result);
}

}  // namespace
}  // namespace drusk
