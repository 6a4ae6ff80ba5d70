// The whole engine on one project folder: make it a repository, commit, list,
// compare, switch, re-word, delete, mark, cover, collect and export.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "ops_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class EngineE2ETest : public testing::OpsRepoTest {};

TEST_F(EngineE2ETest, AProjectFromFirstCommitToExport) {
  // commit
  write("plan.txt", "draft");
  write("art/logo.svg", "<svg/>");
  std::string first = commit("first draft");
  write("plan.txt", "final");
  write("art/cover.png", "png");
  std::string second = commit("final plan");

  // list
  auto listed = drusk_.reachable_commits();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);

  // compare: the second commit against the first
  auto diff = drusk_.diff_commits(second, first);
  ASSERT_TRUE(diff) << diff.error().debug();
  EXPECT_EQ(diff->at((work() / "plan.txt").string()).status, DiffStatus::Modified);
  EXPECT_EQ(diff->at((work() / "art/cover.png").string()).status, DiffStatus::Added);
  EXPECT_EQ(diff->at((work() / "art/logo.svg").string()).status, DiffStatus::Unchanged);

  // switch
  ASSERT_TRUE(drusk_.switch_commit(first));
  EXPECT_EQ(read("plan.txt"), "draft");
  EXPECT_FALSE(exists("art/cover.png"));
  auto need = drusk_.need_commit();
  ASSERT_TRUE(need);
  EXPECT_FALSE(need->first);

  // mark and cover
  ASSERT_TRUE(drusk_.mark_commit("yellow", second));
  auto picture = tmp_.write("cache/cover.png", "picture");
  ASSERT_TRUE(drusk_.set_commit_cover(second, picture.string()));

  // re-word: the mark and the cover follow the new id
  auto reworded = drusk_.edit_commit(second, "final plan, approved");
  ASSERT_TRUE(reworded) << reworded.error().debug();
  EXPECT_EQ(drusk_.get_commit_mark(*reworded)->name, "yellow");
  EXPECT_EQ(read_file(*drusk_.get_commit_cover(*reworded)), "picture");

  // export the re-worded commit
  fs::path out = tmp_.path() / "exports";
  fs::create_directories(out);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(drusk_.export_commit(*reworded, "plan", out.string(), nullptr, cancel));
  EXPECT_GT(fs::file_size(out / "plan.zip"), 0u);

  // delete it (the folder is at the first commit), then collect
  ASSERT_TRUE(drusk_.delete_commit(*reworded));
  listed = drusk_.reachable_commits();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].hash, first);
  EXPECT_FALSE(drusk_.get_commit_cover(*reworded));
  ASSERT_TRUE(drusk_.garbage_collect());

  // and the project goes on
  write("plan.txt", "second try");
  std::string third = commit("second try");
  auto third_commit = drusk_.get_commit(third);
  ASSERT_TRUE(third_commit);
  EXPECT_EQ(third_commit->parents, std::vector<std::string>{first});
  auto objects = drusk_.get_objects_by_commit(first);
  ASSERT_TRUE(objects);
  for (const auto& [path, object] : *objects) EXPECT_TRUE(fs::exists(object)) << path;
}

}  // namespace
}  // namespace drusk
