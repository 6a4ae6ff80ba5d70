#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include "ops_fixture.h"
#include "support/temp_dir.h"
#include "platform/clock.h"
#include "utils/hash_object/hash_object.h"
#include "utils/hash_object/read_hook.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A clock stopped at one second; waiting moves it on.
class FixedClock {
 public:
  explicit FixedClock(std::int64_t seconds) : now_(std::chrono::seconds(seconds)) {
    clock::set_clock_for_testing([this] { return now_; }, [this](std::chrono::nanoseconds d) { now_ += d; });
  }
  ~FixedClock() { clock::set_clock_for_testing(nullptr, nullptr); }

 private:
  clock::TimePoint now_;
};

class RecordTest : public testing::OpsRepoTest {
 protected:
  std::string heads(const std::string& name) const { return read_file(repo() / "refs" / "heads" / name); }
  std::string head() const { return read_file(repo() / "DRUSKHEAD"); }
  std::string active() const { return read_file(repo() / "DRUSKACTCMT"); }

  // Every object file holds exactly the content its name promises.
  void expect_objects_whole() const {
    for (const auto& e : fs::recursive_directory_iterator(repo() / "objects")) {
      if (!e.is_regular_file()) continue;
      std::string id = e.path().parent_path().filename().string() + e.path().filename().string();
      std::string content = read_file(e.path());
      bool matches = false;
      for (ObjectKind kind : {ObjectKind::Blob, ObjectKind::Tree, ObjectKind::Commit}) {
        auto h = hash_bytes_object(content, kind, false, repo() / "objects");
        if (h && h->second == id) matches = true;
      }
      EXPECT_TRUE(matches) << "object " << id << " does not hold its content";
    }
  }

  size_t object_count() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(repo() / "objects")) n += e.is_regular_file();
    return n;
  }
};

TEST_F(RecordTest, FirstCommitStartsALeafBranchAndSecondMovesIt) {
  FixedClock clock(1700000000);
  write("a.txt", "one");
  write("sub/b.txt", "two");
  std::string first = commit("first");
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(head(), "leaf-1700000000");
  EXPECT_EQ(heads("leaf-1700000000"), first);
  EXPECT_EQ(active(), first);
  EXPECT_FALSE(drusk_.is_detached());
  auto c1 = drusk_.get_commit(first);
  ASSERT_TRUE(c1);
  EXPECT_TRUE(c1->parents.empty());
  EXPECT_EQ(c1->author, "tester");
  EXPECT_EQ(c1->message, "first");

  write("a.txt", "changed");
  std::string second = commit("second");
  EXPECT_EQ(head(), "leaf-1700000000") << "the head's branch moves";
  EXPECT_EQ(heads("leaf-1700000000"), second);
  EXPECT_EQ(active(), second);
  auto c2 = drusk_.get_commit(second);
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->parents, std::vector<std::string>{first});
  EXPECT_FALSE(fs::exists(repo() / "COMMIT.lock"));
  expect_objects_whole();
}

TEST_F(RecordTest, CleanWorkdirIsRefusedAndWritesNothing) {
  write("a.txt", "one");
  commit("first");
  size_t before = object_count();
  std::string index = read_file(repo() / "DRUSKINDEX");
  auto r = drusk_.create_commit("again", "tester");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::WorkdirIsClean);
  EXPECT_EQ(object_count(), before);
  EXPECT_EQ(read_file(repo() / "DRUSKINDEX"), index);
  EXPECT_FALSE(fs::exists(repo() / "COMMIT.lock"));
}

TEST_F(RecordTest, HeldCommitLockIsReturnedAndLeftInPlace) {
  write("a.txt", "one");
  std::ofstream(repo() / "COMMIT.lock") << "1";
  auto r = drusk_.create_commit("m", "tester");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::LockfileAlreadyExists);
  EXPECT_TRUE(fs::exists(repo() / "COMMIT.lock"));
  EXPECT_FALSE(fs::exists(repo() / "DRUSKACTCMT"));
}

