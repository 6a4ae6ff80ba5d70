// A status that hashed a file again and found it unchanged writes its entry
// back with the file's time, once that time is safely past; it never waits
// for another writer and never replaces an index newer than the one it read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "drusk_lib/index.h"
#include "support/scoped_env.h"
#include "tree_fixture.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"

extern char** environ;

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TreeRepoTest;

constexpr const char* kChildWorkVar = "DRUSK_REFRESH_CHILD_WORK";
constexpr int kChildCommits = 12;

// Sets the modification time of `path` to `seconds` since 1970 (UTIME_NOW for now).
void stamp(const std::string& path, std::int64_t seconds, long nanos = 0) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
void stamp_now(const std::string& path) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::int64_t seconds_now() { return file_clock_now().unix_seconds(); }

class IndexRefreshTest : public TreeRepoTest {
 protected:
  // a.txt and b.txt recorded while stamped in the current second, so both
  // entries get the time no file has; then both are stamped long ago.
  void record_racy() {
    write("a.txt", "alpha");
    write("b.txt", "bravo");
    write("c.txt", "kept");
    stamp_now(key("a.txt"));
    stamp_now(key("b.txt"));
    record();
    auto index = read_index_file(work());
    ASSERT_TRUE(index);
    ASSERT_EQ(index->lookup.at("a.txt")->mtime, no_file_time());
    ASSERT_EQ(index->lookup.at("b.txt")->mtime, no_file_time());
    stamp(key("a.txt"), seconds_now() - 50, 123);
    stamp(key("b.txt"), seconds_now() - 40, 456);
  }

  const Entry& entry(const Index& index, const std::string& path) { return *index.lookup.at(path); }

  // The index update_index writes for the work directory as it is now.
  std::string index_written_now() {
    const std::string kept = read(".drusk/DRUSKINDEX");
    auto map = drusk_.build_workdir_map();
    EXPECT_TRUE(map);
    if (!map) return {};
    const fs::path objects = drusk_.object_dir();
    for (auto& [path, blob] : map->blobs)
      if (!blob.hash)
        if (auto stored = hash_object(path, ObjectKind::Blob, true, objects)) blob.hash = stored->second;
    EXPECT_TRUE(map->update_trees_hash(objects));
    EXPECT_TRUE(drusk_.update_index(*map));
    std::string text = read(".drusk/DRUSKINDEX");
    std::ofstream(repo() / "DRUSKINDEX", std::ios::binary) << kept;
    return text;
  }
};

TEST_F(IndexRefreshTest, StatusWritesBackWhatItHashedAgain) {
  record_racy();
  const std::string expected = index_written_now();
  auto status = drusk_.workdir_status();
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_EQ(status->first.at(key("a.txt")), DiffStatus::Unchanged);
  EXPECT_EQ(read(".drusk/DRUSKINDEX"), expected);
  auto index = read_index_file(work());
  ASSERT_TRUE(index);
  struct stat st {};
  ASSERT_EQ(::stat(key("a.txt").c_str(), &st), 0);
  EXPECT_TRUE(maybe_unchanged(entry(*index, "a.txt"), st));
  // Nothing left to refresh: the next status leaves the file alone.
  const auto stamp_before = index_file_stamp(repo() / "DRUSKINDEX");
  auto again = drusk_.workdir_status();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, status->first);
  EXPECT_EQ(index_file_stamp(repo() / "DRUSKINDEX"), stamp_before);
  // A commit's own status refreshes nothing (it writes the index itself).
  record_racy();
  const std::string racy = read(".drusk/DRUSKINDEX");
  ASSERT_TRUE(drusk_.workdir_status(false));
  EXPECT_EQ(read(".drusk/DRUSKINDEX"), racy);
}

TEST_F(IndexRefreshTest, EntriesThatCannotBeTrustedYetStayAsTheyAre) {
  struct Case {
    const char* name;
    const char* content;  // what a.txt holds then
    bool stamped_now;     // else long ago
    DiffStatus a_status;
  };
  const std::vector<Case> cases = {
      {"changed content of the same size", "ALPHA", false, DiffStatus::Modified},
      {"stamped in the current second", "alpha", true, DiffStatus::Unchanged},
      {"other size", "alpha!", false, DiffStatus::Modified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_racy();
    std::ofstream(key("a.txt"), std::ios::binary) << c.content;
    if (c.stamped_now)
      stamp_now(key("a.txt"));
    else
      stamp(key("a.txt"), seconds_now() - 30);
    auto status = drusk_.workdir_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->first.at(key("a.txt")), c.a_status);
    EXPECT_EQ(status->first.at(key("b.txt")), DiffStatus::Unchanged);
    auto index = read_index_file(work());
    ASSERT_TRUE(index);
    EXPECT_EQ(entry(*index, "a.txt").mtime, no_file_time());
    EXPECT_NE(entry(*index, "b.txt").mtime, no_file_time());  // refreshed alongside
    // Put the content back for the next case.
    std::ofstream(key("a.txt"), std::ios::binary) << "alpha";
  }
}

