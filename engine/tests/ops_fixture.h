// A real repository in a temporary folder for the tests of commit, switch,
// history editing, covers, garbage collection and export. HOME, XDG_DATA_HOME
// and the settings point into the folder, and the Trash is a test double that
// records each request, so no test touches the real home folder or Trash.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drusk_lib/mod.h"
#include "platform/log.h"
#include "platform/trash.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace drusk::testing {

class OpsRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.set("XDG_DATA_HOME", (tmp_.path() / "home" / "data").string());
    env_.unset("CONFIG_DIR");
    env_.unset(log::kLogFilterVariable);
    std::filesystem::create_directories(work());
    auto opened = Drusk::open_repository(work().string(), true);
    ASSERT_TRUE(opened) << opened.error().debug();
    drusk_ = std::move(*opened);
    // What the migration writes for a new repository: an empty index.
    std::ofstream(work() / ".drusk" / "DRUSKINDEX") << "{\"entries\":[]}";
    trash::set_trash_for_testing([this](const std::vector<std::filesystem::path>& paths) {
      trash_requests_.push_back(paths);
      for (const auto& p : paths) {
        auto to = tmp_.path() / "trash" / std::to_string(trashed_++);
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::rename(p, to);
      }
      return trash::TrashResult{};
    });
  }
  void TearDown() override { trash::set_trash_for_testing(nullptr); }

  std::filesystem::path work() const { return tmp_.path() / "work"; }
  std::filesystem::path repo() const { return work() / ".drusk"; }
  // Each write gets its own modification second, so the index never takes a
  // rewritten file of the same size for unchanged.
  std::filesystem::path write(const std::string& relative, const std::string& content) {
    auto path = tmp_.write("work/" + relative, content);
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++writes_));
    return path;
  }
  std::string read(const std::string& relative) const { return tmp_.read("work/" + relative); }
  bool exists(const std::string& relative) const { return std::filesystem::exists(work() / relative); }

  // Commits and returns the id; fails the test on an error.
  std::string commit(const std::string& message) {
    auto id = drusk_.create_commit(message, "tester");
    EXPECT_TRUE(id) << id.error().debug();
    return id ? *id : std::string();
  }
  std::filesystem::path object_file(const std::string& id) const {
    return repo() / "objects" / id.substr(0, 2) / id.substr(2);
  }

  TempDir tmp_;
  ScopedEnv env_;
  Drusk drusk_;
  std::vector<std::vector<std::filesystem::path>> trash_requests_;
  int trashed_ = 0;
  int writes_ = 0;
};

}  // namespace drusk::testing