TEST_F(RecordTest, DetachedCommitsInOneSecondNeverShareALeafBranch) {
  FixedClock clock(1700000100);
  write("a.txt", "one");
  std::string a = commit("a");  // leaf-1700000100
  write("a.txt", "two");
  std::string b = commit("b");  // moves it
  ASSERT_TRUE(drusk_.switch_commit(a));
  ASSERT_TRUE(drusk_.is_detached());
  write("a.txt", "three");
  std::string c = commit("c");  // same second: must not take leaf-1700000100
  EXPECT_EQ(heads("leaf-1700000100"), b) << "the earlier branch keeps its commit";
  EXPECT_EQ(head(), "leaf-1700000101");
  EXPECT_EQ(heads("leaf-1700000101"), c);
  auto all = drusk_.reachable_commits();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
}

TEST_F(RecordTest, DeletedFileOnlyStoresNoBlobAndSucceeds) {
  write("a.txt", "one");
  write("b.txt", "two");
  commit("first");
  fs::remove(work() / "b.txt");
  std::string second = commit("drop b");
  auto files = drusk_.get_objects_by_commit(second);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
  EXPECT_TRUE(files->count((work() / "a.txt").string()));
}

TEST_F(RecordTest, IgnoredFilesAreNotStored) {
  write("a.txt", "one");
  write("notes.log", "ignored");
  std::string id = commit("first");
  auto files = drusk_.get_objects_by_commit(id);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
  write("notes.log", "changed, still ignored");
  auto r = drusk_.create_commit("again", "tester");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::WorkdirIsClean);
}

// A commit that fails at a step leaves a repository that opens, lists its
// commits and commits again once the fault is gone, and no object file holds
// anything but its whole content.
TEST_F(RecordTest, InterruptedCommitLeavesARepositoryThatWorksAgain) {
  struct Fault {
    const char* name;
    std::function<void(const fs::path& repo)> make;
    std::function<void(const fs::path& repo)> undo;
  };
  auto make_dir = [](const char* name) {
    return [name](const fs::path& r) {
      fs::remove_all(r / name);
      fs::create_directories(r / name / "blocker");
    };
  };
  auto remove_dir = [](const char* name) { return [name](const fs::path& r) { fs::remove_all(r / name); }; };
  const Fault faults[] = {
      // update_reference cannot create refs/heads
      {"refs/heads is a file",
       [](const fs::path& r) {
         fs::remove_all(r / "refs" / "heads");
         std::ofstream(r / "refs" / "heads") << "x";
       },
       [](const fs::path& r) { fs::remove(r / "refs" / "heads"); }},
      // set_head cannot write DRUSKHEAD
      {"DRUSKHEAD is a folder", make_dir("DRUSKHEAD"), remove_dir("DRUSKHEAD")},
      // save_active_commit cannot write DRUSKACTCMT
      {"DRUSKACTCMT is a folder", make_dir("DRUSKACTCMT"), remove_dir("DRUSKACTCMT")},
      // the index cannot be read: nothing is written at all
      {"DRUSKINDEX is a folder", make_dir("DRUSKINDEX"),
       [](const fs::path& r) {
         fs::remove_all(r / "DRUSKINDEX");
         std::ofstream(r / "DRUSKINDEX") << "{\"entries\":[]}";
       }},
  };
  int round = 0;
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    ++round;
    write("file" + std::to_string(round) + ".txt", "content " + std::to_string(round));
    fault.make(repo());
    auto failed = drusk_.create_commit("interrupted", "tester");
    EXPECT_FALSE(failed);
    EXPECT_FALSE(fs::exists(repo() / "COMMIT.lock"));
    fault.undo(repo());

    auto reopened = Drusk::open_repository(work().string(), false);
    ASSERT_TRUE(reopened) << reopened.error().debug();
    auto listed = reopened->reachable_commits();
    ASSERT_TRUE(listed) << listed.error().debug();
    write("after" + std::to_string(round) + ".txt", "more");
    auto again = reopened->create_commit("after the fault", "tester");
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_TRUE(reopened->get_commit(*again));
    expect_objects_whole();
  }
}

