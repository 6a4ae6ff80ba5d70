// A commit, a switch and history editing killed at every step that changes a
// file: the repository must afterwards open, list, show the status, commit
// and switch, with the old history or the new one, never a broken one, and
// garbage collection must keep everything that is still reachable.
//
// The operation runs in a child process (this test program started again)
// whose calls that change files go through the stand-ins of crash/interpose.c:
// armed with N, the child dies at the (N+1)-th such call. N counts up from 0
// until the operation runs to its end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "crash/interpose.h"
#include "drusk_lib/index.h"
#include "drusk_lib/mod.h"
#include "platform/trash.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/hash_object/hash_object.h"

extern char** environ;

namespace drusk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOpVar = "DRUSK_CRASH_OP";
constexpr const char* kArgVar = "DRUSK_CRASH_ARG";
constexpr const char* kWorkVar = "DRUSK_CRASH_WORK";
constexpr const char* kStepVar = "DRUSK_CRASH_STEP";

// Every trashed file goes to a folder of the test.
void use_folder_as_trash(const fs::path& folder) {
  trash::set_trash_for_testing([folder](const std::vector<fs::path>& paths) {
    static int n = 0;
    fs::create_directories(folder);
    for (const auto& p : paths) fs::rename(p, folder / (std::to_string(::getpid()) + "-" + std::to_string(n++)));
    return trash::TrashResult{};
  });
}

// The operation a child runs: "commit", "switch ID", "edit ID" (new message
// "re-worded"), "delete ID" or "status".
Status run_operation(const Drusk& drusk, const std::string& op, const std::string& arg) {
  if (op == "commit") {
    auto id = drusk.create_commit("new", "tester");
    if (!id) return fail(id.error());
    return {};
  }
  if (op == "switch") return drusk.switch_commit(arg);
  if (op == "edit") {
    auto id = drusk.edit_commit(arg, "re-worded");
    if (!id) return fail(id.error());
    return {};
  }
  if (op == "delete") return drusk.delete_commit(arg);
  if (op == "status") {
    auto status = drusk.workdir_status();
    if (!status) return fail(status.error());
    return {};
  }
  return fail(ErrorKind::Unknown);
}

// The child's side: only runs when started by the tests below.
TEST(CrashChild, RunsOneOperation) {
  const char* op = std::getenv(kOpVar);
  if (!op) GTEST_SKIP() << "started only by the crash tests";
  const fs::path work = std::getenv(kWorkVar);
  use_folder_as_trash(work.parent_path() / "trash");
  auto drusk = Drusk::open_repository(work.string(), false);
  if (!drusk) _exit(2);
  crash_arm(std::atol(std::getenv(kStepVar)));
  auto done = run_operation(*drusk, op, std::getenv(kArgVar));
  crash_arm(-1);
  if (!done) std::fprintf(stderr, "operation failed: %s\n", done.error().debug().c_str());
  _exit(done ? 0 : 1);
}

