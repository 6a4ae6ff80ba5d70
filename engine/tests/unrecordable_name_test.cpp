// Names a tree text cannot hold are refused before anything is written, so no
// commit exists that could never be read back.
#include <gtest/gtest.h>

#include <fstream>

#include "ops_fixture.h"

namespace drusk {
namespace {

class UnrecordableNameTest : public testing::OpsRepoTest {};

TEST_F(UnrecordableNameTest, StatusAndCommitRefuseAndLeaveTheRepositoryUsable) {
  write("normal.txt", "7");
  auto first = drusk_.commit("one", "me");
  ASSERT_TRUE(first) << first.error().debug();
  struct Case {
    const char* name;
    const char* shown;  // how the error's display names the path
  } cases[] = {
      {"line\nbreak.txt", "line\\nbreak.txt\""},
      {"ends-with-cr\r", "ends-with-cr\\r\""},
      {"dir\nname/inside.txt", "dir\\nname\""},
      {"not-utf8-\xff.txt", "not-utf8-\xef\xbf\xbd.txt\""},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(name)));
    auto path = write(name, "1");
    auto status = drusk_.need_commit();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), ErrorKind::InvalidTreePath);
    EXPECT_NE(status.error().display().find(shown), std::string::npos) << status.error().display();
    auto commit = drusk_.commit("two", "me");
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().kind(), ErrorKind::InvalidTreePath);
    std::filesystem::remove_all(work() / std::string(name).substr(0, std::string(name).find('/')));
  }
  // Nothing half-recorded: the history still reads and the next commit works.
  auto log = drusk_.reachable_commits();
  ASSERT_TRUE(log) << log.error().debug();
  EXPECT_EQ(log->size(), 1u);
  write("later.txt", "8");
  EXPECT_TRUE(drusk_.commit("three", "me"));
}

}  // namespace
}  // namespace drusk
