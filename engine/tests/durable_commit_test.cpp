// A commit that returned survives a power loss: the system calls of a real
// commit, traced, show every new object flushed before a reference names it
// and every small state file flushed before and after its rename. And what a
// killed writer left in the object store goes with the next commit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "support/temp_dir.h"
#include "support/traced_driver.h"
#include "utils/hash_object/temp_file.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Call = testing::TracedCall;
using testing::run_shell;

// The flushing and naming calls of `drusk commit`, in the order made.
std::vector<Call> traced_commit(const fs::path& dir, const fs::path& trace) {
  return testing::traced_driver("commit " + testing::shell_quoted(dir.string()) + " -m traced", trace,
                                /*show_paths=*/false);
}

TEST(DurableCommit, ObjectsAndStateFilesAreFlushedBeforeTheyAreNamed) {
  ASSERT_TRUE(fs::exists(testing::driver_path())) << "build the drusk driver first: " << testing::driver_path();
  ASSERT_EQ(run_shell("command -v strace >/dev/null"), 0) << "strace is needed";
  TempDir tmp;
  const fs::path dir = tmp.path() / "work";
  tmp.write("work/small.txt", "small");
  tmp.write("work/sub/large.bin", std::string(3 << 20, 'x'));
  ASSERT_EQ(run_shell(testing::shell_quoted(testing::driver_path().string()) + " init " +
                      testing::shell_quoted(dir.string()) + " >/dev/null 2>&1"),
            0);

  for (int round = 0; round < 2; ++round) {  // the first commit, then one on an attached head
    SCOPED_TRACE(round);
    tmp.write("work/small.txt", "small " + std::to_string(round));
    const std::vector<Call> calls = traced_commit(dir, tmp.path() / ("trace" + std::to_string(round)));

    // The reference, the head, the active commit and the index are each
    // flushed under their temporary name, renamed, and their folder flushed.
    for (const std::string target : {"/refs/heads/leaf-", "/DRUSKHEAD", "/DRUSKACTCMT", "/DRUSKINDEX"}) {
      SCOPED_TRACE(target);
      std::size_t at = calls.size();
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name.rfind("rename", 0) == 0 && calls[i].args.find(", \"" + dir.string() + "/.drusk" + target) !=
                                                         std::string::npos)
          at = i;
      }
      ASSERT_LT(at, calls.size()) << "no rename to " << target;
      ASSERT_GT(at, 0u);
      EXPECT_EQ(calls[at - 1].name, "fdatasync") << "the new content is on the disk before the rename";
      ASSERT_LT(at + 1, calls.size());
      EXPECT_EQ(calls[at + 1].name, "fsync") << "the folder is flushed after the rename";
    }

    // Objects: after the last one is named, the file system is flushed, and
    // only then is the reference moved.
    std::size_t last_object = 0;
    std::size_t reference = calls.size();
    std::size_t flush = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const bool into_objects = calls[i].args.find("/.drusk/objects/") != std::string::npos &&
                                (calls[i].name == "linkat" || calls[i].name.rfind("rename", 0) == 0);
      if (into_objects) last_object = i;
      if (calls[i].name == "syncfs" && flush == calls.size() && reference == calls.size()) flush = i;
      if (reference == calls.size() && calls[i].name.rfind("rename", 0) == 0 &&
          calls[i].args.find("/.drusk/refs/heads/") != std::string::npos)
        reference = i;
    }
    ASSERT_GT(last_object, 0u) << "new objects were written";
    ASSERT_LT(reference, calls.size());
    EXPECT_LT(last_object, flush) << "the objects are flushed after the last one is named";
    EXPECT_LT(flush, reference) << "and before the reference moves";
  }
}

class StaleTempTest : public testing::OpsRepoTest {};

TEST_F(StaleTempTest, NextCommitRemovesWhatAKilledWriterLeft) {
  const fs::path objects = repo() / "objects";
  // A process id above any the system hands out: its writer is gone.
  const fs::path stale = objects / (std::string(kObjectTempPrefix) + "4194999-0");
  const fs::path stale_other = objects / (std::string(kObjectTempPrefix) + "4194998-7");
  // A writer that is still running (this test's parent) keeps its file.
  const fs::path live = objects / (std::string(kObjectTempPrefix) + std::to_string(::getppid()) + "-0");
  for (const fs::path& p : {stale, stale_other, live}) std::ofstream(p) << std::string(100000, 'z');
  const fs::path unrelated = objects / "notes.txt";
  std::ofstream(unrelated) << "not a temporary file";

  write("a.txt", "one");
  commit("first");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_other));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(unrelated));
}

}  // namespace
}  // namespace drusk