// The message chain of every reference, following first parents from its target.
using Chains = std::map<std::string, std::vector<std::string>>;

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.set("XDG_DATA_HOME", (tmp_.path() / "home" / "data").string());
    env_.unset("CONFIG_DIR");
    fs::create_directories(work());
    auto opened = Drusk::open_repository(work().string(), true);
    ASSERT_TRUE(opened) << opened.error().debug();
    drusk_ = std::move(*opened);
    std::ofstream(repo() / "DRUSKINDEX") << "{\"entries\":[]}";
    use_folder_as_trash(tmp_.path() / "trash");
  }
  void TearDown() override { trash::set_trash_for_testing(nullptr); }

  fs::path work() const { return tmp_.path() / "work"; }
  fs::path repo() const { return work() / ".drusk"; }
  fs::path saved() const { return tmp_.path() / "saved"; }

  // Each version of a file has its own size, so no rewrite passes for
  // unchanged; its time lies in the past, so no index entry is racy.
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((work() / relative).parent_path());
    std::ofstream(work() / relative, std::ios::binary) << content;
    fs::last_write_time(work() / relative, fs::file_time_type::clock::now() - std::chrono::seconds(100));
  }
  std::string commit(const std::string& message) {
    auto id = drusk_.create_commit(message, "tester");
    EXPECT_TRUE(id) << id.error().debug();
    return id ? *id : std::string();
  }
  // a <- b <- c on one branch; the work directory at c.
  void make_chain() {
    write("f.txt", "a");
    write("dir/keep.txt", "kept");
    a_ = commit("a");
    write("f.txt", "bb");
    write("dir/b.txt", "only in b and c");
    b_ = commit("b");
    write("f.txt", "ccc");
    fs::remove(work() / "dir" / "keep.txt");
    c_ = commit("c");
  }

  static void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
  // cp -a keeps the modification times the index relies on.
  void save_state() { shell("rm -rf '" + saved().string() + "' && cp -a '" + work().string() + "' '" + saved().string() + "'"); }
  void restore_state() { shell("rm -rf '" + work().string() + "' && cp -a '" + saved().string() + "' '" + work().string() + "'"); }

  // Runs the operation in a child that dies after `step` file changes
  // (never, when negative); its exit status.
  int run_child(const std::string& op, const std::string& arg, long step) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kOpVar) + "=" + op);
    env_text.push_back(std::string(kArgVar) + "=" + arg);
    env_text.push_back(std::string(kWorkVar) + "=" + work().string());
    env_text.push_back(std::string(kStepVar) + "=" + std::to_string(step));
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashChild.RunsOneOperation";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static Chains chains_of(const Drusk& drusk) {
    Chains chains;
    auto references = drusk.refs();
    EXPECT_TRUE(references);
    if (!references) return chains;
    for (const auto& r : *references) {
      std::vector<std::string>& chain = chains[r.name];
      std::string id = r.target;
      while (!id.empty()) {
        auto commit = drusk.get_commit(id);
        EXPECT_TRUE(commit) << r.name << ": " << commit.error().debug();
        if (!commit) break;
        chain.push_back(commit->message);
        id = commit->parents.empty() ? "" : commit->parents.front();
      }
    }
    return chains;
  }

  // Every reference keeps a history the operation started from or would have
  // ended with; a branch that only the operation makes holds a part of one.
  static void expect_old_or_new_history(const Chains& now, const Chains& before, const Chains& after) {
    auto is_tail_of_any = [&](const std::vector<std::string>& chain) {
      for (const Chains* side : {&before, &after})
        for (const auto& entry : *side)
          if (entry.second.size() >= chain.size() &&
              std::equal(chain.rbegin(), chain.rend(), entry.second.rbegin()))
            return true;
      return false;
    };
    for (const auto& [name, chain] : now) {
      auto b = before.find(name);
      auto a = after.find(name);
      const bool as_before = b != before.end() && b->second == chain;
      const bool as_after = a != after.end() && a->second == chain;
      const bool new_leaf = b == before.end() && name.rfind("leaf-", 0) == 0 && is_tail_of_any(chain);
      EXPECT_TRUE(as_before || as_after || new_leaf) << "reference " << name << " holds a history of neither side";
    }
    for (const auto& entry : before)
      if (after.count(entry.first)) {
        EXPECT_TRUE(now.count(entry.first)) << "reference " << entry.first << " is gone";
      }
  }

  // A path the status calls unchanged holds exactly what the commit recorded.
  static void expect_status_hides_nothing(const Drusk& drusk, const std::string& commit_id) {
    auto status = drusk.workdir_status();
    ASSERT_TRUE(status) << status.error().debug();
    auto recorded = drusk.build_object_map(commit_id);
    ASSERT_TRUE(recorded) << recorded.error().debug();
    for (const auto& [path, state] : status->first) {
      if (state != DiffStatus::Unchanged || !fs::is_regular_file(path)) continue;
      auto blob = recorded->blobs.find(path);
      if (blob == recorded->blobs.end()) continue;  // ignored
      auto id = hash_object(path, ObjectKind::Blob, false, drusk.object_dir());
      ASSERT_TRUE(id);
      EXPECT_EQ(blob->second.hash.value_or(""), id->second) << path << " is changed but shown unchanged";
    }
  }

  // What every interrupted operation must leave: a repository that lists,
  // shows a status that hides no change, commits, switches and collects
  // garbage without losing anything reachable.
  void expect_usable(const Chains& before, const Chains& after, const std::string& marked_message) {
    auto opened = Drusk::open_repository(work().string(), false);
    ASSERT_TRUE(opened) << opened.error().debug();
    const Drusk& drusk = *opened;
    ASSERT_TRUE(drusk.cleanup_lock_files());  // what the user does after a crash

    auto log = drusk.reachable_commits();
    ASSERT_TRUE(log) << log.error().debug();
    if (!before.empty()) {
      ASSERT_FALSE(log->empty());
    }
    expect_old_or_new_history(chains_of(drusk), before, after);
    if (!marked_message.empty())
      for (const auto& c : *log)
        if (c.message == marked_message) {
          EXPECT_TRUE(drusk.get_commit_mark(c.hash)) << "mark lost";
        }

    auto active = drusk.get_active_commit();
    if (active) {
      expect_status_hides_nothing(drusk, *active);
    } else {
      EXPECT_TRUE(log->empty()) << "history without an active commit: " << active.error().debug();
      EXPECT_TRUE(drusk.workdir_status());
    }

    write("after-crash.txt", "written after the crash");
    auto made = drusk.create_commit("after crash", "tester");
    ASSERT_TRUE(made) << made.error().debug();
    auto listed = drusk.reachable_commits();
    ASSERT_TRUE(listed) << listed.error().debug();
    ASSERT_TRUE(drusk.switch_commit(listed->back().hash));
    expect_status_hides_nothing(drusk, listed->back().hash);
    ASSERT_TRUE(drusk.switch_commit(*made));
    expect_status_hides_nothing(drusk, *made);

    auto collected = drusk.garbage_collect();
    ASSERT_TRUE(collected) << collected.error().debug();
    auto kept = drusk.reachable_commits();
    ASSERT_TRUE(kept) << kept.error().debug();
    EXPECT_EQ(kept->size(), listed->size()) << "garbage collection took a reachable commit";
    for (const auto& c : *kept) {
      auto files = drusk.get_objects_by_commit(c.hash);
      ASSERT_TRUE(files) << c.message << ": " << files.error().debug();
      for (const auto& entry : *files) EXPECT_TRUE(fs::exists(entry.second)) << "object of " << entry.first << " gone";
    }
  }

  // Kills the operation at every step and checks the repository each time,
  // the last time after it ran to its end.
  void kill_at_every_step(const std::string& op, const std::string& arg, const std::string& marked_message = "") {
    save_state();
    const Chains before = chains_of(drusk_);
    ASSERT_EQ(run_child(op, arg, -1), 0) << "the operation itself fails";
    auto finished = Drusk::open_repository(work().string(), false);
    ASSERT_TRUE(finished);
    const Chains after = chains_of(*finished);
    restore_state();

    for (long step = 0;; ++step) {
      SCOPED_TRACE(op + " killed after " + std::to_string(step) + " file changes");
      const int exit_code = run_child(op, arg, step);
      ASSERT_TRUE(exit_code == 0 || exit_code == kCrashExitCode) << "child ended with " << exit_code;
      expect_usable(before, after, marked_message);
      restore_state();
      if (exit_code == 0 || HasFailure()) break;
      ASSERT_LT(step, 5000) << "the operation never ends";
    }
  }

  testing::TempDir tmp_;
  testing::ScopedEnv env_;
  Drusk drusk_;
  std::string a_, b_, c_;
};