TEST_F(IndexRefreshTest, GivesUpWhenTheIndexMovedOnOrIsBeingWritten) {
  record_racy();
  struct stat st {};
  ASSERT_EQ(::stat(key("a.txt").c_str(), &st), 0);
  // What a status that read the index as it is now and hashed a.txt again would write back.
  auto refresh_of_what_is_there = [&] {
    auto index = read_index_file(work());
    EXPECT_TRUE(index);
    IndexRefresh refresh(index ? index->source : std::nullopt);
    if (index) refresh.add("a.txt", key("a.txt"), to_hex(entry(*index, "a.txt").hash));
    refresh.confirm(0);
    return refresh;
  };

  // Another writer holds the index lock: the refresh does not wait.
  {
    const IndexRefresh refresh = refresh_of_what_is_there();
    const std::string before = read(".drusk/DRUSKINDEX");
    auto held = IndexLock::try_take(work());
    ASSERT_TRUE(held);
    EXPECT_FALSE(IndexLock::try_take(work()));
    refresh.write(work());
    EXPECT_EQ(read(".drusk/DRUSKINDEX"), before);
  }
  // A newer index was written after this one was read: it stays.
  {
    const IndexRefresh refresh = refresh_of_what_is_there();
    auto index = read_index_file(work());
    ASSERT_TRUE(index);
    ASSERT_TRUE(write_index_file(work(), index->entries));
    const std::string written = read(".drusk/DRUSKINDEX");
    refresh.write(work());
    EXPECT_EQ(read(".drusk/DRUSKINDEX"), written);
    EXPECT_EQ(entry(*read_index_file(work()), "a.txt").mtime, no_file_time());
  }
  // The same index, untouched: the refresh goes through.
  {
    const IndexRefresh refresh = refresh_of_what_is_there();
    refresh.write(work());
    auto after = read_index_file(work());
    ASSERT_TRUE(after);
    EXPECT_TRUE(maybe_unchanged(entry(*after, "a.txt"), st));
  }
  for (const auto& e : fs::directory_iterator(repo())) EXPECT_FALSE(is_temporary_file_name(e.path().filename().string()));
}

// The other process of the test below: commits in a loop, each time a new
// file and a racy entry that a status may refresh at once.
TEST(IndexRefreshChild, CommitsInALoop) {
  const char* work_dir = std::getenv(kChildWorkVar);
  if (!work_dir) GTEST_SKIP() << "started only by IndexRefreshTest.AConcurrentCommitIsNeverOverwritten";
  const fs::path work = work_dir;
  auto drusk = Drusk::open_repository(work.string(), false);
  if (!drusk) _exit(2);
  for (int i = 0; i < kChildCommits; ++i) {
    const std::string name = "new-" + std::to_string(i) + ".txt";
    std::ofstream(work / name, std::ios::binary) << "n" << i;
    std::ofstream(work / "a.txt", std::ios::binary) << "v" << (i % 10);
    stamp_now((work / "a.txt").string());
    auto id = drusk->create_commit("c" + std::to_string(i), "tester");
    if (!id) _exit(3);
    // The racy entries lie in the past now: any status may refresh them.
    stamp((work / "a.txt").string(), seconds_now() - 100 + i);
    stamp((work / name).string(), seconds_now() - 200 + i);
  }
  _exit(0);
}

TEST_F(IndexRefreshTest, AConcurrentCommitIsNeverOverwritten) {
  testing::ScopedEnv env;
  env.set("HOME", (tmp_.path() / "home").string());
  env.set("XDG_DATA_HOME", (tmp_.path() / "home" / "data").string());
  env.unset("CONFIG_DIR");
  const fs::path shared = tmp_.path() / "shared";
  fs::create_directories(shared);
  auto opened = Drusk::open_repository(shared.string(), true);
  ASSERT_TRUE(opened) << opened.error().debug();
  const Drusk& drusk = *opened;
  std::ofstream(shared / ".drusk" / "DRUSKINDEX") << "{\"entries\":[]}";
  std::ofstream(shared / "a.txt", std::ios::binary) << "v0";
  ASSERT_TRUE(drusk.create_commit("first", "tester"));

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kChildWorkVar) + "=" + shared.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=IndexRefreshChild.CommitsInALoop";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  for (;;) {
    auto seen = drusk.workdir_status();
    EXPECT_TRUE(seen) << seen.error().debug();
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the committing process failed";
  // A refresh may have come last, but only of the last commit's index: the
  // file that commit added is in it.
  auto seen = drusk.workdir_status();
  ASSERT_TRUE(seen);
  auto index = read_index_file(shared);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->lookup.count("new-" + std::to_string(kChildCommits - 1) + ".txt"))
      << "a refresh replaced the index of the last commit";
  for (const auto& [path, state] : seen->first)
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(state, DiffStatus::Unchanged) << path;
    }
  for (const Entry& e : index->entries) {
    if (e.is_dir || !maybe_unchanged(e, drusk)) continue;
    auto id = hash_object(shared / e.path, ObjectKind::Blob, false, drusk.object_dir());
    ASSERT_TRUE(id);
    EXPECT_EQ(to_hex(e.hash), id->second) << e.path << " is trusted with an id it does not have";
  }
}

}  // namespace
}  // namespace drusk
