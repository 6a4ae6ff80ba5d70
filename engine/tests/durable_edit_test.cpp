// A history edit that returned survives a power loss: the system calls of a
// real re-wording and deletion, traced, show every new commit object on the
// disk before any file outside the object store names it, whether the whole
// file system was flushed once or each object and its folder on their own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "support/traced_driver.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;

using Call = testing::TracedCall;
using testing::run_shell;

// The flushing and naming calls of the driver run with `args`, in order.
std::vector<Call> traced(const std::string& args, const fs::path& trace) {
  return testing::traced_driver(args, trace, /*show_paths=*/true);
}

bool is_naming(const Call& c) { return c.name.rfind("rename", 0) == 0 || c.name.rfind("link", 0) == 0; }

// The target of a rename or link: the last quoted path of its arguments.
std::string target_of(const Call& c) {
  const auto end = c.args.rfind('"');
  const auto begin = c.args.rfind('"', end - 1);
  return c.args.substr(begin + 1, end - begin - 1);
}

// What the trace shows of the objects: each object named before the first
// file outside the object store is named, and flushed before it.
void expect_objects_flushed_before_named(const std::vector<Call>& calls, const std::string& objects) {
  size_t first_other = calls.size();
  for (size_t i = 0; i < calls.size() && first_other == calls.size(); ++i)
    if (is_naming(calls[i]) && target_of(calls[i]).rfind(objects, 0) != 0) first_other = i;
  ASSERT_LT(first_other, calls.size()) << "nothing outside the object store was written";

  std::vector<std::pair<size_t, std::string>> named;  // call index, object path
  for (size_t i = 0; i < first_other; ++i)
    if (is_naming(calls[i]) && target_of(calls[i]).rfind(objects, 0) == 0) named.push_back({i, target_of(calls[i])});
  ASSERT_FALSE(named.empty()) << "no new commit object was written";

  bool file_system_flushed = false;
  for (size_t i = named.back().first + 1; i < first_other; ++i) file_system_flushed |= calls[i].name == "syncfs";
  if (file_system_flushed) return;
  for (const auto& [at, path] : named) {
    SCOPED_TRACE(path);
    const std::string folder = path.substr(0, path.rfind('/'));
    bool file = false;
    bool dir = false;
    for (size_t i = at + 1; i < first_other; ++i) {
      file |= calls[i].name == "fdatasync" && calls[i].args.find("<" + path + ">") != std::string::npos;
      dir |= calls[i].name == "fsync" && calls[i].args.find("<" + folder + ">") != std::string::npos;
    }
    EXPECT_TRUE(file) << "the object's bytes are flushed before anything names it";
    EXPECT_TRUE(dir) << "and its folder, which holds its name";
  }
}

class DurableEditTest : public testing::OpsRepoTest {
 protected:
  // a <- b <- c, the work directory at c.
  void make_chain() {
    write("f.txt", "a");
    a_ = commit("a");
    write("f.txt", "bb");
    b_ = commit("b");
    write("f.txt", "ccc");
    c_ = commit("c");
  }
  std::string objects() const { return fs::canonical(repo() / "objects").string() + "/"; }

  std::string a_, b_, c_;
};

// Both ways of flushing are taken: after a flush of everything (little is
// pending) and with a large file written and not yet on the disk.
TEST_F(DurableEditTest, NewCommitsAreOnTheDiskBeforeAnythingNamesThem) {
  ASSERT_TRUE(fs::exists(testing::driver_path())) << "build the drusk driver first: " << testing::driver_path();
  ASSERT_EQ(run_shell("command -v strace >/dev/null"), 0) << "strace is needed";
  const std::string dir = testing::shell_quoted(fs::canonical(work()).string());
  const auto oldest = [&] {
    auto listed = drusk_.reachable_commits();
    EXPECT_TRUE(listed && !listed->empty());
    return listed && !listed->empty() ? listed->back().hash : std::string();
  };
  make_chain();
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "with a large write pending" : "after a flush");
    ASSERT_EQ(run_shell("sync"), 0);
    if (pending) tmp_.write("pending.bin", std::string(size_t{64} << 20, 'p'));
    {
      SCOPED_TRACE("re-word the oldest");
      const std::string args = "edit " + dir + " " + oldest() + " -m " + (pending ? "x" : "y");
      expect_objects_flushed_before_named(traced(args, tmp_.path() / "trace"), objects());
    }
    {
      SCOPED_TRACE("delete the oldest");
      const std::string args = "delete " + dir + " " + oldest();
      expect_objects_flushed_before_named(traced(args, tmp_.path() / "trace"), objects());
    }
    fs::remove(tmp_.path() / "pending.bin");
  }
  auto left = drusk_.reachable_commits();
  ASSERT_TRUE(left) << left.error().debug();
  EXPECT_EQ(left->size(), 1u);
}

}  // namespace
}  // namespace drusk