// What a process that ended in the middle of a commit leaves: its lock file
// and a temporary file of an object being written. The repository opens and
// lists; commits are refused until the locks are cleaned up, then go on.
TEST_F(RecordTest, CommitAfterAProcessEndedMidwayOnceLocksAreCleanedUp) {
  write("a.txt", "one");
  std::string first = commit("first");
  write("a.txt", "two, never committed");
  std::ofstream(repo() / "COMMIT.lock") << "1";
  fs::create_directories(repo() / "objects" / "ab");
  std::ofstream(repo() / "objects" / "ab" / ".cdef.tmp-1234-0") << "half";

  auto reopened = Drusk::open_repository(work().string(), false);
  ASSERT_TRUE(reopened);
  auto listed = reopened->reachable_commits();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ(reopened->create_commit("m", "t").error().kind(), ErrorKind::LockfileAlreadyExists);
  ASSERT_TRUE(reopened->cleanup_lock_files());
  auto second = reopened->create_commit("m", "t");
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(reopened->get_commit(*second)->parents, std::vector<std::string>{first});
}

// What cannot be recorded is refused before the branch moves, and a failure
// after it moved says the commit is there, so the user does not commit the
// same change again.
TEST_F(RecordTest, ACommitThatFailsLeavesNoneAndOneThatLandedSaysSo) {
  write("a.txt", "one");
  const std::string first = commit("first");
  const std::string branch = head();

  // Refused before anything is written.
  struct Early {
    const char* name;
    std::string message, author;
    std::function<void()> make, undo;
    const char* named;  // what the error's display names
  } early[] = {
      {"message not UTF-8", "bad \xff message", "tester", [] {}, [] {}, "commit message"},
      {"author not UTF-8", "message", "bad \xc3", [] {}, [] {}, "commit author"},
  };
  for (const auto& c : early) {
    SCOPED_TRACE(c.name);
    write("a.txt", std::string("change for ") + c.name);
    c.make();
    auto failed = drusk_.create_commit(c.message, c.author);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find(c.named), std::string::npos) << failed.error().display();
    EXPECT_EQ(heads(branch), first) << "the branch did not move";
    EXPECT_EQ(active(), first);
    EXPECT_FALSE(fs::exists(repo() / "COMMIT.lock"));
    c.undo();
  }

  // Failing after the branch moved: the error names the recorded commit.
  struct Late {
    const char* name;
    const char* file;
    const char* not_updated;
  } late[] = {
      {"DRUSKHEAD is a folder", "DRUSKHEAD", "the head"},
      {"DRUSKACTCMT is a folder", "DRUSKACTCMT", "the active commit"},
  };
  for (const auto& c : late) {
    SCOPED_TRACE(c.name);
    write("a.txt", std::string("change for ") + c.name);
    fs::remove(repo() / c.file);
    fs::create_directories(repo() / c.file / "blocker");
    auto failed = drusk_.create_commit("late", "tester");
    ASSERT_FALSE(failed);
    // "... (commit ID was recorded on BRANCH, but ... was not updated)", and it was.
    const std::string shown = failed.error().display();
    const size_t at = shown.find("(commit ");
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string id = shown.substr(at + 8, 64);
    const std::string rest = shown.substr(at + 8 + 64);
    ASSERT_EQ(rest.rfind(" was recorded on ", 0), 0u) << shown;
    const std::string on = rest.substr(17, rest.find(',') - 17);
    EXPECT_EQ(heads(on), id);
    EXPECT_TRUE(drusk_.get_commit(id)) << "reachable";
    EXPECT_NE(rest.find(std::string("but ") + c.not_updated + " was not updated)"), std::string::npos) << shown;
    fs::remove_all(repo() / c.file);
    ASSERT_TRUE(drusk_.set_head(on));
    ASSERT_TRUE(drusk_.save_active_commit(id));
  }
}

