/*
 * Checks the lock files that keep two operations on one repository apart. Lock::create makes the
 * file or fails if it is already there, and the guard it returns removes the file when it ends.
 * The repository side names the files, reports whether a commit or switch lock is present, and
 * clears those two. Tests of the guard go through Lock::create, while tests of status and cleanup
 * mostly write lock files by hand, so that no guard removes them meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drusk_lib/mod.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/lock.h"

namespace drusk {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// Opens a new repository in a temporary folder, with HOME moved there too, so the user's own
// settings and any log filter do not reach the tests.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.unset("CONFIG_DIR");
    env_.unset(log::kLogFilterVariable);
    auto opened = Drusk::open_repository((tmp_.path() / "p").string(), true);
    ASSERT_TRUE(opened) << opened.error().debug();
    drusk_ = std::move(*opened);
  }
  // Writes the file without a Lock, so it stays until the test or the cleanup removes it.
  void touch(const char* name) { tmp_.write(std::string("p/.drusk/") + name, "1"); }

  // Declared first and so destroyed last: the folder outlives the repository object that points
  // into it.
  TempDir tmp_;
  ScopedEnv env_;
  Drusk drusk_;
};

TEST_F(LockTest, LockFilePathIsTheNameWithTheLockExtension) {
  EXPECT_EQ(drusk_.get_lockfile("COMMIT"), tmp_.path() / "p" / ".drusk" / "COMMIT.lock");
}

TEST_F(LockTest, SecondTakerFailsUntilTheFirstGuardEnds) {
  fs::path path = drusk_.get_lockfile("COMMIT");
  {
    auto first = Lock::create(path);
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_EQ(read_file(path), "1");
    // The first guard is still alive here, so its file stands in the way.
    auto second = Lock::create(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), ErrorKind::LockfileAlreadyExists);
    EXPECT_EQ(second.error().display(), "lock file already exists " + path.string());
  }
  EXPECT_FALSE(fs::exists(path));
  auto again = Lock::create(path);
  ASSERT_TRUE(again);
  // The file now belongs to `moved`, and moving the guard must not release the lock.
  Lock moved = std::move(*again);  // the moved-from guard removes nothing
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(LockTest, OfManySimultaneousTakersExactlyOneWins) {
  fs::path path = drusk_.get_lockfile("SWITCH");
  std::atomic<int> winners{0};
  std::atomic<bool> go{false};
  // Sized before the threads start, so each thread fills its own slot and nothing is reallocated.
  // The slots also keep the winner's guard alive until after the join. If it ended inside the
  // thread, the file would go and a later thread could win as well.
  std::vector<std::optional<Lock>> held(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto lock = Lock::create(path);
      if (lock) {
        ++winners;
        held[i].emplace(std::move(*lock));
      } else {
        EXPECT_EQ(lock.error().kind(), ErrorKind::LockfileAlreadyExists);
      }
    });
  // The threads spin until this is set, so that their calls to create fall as close together as
  // possible.
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
}

// The folder of the lock file is not created on demand, and its absence is reported differently
// from a lock that is already held.
TEST_F(LockTest, UnwritableLockIsIo) {
  auto lock = Lock::create(tmp_.path() / "missing-folder" / "COMMIT.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), ErrorKind::Io);
}

TEST_F(LockTest, StatusCountsCommitAndSwitchButNotExport) {
  EXPECT_FALSE(drusk_.get_lock_status());
  touch("EXPORT.lock");
  EXPECT_FALSE(drusk_.get_lock_status());
  touch("SWITCH.lock");
  EXPECT_TRUE(drusk_.get_lock_status());
  fs::remove(drusk_.get_lockfile("SWITCH"));
  touch("COMMIT.lock");
  EXPECT_TRUE(drusk_.get_lock_status());
}

TEST_F(LockTest, CleanupRemovesCommitAndSwitchAndLeavesExport) {
  ASSERT_TRUE(drusk_.cleanup_lock_files());  // nothing there
  touch("COMMIT.lock");
  touch("SWITCH.lock");
  touch("EXPORT.lock");
  ASSERT_TRUE(drusk_.cleanup_lock_files());
  EXPECT_FALSE(fs::exists(drusk_.get_lockfile("COMMIT")));
  EXPECT_FALSE(fs::exists(drusk_.get_lockfile("SWITCH")));
  EXPECT_TRUE(fs::exists(drusk_.get_lockfile("EXPORT")));
}

// SWITCH is tried before COMMIT. When it cannot be removed the cleanup returns at once, so the
// commit lock is still there afterwards.
TEST_F(LockTest, CleanupStopsAtTheFirstFailure) {
  fs::create_directories(drusk_.get_lockfile("SWITCH") / "inside");  // cannot be removed as a file
  touch("COMMIT.lock");
  auto done = drusk_.cleanup_lock_files();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(fs::exists(drusk_.get_lockfile("COMMIT")));
}

TEST_F(LockTest, TakingAndReleasingAreLoggedAtDebug) {
  env_.set(log::kLogFilterVariable, "debug");
  fs::path logs = tmp_.path() / "logs";
  {
    log::LogGuard guard = log::install_thread_logger(logs);
    // Declared after the logger's guard and so destroyed before it, which lets the removal still
    // reach the log.
    auto lock = Lock::create(drusk_.get_lockfile("EXPORT"));
    ASSERT_TRUE(lock);
  }
  std::string text;
  for (const auto& f : fs::directory_iterator(logs)) text += read_file(f.path());
  EXPECT_NE(text.find("Created lockfile: " + drusk_.get_lockfile("EXPORT").string()), std::string::npos) << text;
  EXPECT_NE(text.find("Removed lockfile: " + drusk_.get_lockfile("EXPORT").string()), std::string::npos) << text;
}

}  // namespace
}  // namespace drusk
