// Files the engine may not read or may not overwrite. The tests run as root,
// who reads and writes any file: before any thread starts, the process gives
// up the two capabilities that bypass file permissions, so a mode of 000 or
// 0444 means for it what it means for any user.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ops_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;

// Runs before main, on the only thread; later threads inherit the result.
const bool kPermissionsApply = [] {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return ::syscall(SYS_capset, &header, data) == 0;
}();

class DeniedAccessTest : public testing::OpsRepoTest {
 protected:
  void SetUp() override {
    if (!kPermissionsApply) GTEST_SKIP() << "cannot give up the right to bypass file permissions";
    OpsRepoTest::SetUp();
  }
  void TearDown() override {
    // Everything readable and writable again, so the folder can be removed.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp_.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    OpsRepoTest::TearDown();
  }
  void deny(const std::string& relative, fs::perms mode) { fs::permissions(work() / relative, mode); }

  std::optional<std::string> id_in(const std::string& commit_id, const std::string& relative) {
    auto map = drusk_.build_object_map(commit_id);
    EXPECT_TRUE(map) << map.error().debug();
    if (!map) return std::nullopt;
    auto blob = map->blobs.find((work() / relative).string());
    if (blob == map->blobs.end()) return std::nullopt;
    return blob->second.hash;
  }
  StatusMap changes() {
    auto need = drusk_.need_commit();
    EXPECT_TRUE(need) << need.error().debug();
    return need ? need->second : StatusMap();
  }
};

TEST_F(DeniedAccessTest, ChangedFilesThatCannotBeReadKeepWhatTheCommitHad) {
  write("a.txt", "one");
  write("b.txt", "x");
  const std::string first = commit("first");
  const auto a_before = id_in(first, "a.txt");
  ASSERT_TRUE(a_before);

  write("a.txt", "two, longer");
  write("b.txt", "y, longer");
  write("new.txt", "never readable");
  deny("a.txt", fs::perms::none);
  deny("new.txt", fs::perms::none);
  auto second = drusk_.create_commit("second", "tester");
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(id_in(*second, "a.txt"), a_before) << "the unread file keeps the id it had";
  EXPECT_FALSE(id_in(*second, "new.txt")) << "a new file that was not read is in no tree";
  EXPECT_NE(id_in(*second, "b.txt"), id_in(first, "b.txt"));

  // The change the commit could not take is still a change.
  fs::permissions(work() / "a.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(work() / "new.txt", fs::perms::owner_read | fs::perms::owner_write);
  auto pending = changes();
  EXPECT_EQ(pending.count((work() / "a.txt").string()), 1u);
  EXPECT_EQ(pending.count((work() / "new.txt").string()), 1u);
  EXPECT_EQ(pending.count((work() / "b.txt").string()), 0u);
  const std::string third = commit("third");

  // Away and back: the user's content is what comes back.
  ASSERT_TRUE(drusk_.switch_commit(first));
  EXPECT_EQ(read("a.txt"), "one");
  ASSERT_TRUE(drusk_.switch_commit(third));
  EXPECT_EQ(read("a.txt"), "two, longer");
  EXPECT_EQ(read("new.txt"), "never readable");
}

TEST_F(DeniedAccessTest, FilesTheSwitchCannotOverwriteKeepTheEditAndShowAsChanged) {
  write("f.txt", "one");
  write("other.txt", "1");
  const std::string first = commit("first");
  write("f.txt", "two");
  write("other.txt", "2");
  const std::string second = commit("second");
  write("f.txt", "ONE");  // the size of the content the switch would write
  deny("f.txt", fs::perms::owner_read);

  std::vector<std::string> unwritten;
  auto switched = drusk_.switch_commit(first, nullptr, &unwritten);
  ASSERT_TRUE(switched) << switched.error().display();
  EXPECT_EQ(unwritten, std::vector<std::string>{(work() / "f.txt").string()});
  EXPECT_EQ(read("f.txt"), "ONE");
  EXPECT_EQ(read("other.txt"), "1");
  EXPECT_EQ(changes().count((work() / "f.txt").string()), 1u) << "the index must not call the edit unchanged";

  // Writable again: the next switch must not overwrite the edit unseen.
  deny("f.txt", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(changes().count((work() / "f.txt").string()), 1u);
  const std::string kept = commit("keep the edit");
  ASSERT_TRUE(drusk_.switch_commit(second));
  ASSERT_TRUE(drusk_.switch_commit(kept));
  EXPECT_EQ(read("f.txt"), "ONE");
}

}  // namespace
}  // namespace drusk