// A file or folder stamped outside the years the index can hold is recorded
// like any other; its entry gets the time no file has, so an edit that keeps
// its size and stamp is still seen, and the entries of the rest stay as they were.
TEST_F(RecordTest, TimesTheIndexCannotHoldAreRecordedAndHashedAgain) {
  // a.txt is stamped long ago, so no later commit finds it in the current second.
  write("a.txt", "one");
  struct timespec long_ago[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (work() / "a.txt").c_str(), long_ago, 0), 0);
  commit("first");
  auto index_entry = [&](const std::string& relative) {
    auto index = read_index_file(work());
    EXPECT_TRUE(index) << index.error().debug();
    auto found = index ? index->lookup.find(relative) : EntryLookup::const_iterator();
    return index && found != index->lookup.end() ? std::optional<Entry>(*found->second) : std::nullopt;
  };
  const auto kept = index_entry("a.txt");
  ASSERT_TRUE(kept);
  auto stamp = [&](const std::string& relative, std::int64_t seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (work() / relative).c_str(), times, 0), 0);
  };
  auto blob_id = [&](const std::string& content) {
    auto h = hash_bytes_object(content, ObjectKind::Blob, false, repo() / "objects");
    return h ? h->second : std::string();
  };

  struct Case {
    const char* name;
    const char* stamped;  // the file itself or its folder
    std::int64_t seconds;
  } cases[] = {
      {"file after 2262", "odd/file.txt", 10'000'000'000},     // 2286
      {"file before 1678", "odd/file.txt", -10'000'000'000},  // 1653, where the file system keeps it
      {"folder after 2262", "odd", 10'000'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("odd/file.txt", "12345");
    stamp(c.stamped, c.seconds);
    struct stat st {};
    ASSERT_EQ(::stat((work() / c.stamped).c_str(), &st), 0);
    if (st.st_mtim.tv_sec != c.seconds) {
      // ext4 keeps 1901 for any earlier time, and the index holds that.
      std::cout << c.name << ": the file system does not keep the time, case not run\n";
      fs::remove_all(work() / "odd");
      continue;
    }
    auto recorded = drusk_.create_commit(c.name, "tester");
    ASSERT_TRUE(recorded) << recorded.error().display();
    auto map = drusk_.build_object_map(*recorded);
    ASSERT_TRUE(map) << map.error().debug();
    const std::string file = (work() / "odd/file.txt").string();
    ASSERT_TRUE(map->blobs.count(file));
    EXPECT_EQ(map->blobs.at(file).hash, blob_id("12345"));
    auto entry = index_entry(c.stamped);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mtime, no_file_time());
    EXPECT_EQ(index_entry("a.txt"), kept);

    // The same size and stamp with other bytes is a change.
    std::ofstream(work() / "odd/file.txt", std::ios::binary | std::ios::trunc) << "54321";
    stamp(c.stamped, c.seconds);
    auto need = drusk_.need_commit();
    ASSERT_TRUE(need) << need.error().debug();
    EXPECT_EQ(need->second.count(file), 1u);
    EXPECT_EQ(need->second.count((work() / "a.txt").string()), 0u);
    auto edited = drusk_.create_commit("edited", "tester");
    ASSERT_TRUE(edited) << edited.error().display();
    map = drusk_.build_object_map(*edited);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->blobs.at(file).hash, blob_id("54321"));
    fs::remove_all(work() / "odd");
    commit("cleared");
  }
}

// Another program saves `path` again while it is read, the way some do: the
// file being read is cut short and a whole new file takes its name. Only the
// first `times` reads of it are cut; a later one reads it whole.
struct ShrinkWhileRead {
  static inline fs::path path;
  static inline std::string refill;
  static inline std::atomic<int> left{0};

