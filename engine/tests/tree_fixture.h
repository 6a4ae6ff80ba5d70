// A repository in a temporary folder for the tests of ignore rules, the index,
// object maps, diffs and status, made without the settings file: .drusk with
// objects, refs, the default DRUSKIGNORE and an empty index. `record` stores
// the work directory as a commit with the engine's own pieces (hashing, tree
// objects, commit object, reference, head, active commit, index).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "drusk_lib/mod.h"
#include "support/temp_dir.h"
#include "utils/hash_object/hash_object.h"

namespace drusk::testing {

class TreeRepoTest : public ::testing::Test {
 protected:
  TreeRepoTest() {
    std::filesystem::create_directories(work() / ".drusk" / "objects");
    std::filesystem::create_directories(work() / ".drusk" / "refs");
    std::ofstream(work() / ".drusk" / "DRUSKIGNORE", std::ios::binary) << Drusk::kDefaultIgnore;
    std::ofstream(work() / ".drusk" / "DRUSKINDEX", std::ios::binary) << "{\"entries\":[]}";
    drusk_.workdir = work();
  }

  std::filesystem::path work() const { return tmp_.path() / "work"; }
  std::filesystem::path repo() const { return work() / ".drusk"; }
  // The object-map key of a path below the root.
  std::string key(const std::string& relative) const { return (work() / relative).string(); }
  // Each write gets its own second, long past: an entry stamped in the second
  // it is recorded is not trusted (the file is hashed again), and the tests
  // here look at entries that are.
  std::filesystem::path write(const std::string& relative, const std::string& content) const {
    auto path = tmp_.write("work/" + relative, content);
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24) + std::chrono::seconds(++writes_));
    return path;
  }
  std::string read(const std::string& relative) const { return tmp_.read("work/" + relative); }

  // Stores the work directory (ignored files left unhashed) as a commit whose parent is the active commit
  // (if any), moves the branch "main" to it and rewrites the index.
  std::string record() {
    auto map = drusk_.build_workdir_map();
    EXPECT_TRUE(map) << map.error().debug();
    if (!map) return {};
    const std::filesystem::path objects = drusk_.object_dir();
    const IgnoreRules rules = drusk_.parse_ignore_rules();
    for (auto& [path, blob] : map->blobs) {
      if (blob.hash || drusk_.is_ignored(path, rules)) continue;
      auto stored = hash_object(path, ObjectKind::Blob, true, objects);
      EXPECT_TRUE(stored) << path;
      if (stored) blob.hash = stored->second;
    }
    auto trees = map->update_trees_hash(objects);
    EXPECT_TRUE(trees) << trees.error().debug();
    std::vector<std::string> parents;
    if (auto active = drusk_.get_active_commit()) parents.push_back(*active);
    auto commit = Commit::hash_object(*map->trees.at(work().string()).hash, parents, DateTime::now(), "tester",
                                      "message", objects, true);
    EXPECT_TRUE(commit) << commit.error().debug();
    if (!commit) return {};
    EXPECT_TRUE(drusk_.update_reference(ReferenceType::LocalHead, "main", commit->hash));
    EXPECT_TRUE(drusk_.set_head("main"));
    EXPECT_TRUE(drusk_.save_active_commit(commit->hash));
    auto index = drusk_.update_index(*map);
    EXPECT_TRUE(index) << index.error().debug();
    return commit->hash;
  }

  TempDir tmp_;
  Drusk drusk_;
  mutable int writes_ = 0;
};

}  // namespace drusk::testing
