// The commit's map of the work directory against the object map of the same
// scan: the same tree objects, the same index entries, whatever the ids.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "drusk_lib/object/record_map.h"
#include "drusk_lib/object/workdir_scan.h"
#include "tree_fixture.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TreeRepoTest;

class RecordMapTest : public TreeRepoTest {
 protected:
  WorkdirScan settled_scan() {
    auto scan = scan_workdir(drusk_);
    EXPECT_TRUE(scan) << scan.error().debug();
    EXPECT_TRUE(settle_workdir_scan(drusk_, *scan));
    return std::move(*scan);
  }
  // The entries, or the failure.
  struct Outcome {
    std::vector<Entry> entries;
    std::string error;
    bool operator==(const Outcome&) const = default;
  };
  static Outcome outcome(Result<PreparedIndex> prepared) {
    if (!prepared) return Outcome{{}, prepared.error().debug()};
    return Outcome{std::move(prepared->entries), {}};
  }
};

// A folder with what the walk leaves out (a link, a pipe), an ignored file,
// an empty folder and a folder that turns into a file after the scan; every
// file's id set from outside, as the commit sets the ids it hashed, in three
// forms: none, the id of its content, and a text that is no id of ours.
TEST_F(RecordMapTest, WritesTheTreesAndEntriesOfTheObjectMap) {
  write("a/b/deep.txt", "deep");
  write("a/one.txt", "one");
  write("a/two.txt", "two");
  write("turns/inner.txt", "inner");
  write("skip.tmp", "ignored");
  write(".druskignore", "*.tmp\n");
  write("top.txt", "top");
  fs::create_directories(work() / "empty");
  fs::create_symlink("top.txt", work() / "link");
  ASSERT_EQ(::mkfifo((work() / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const std::string& path)> id;
  };
  const Case cases[] = {
      {"ids of the contents",
       [&](const std::string& path) { return hash_object(path, ObjectKind::Blob, true, drusk_.object_dir())->second; }},
      {"no ids", [](const std::string&) { return std::nullopt; }},
      {"ids that are not ours",
       [](const std::string& path) { return std::optional<std::string>(path.find("one") == std::string::npos
                                                                             ? std::string(64, 'A')
                                                                             : std::string("short")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectMap map = ObjectMap::from_scan(settled_scan());
    RecordMap record(settled_scan());
    for (auto& [path, blob] : map.blobs) {
      blob.hash = c.id(path);
      record.set_file_id(path, blob.hash);
    }
    // What each child is now decides its line: both sides read the same disk.
    fs::rename(work() / "turns", work() / "turns.moved");
    write("turns", "now a file");
    ASSERT_TRUE(map.update_trees_hash(drusk_.object_dir()));
    ASSERT_TRUE(record.write_trees(drusk_.object_dir()));
    for (const auto& [path, tree] : map.trees) {
      ASSERT_NE(record.tree_id(path), nullptr) << path;
      EXPECT_EQ(*record.tree_id(path), tree.hash) << path;
    }
    EXPECT_EQ(record.tree_id(key("a/one.txt")), nullptr);

    IndexOptions options;
    options.leave_out_unrecorded = true;
    ::testing::internal::CaptureStdout();
    const Outcome from_map = outcome(drusk_.prepare_index(map, options));
    const std::string map_lines = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    const Outcome from_record = outcome(drusk_.prepare_index(record.folder_items(), record.file_items(), options));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), map_lines);
    EXPECT_TRUE(from_record == from_map) << from_record.error << " / " << from_map.error;
    fs::remove(work() / "turns");
    fs::rename(work() / "turns.moved", work() / "turns");
  }
}

}  // namespace
}  // namespace drusk
