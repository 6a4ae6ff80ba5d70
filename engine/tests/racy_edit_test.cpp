// An edit that keeps a file's size and lands in the same second as the commit
// that recorded the file must still be seen.
#include <gtest/gtest.h>

#include <fstream>

#include "ops_fixture.h"

namespace drusk {
namespace {

class RacyEditTest : public testing::OpsRepoTest {
 protected:
  // Writes without moving the time: the file gets the file system's own stamp.
  void overwrite(const std::string& relative, const std::string& content) {
    std::ofstream(work() / relative, std::ios::binary | std::ios::trunc) << content;
  }
};

TEST_F(RacyEditTest, SameSizeEditRightAfterACommitIsAChange) {
  overwrite("f.txt", "X0001");
  auto first = drusk_.commit("one", "me");
  ASSERT_TRUE(first) << first.error().debug();
  overwrite("f.txt", "Y0001");  // same size, very likely the same second

  auto status = drusk_.need_commit();
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_TRUE(status->first);
  auto second = drusk_.commit("two", "me");
  ASSERT_TRUE(second) << "the edit was taken for unchanged: " << second.error().display();

  // Away and back: the last content is what the folder holds.
  ASSERT_TRUE(drusk_.switch_commit(*first));
  ASSERT_EQ(read("f.txt"), "X0001");
  ASSERT_TRUE(drusk_.switch_commit(*second));
  EXPECT_EQ(read("f.txt"), "Y0001");
}

TEST_F(RacyEditTest, UntouchedFilesStayReusedAfterTheSecondPasses) {
  overwrite("f.txt", "X0001");
  ASSERT_TRUE(drusk_.commit("one", "me"));
  auto status = drusk_.need_commit();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->first);
  EXPECT_TRUE(status->second.empty());
}

}  // namespace
}  // namespace drusk
