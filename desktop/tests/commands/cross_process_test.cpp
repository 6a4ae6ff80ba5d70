// Two processes on one registry (the desktop program, the headless driver,
// the bridge server): the first set of tags and concurrent rewrites of
// records and tags are never lost. Each case forks real processes that start
// together.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/app_data/app_data.h"
#include "commands/vcs/projects.h"
#include "commands/vcs/tags.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace velmorant::testing {
namespace {

using json = nlohmann::json;

// Runs each body in its own process, all released at the same moment; true
// when every process ended with status 0.
bool run_together(const std::vector<std::function<bool()>>& bodies) {
  // The pipe serves as a starting gate. Nothing is ever written to it, so a read can only end when
  // the last write end is closed.
  int go[2];
  if (::pipe(go) != 0) return false;
  std::vector<pid_t> children;
  for (const auto& body : bodies) {
    pid_t pid = ::fork();
    // The child must drop its inherited write end, or its own copy would keep the pipe open and
    // its read would never end. It leaves through _exit, so it neither returns into the test nor
    // runs destructors such as the one of the shared temp folder.
    if (pid == 0) {
      ::close(go[1]);
      char c;
      // A negative result means an interrupted read and is retried; 0 is end of file, the release.
      while (::read(go[0], &c, 1) < 0) {
      }
      ::_exit(body() ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // end of file releases every child at once
  // A failed child does not stop the loop, so the remaining children are still waited for.
  bool all_ok = true;
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) all_ok = false;
  }
  return all_ok;
}

class CrossProcessTest : public ::testing::Test {
 protected:
  // root_ is declared further down but is initialized before this body runs, so app_data() is
  // already usable here.
  CrossProcessTest() { EXPECT_TRUE(app_directories::setup_app_directories(app_data())); }
  fs::path app_data() const { return root_.path() / "data"; }
  drusk::testing::TempDir root_;
};

TEST_F(CrossProcessTest, FirstTagsInTwoProcessesAnswerTheStoredIds) {
  // The race depends on timing, so it is repeated. Removing the tags first makes both processes
  // start without a stored set in each round.
  for (int round = 0; round < 10; ++round) {
    fs::remove_all(app_data() / "project_tags");
    auto answer_of = [&](int k) { return root_.path() / ("answer" + std::to_string(k)); };
    auto first_call = [&](int k) {
      // k is captured by value because the returned body outlives the call that made it.
      return [&, k] {
        auto tags = tags::get_project_tags(app_data());
        if (!tags) return false;
        // The temporary stream is closed at the end of this statement; _exit would not flush it
        // later.
        std::ofstream(answer_of(k)) << tags::to_json(*tags).dump();
        return true;
      };
    };
    ASSERT_TRUE(run_together({first_call(0), first_call(1)}));
    auto stored = tags::get_project_tags(app_data());
    ASSERT_TRUE(stored) << stored.error();
    // A process whose first set was overwritten by the other would have answered ids that differ
    // from the stored ones.
    for (int k : {0, 1}) EXPECT_EQ(json::parse(read_text(answer_of(k))), tags::to_json(*stored)) << round;
  }
}

TEST_F(CrossProcessTest, TagRenamesInTwoProcessesAreAllKept) {
  // Read before the fork, so both children work from the same ids.
  auto tags = tags::get_project_tags(app_data());
  ASSERT_TRUE(tags);
  auto renamer = [&](std::size_t from, std::size_t to) {
    return [&, from, to] {
      for (int k = 0; k < 25; ++k)
        for (std::size_t i = from; i < to; ++i)
          if (!tags::rename_project_tag(app_data(), (*tags)[i].id, "T" + std::to_string(i) + "-" + std::to_string(k)))
            return false;
      return true;
    };
  };
  // The ranges are half open: tags 0 to 3 and tags 4 to 6. No tag has two writers, so each final
  // name is known.
  ASSERT_TRUE(run_together({renamer(0, 4), renamer(4, 7)}));
  auto after = tags::get_project_tags(app_data());
  ASSERT_TRUE(after);
  // The last pass has k = 24; a rewrite from a stale read would leave an older name in some tag.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ((*after)[i].name, "T" + std::to_string(i) + "-24");
}

TEST_F(CrossProcessTest, ARenameAndATagUpdateInTwoProcessesBothLand) {
  fs::create_directories(root_.path() / "p");
  auto id = projects::add_project_record(app_data(), (root_.path() / "p").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(id);
  // The two processes change different fields of the same record, so a rewrite that puts back the
  // other field as it was read earlier would show.
  ASSERT_TRUE(run_together({[&] {
                              for (int k = 0; k < 50; ++k)
                                if (!projects::rename_project(app_data(), *id, "n" + std::to_string(k), std::nullopt))
                                  return false;
                              return true;
                            },
                            [&] {
                              for (int k = 0; k < 50; ++k)
                                if (!projects::update_project_tag_ids(app_data(), *id, {"t" + std::to_string(k)}))
                                  return false;
                              return true;
                            }}));
  auto p = projects::get_project(app_data(), *id);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "n49");
  EXPECT_EQ(p->tag_ids, std::vector<std::string>{"t49"});
}

}  // namespace
}  // namespace velmorant::testing
