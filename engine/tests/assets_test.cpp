/*
 * Checks how a commit's cover picture is stored, looked up and refused. Setting a cover moves the
 * given file to assets/commits/<id>/cover.png in the repository folder, so the tests look at both
 * ends: the cover's content and whether the source file is gone. Refused ids must leave the source
 * where it was.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ops_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class CoverTest : public testing::OpsRepoTest {};

// No test here stores a commit with this id: a cover can be set without one.
constexpr char kId[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST_F(CoverTest, SetMovesThePictureIntoPlaceAndASecondOneReplacesIt) {
  EXPECT_FALSE(drusk_.get_commit_cover(kId));
  auto first = tmp_.write("cache/first.png", "PNG-1");
  ASSERT_TRUE(drusk_.set_commit_cover(kId, first.string()));
  fs::path cover = repo() / "assets" / "commits" / kId / "cover.png";
  EXPECT_EQ(read_file(cover), "PNG-1");
  EXPECT_FALSE(fs::exists(first));
  ASSERT_TRUE(drusk_.get_commit_cover(kId));
  EXPECT_EQ(*drusk_.get_commit_cover(kId), cover);

  auto second = tmp_.write("cache/second.png", "PNG-2");
  ASSERT_TRUE(drusk_.set_commit_cover(kId, second.string()));
  EXPECT_EQ(read_file(cover), "PNG-2");
  // Nothing but the cover is left in the folder (no temporary copy).
  EXPECT_EQ(std::distance(fs::directory_iterator(cover.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(CoverTest, MissingCacheFileIsAWrappedErrorAndLeavesTheEmptyFolder) {
  auto r = drusk_.set_commit_cover(kId, (tmp_.path() / "nope.png").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Wrapped);
  // The commit's folder is made before the picture is moved, so it remains after the failure.
  EXPECT_TRUE(fs::is_directory(repo() / "assets" / "commits" / kId));
  EXPECT_FALSE(drusk_.get_commit_cover(kId));
}

TEST_F(CoverTest, CommitIdsThatAreNotOneFileNameAreRefused) {
  auto picture = tmp_.write("cache/p.png", "PNG");
  // These would climb out of the commits folder, nest a folder inside it, or name the commits
  // folder itself.
  for (const char* id : {"..", "../../outside", "a/b", "", "."}) {
    SCOPED_TRACE(id);
    auto set = drusk_.set_commit_cover(id, picture.string());
    ASSERT_FALSE(set);
    EXPECT_TRUE(fs::exists(picture)) << "the picture is not taken";
    EXPECT_FALSE(drusk_.get_commit_cover(id));
    auto dir = drusk_.get_commit_assets_dir(id);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind(), ErrorKind::InvalidHashString);
  }
  EXPECT_FALSE(fs::exists(repo() / "assets" / "outside"));
  // From assets/commits, "../../outside" climbs two levels and would land here.
  EXPECT_FALSE(fs::exists(repo() / "outside"));
}

TEST(CoverPaths, JoinOnly) {
  EXPECT_EQ(Drusk::commit_assets_root_dir("/w"), fs::path("/w/.drusk/assets/commits"));
  EXPECT_EQ(*Drusk::get_commit_cover_path("/w", "c1"), fs::path("/w/.drusk/assets/commits/c1/cover.png"));
}

}  // namespace
}  // namespace drusk