  static void after_read(int fd, std::uint64_t /*end_offset*/) {
    struct stat read_now {}, named {};
    if (::fstat(fd, &read_now) != 0 || ::stat(path.c_str(), &named) != 0) return;
    if (read_now.st_ino != named.st_ino || read_now.st_dev != named.st_dev) return;
    if (left.fetch_sub(1) <= 0) return;
    const int out = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::ftruncate(out, 100), 0);
    ::close(out);
    const fs::path next = path.string() + ".saving";
    std::ofstream(next, std::ios::binary) << refill;
    fs::rename(next, path);
  }

  ShrinkWhileRead(fs::path file, std::string content, int times) {
    path = std::move(file);
    refill = std::move(content);
    left = times;
    read_hook::set(&after_read);
  }
  ~ShrinkWhileRead() { read_hook::set(nullptr); }
};

// A file that shrinks while the commit reads it is a file the commit could not
// read: it keeps the id it had and shows as changed, and the rest is recorded.
TEST_F(RecordTest, FileThatShrinksWhileReadKeepsItsIdAndTheRestIsRecorded) {
  write("big.bin", "old");
  write("other.txt", "one");
  const std::string first = commit("first");
  auto map_of = [&](const std::string& id) {
    auto map = drusk_.build_object_map(id);
    EXPECT_TRUE(map) << map.error().debug();
    return map ? *map : ObjectMap();
  };
  const std::string big = (work() / "big.bin").string();
  const std::string other = (work() / "other.txt").string();
  const auto before = map_of(first);

  // Two reads of pieces, so the file can be cut between them.
  const std::string content((1 << 20) + 100, 'B');
  write("big.bin", content);
  write("other.txt", "two");
  std::optional<ShrinkWhileRead> shrink(std::in_place, work() / "big.bin", content, 2);
  auto second = drusk_.create_commit("second", "tester");
  shrink.reset();
  ASSERT_TRUE(second) << second.error().display();

  const auto after = map_of(*second);
  ASSERT_TRUE(after.blobs.count(big));
  EXPECT_EQ(after.blobs.at(big).hash, before.blobs.at(big).hash) << "the shrunk file keeps the id it had";
  EXPECT_NE(after.blobs.at(other).hash, before.blobs.at(other).hash) << "the other change is recorded";
  auto need = drusk_.need_commit();
  ASSERT_TRUE(need) << need.error().debug();
  EXPECT_EQ(need->second.count(big), 1u) << "the change the commit could not take is still a change";
  EXPECT_EQ(need->second.count(other), 0u);

  const std::string third = commit("third");
  ASSERT_TRUE(drusk_.switch_commit(first));
  EXPECT_EQ(read("big.bin"), "old");
  ASSERT_TRUE(drusk_.switch_commit(third));
  EXPECT_EQ(read("big.bin"), content);
}

// A file that can be read but not stored (the disk is full) fails the commit
// before the branch moves, naming the file and the reason.
TEST(RecordOnAFullDisk, FailsNamingTheFileAndLeavesTheBranch) {
  testing::TempDir tmp;
  const fs::path disk = tmp.path() / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a small file system";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path work = disk / "work";
  fs::create_directories(work);
  auto drusk = Drusk::open_repository(work.string(), true);
  ASSERT_TRUE(drusk) << drusk.error().debug();
  std::ofstream(work / ".drusk" / "DRUSKINDEX") << "{\"entries\":[]}";
  std::ofstream(work / "a.txt") << "a";
  auto first = drusk->create_commit("first", "tester");
  ASSERT_TRUE(first) << first.error().debug();
  {
    std::ofstream big(work / "big.bin", std::ios::binary);
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 9; ++i) {
      for (size_t k = 0; k < chunk.size(); k += 97) chunk[k] = static_cast<char>(i * 31 + k);
      big << chunk;
    }
  }
  ASSERT_TRUE(fs::exists(work / "big.bin"));
  auto second = drusk->create_commit("second", "tester");
  ASSERT_FALSE(second) << "the commit left the file out";
  EXPECT_EQ(second.error().kind(), ErrorKind::Io);
  EXPECT_NE(second.error().display().find((work / "big.bin").string() + ": No space left on device"), std::string::npos)
      << second.error().display();
  auto head = drusk->get_head_commit();
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, *first);
}

}  // namespace
}  // namespace drusk