TEST_F(CrashTest, FirstCommit) {
  write("f.txt", "first");
  write("dir/g.txt", "in a folder");
  kill_at_every_step("commit", "");
}

TEST_F(CrashTest, CommitOnTheHeadsBranch) {
  make_chain();
  write("f.txt", "changed again");
  write("dir/new.txt", "added");
  fs::remove(work() / "dir" / "b.txt");
  kill_at_every_step("commit", "");
}

TEST_F(CrashTest, CommitOnADetachedHead) {
  make_chain();
  ASSERT_TRUE(drusk_.switch_commit(b_));
  write("f.txt", "a new line of work");
  kill_at_every_step("commit", "");
}

TEST_F(CrashTest, Switch) {
  make_chain();
  kill_at_every_step("switch", a_);
}

// A status that finds racy entries unchanged writes them back to the index.
TEST_F(CrashTest, StatusRefreshingTheIndex) {
  make_chain();
  write("f.txt", "dddd");
  write("dir/b.txt", "changed in d");
  fs::last_write_time(work() / "f.txt", fs::file_time_type::clock::now());
  fs::last_write_time(work() / "dir" / "b.txt", fs::file_time_type::clock::now());
  commit("d");
  // The entries recorded in the current second are hashed again by the next
  // status; their files are stamped long ago now, so it may trust them again.
  write("f.txt", "dddd");
  write("dir/b.txt", "changed in d");
  auto entry_time = [&](const std::string& path) {
    auto index = read_index_file(work());
    EXPECT_TRUE(index);
    return index ? index->lookup.at(path)->mtime : DateTime{};
  };
  ASSERT_EQ(entry_time("f.txt"), no_file_time());
  save_state();
  ASSERT_EQ(run_child("status", "", -1), 0);
  EXPECT_NE(entry_time("f.txt"), no_file_time()) << "the status refreshed nothing";
  restore_state();
  kill_at_every_step("status", "");
}

TEST_F(CrashTest, EditAnOldCommitUnderTheActiveOne) {
  make_chain();
  ASSERT_TRUE(drusk_.mark_commit("green", c_));
  kill_at_every_step("edit", a_, "c");
}

TEST_F(CrashTest, EditWithTheActiveCommitBelowTheTip) {
  make_chain();
  ASSERT_TRUE(drusk_.switch_commit(b_));
  kill_at_every_step("edit", a_);
}

TEST_F(CrashTest, DeleteAMiddleCommit) {
  make_chain();
  ASSERT_TRUE(drusk_.mark_commit("red", c_));
  kill_at_every_step("delete", b_, "c");
}

TEST_F(CrashTest, DeleteALeaf) {
  make_chain();
  ASSERT_TRUE(drusk_.switch_commit(b_));
  kill_at_every_step("delete", c_);
}

}  // namespace
}  // namespace drusk
