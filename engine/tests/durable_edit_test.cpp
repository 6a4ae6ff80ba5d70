// A history edit that returned survives a power loss: the system calls of a
// real re-wording and deletion, traced, show every new commit object on the
// disk before any file outside the object store names it, whether the whole
// file system was flushed once or each object and its folder on their own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ops_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;

fs::path driver() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "drusk"; }

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run_shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Call {
  std::string name;  // syncfs, fdatasync, fsync, rename, renameat2, linkat, ...
  std::string args;  // descriptors shown with their paths
};

// The flushing and naming calls of the driver run with `args`, in order.
std::vector<Call> traced(const std::string& args, const fs::path& trace) {
  const std::string cmd =
      "strace -f -qq -y -e trace=syncfs,fdatasync,fsync,rename,renameat,renameat2,link,linkat -o " +
      quoted(trace.string()) + " " + quoted(driver().string()) + " " + args + " >/dev/null 2>&1";
  EXPECT_EQ(run_shell(cmd), 0) << cmd;
  std::vector<Call> calls;
  std::ifstream in(trace);
  const std::regex line(R"(^(?:\[pid +)?\d*\]? *(\w+)\((.*)\) += 0$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) calls.push_back({m[1], m[2]});
  }
  return calls;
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
  ASSERT_TRUE(fs::exists(driver())) << "build the drusk driver first: " << driver();
  ASSERT_EQ(run_shell("command -v strace >/dev/null"), 0) << "strace is needed";
  const std::string dir = quoted(fs::canonical(work()).string());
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
