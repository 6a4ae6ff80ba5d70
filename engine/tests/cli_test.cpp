// The drusk driver run as a program on real folders: what a user types in a
// shell, with the folder given as "." or another relative path.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace drusk::testing {
namespace {

namespace fs = std::filesystem;

struct DriverRun {
  int rc = -1;
  std::string output;  // standard output and standard error
};

// The driver is built next to the tests: <build>/bin/drusk.
fs::path driver() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "drusk"; }

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(driver())) << "build the drusk driver first: " << driver();
    fs::create_directories(home_.path());
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("CONFIG_DIR");
    fs::create_directories(dir_.path() / "sub");
    dir_.write("a.txt", "alpha");
  }

  // Runs `drusk args...` with the working folder `cwd`.
  DriverRun drusk(const fs::path& cwd, const std::vector<std::string>& args) {
    std::string cmd = "cd " + quoted(cwd.string()) + " && " + quoted(driver().string());
    for (const auto& a : args) cmd += " " + quoted(a);
    cmd += " 2>&1";
    DriverRun run;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) run.output.append(buf.data(), n);
    int status = ::pclose(pipe);
    run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  TempDir home_;
  TempDir dir_;
};

TEST_F(DriverTest, InitLeavesARepositoryThatStatusAndCommitCanUse) {
  for (int round = 0; round < 2; ++round) {  // a second init is harmless
    auto init = drusk(dir_.path(), {"init", dir_.path().string()});
    EXPECT_EQ(init.rc, 0) << init.output;
  }
  EXPECT_TRUE(fs::exists(dir_.path() / ".drusk" / "DRUSKINDEX"));
  // Migrating again finds nothing to do, and a new repository's missing legacy HEAD is no failure.
  auto migrate = drusk(dir_.path(), {"migrate", dir_.path().string()});
  EXPECT_EQ(migrate.rc, 0) << migrate.output;
  auto status = drusk(dir_.path(), {"status", dir_.path().string()});
  EXPECT_EQ(status.rc, 0) << status.output;
  auto commit = drusk(dir_.path(), {"commit", dir_.path().string(), "-m", "one"});
  EXPECT_EQ(commit.rc, 0) << commit.output;
}

TEST_F(DriverTest, RelativeFolderArgumentsNameTheSameRepository) {
  ASSERT_EQ(drusk(dir_.path(), {"init", "."}).rc, 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "sub" / ".drusk"));
  struct Case {
    fs::path cwd;
    std::string dir;
  };
  const std::vector<Case> cases = {
      {dir_.path(), "."}, {dir_.path(), "./"}, {dir_.path() / "sub", ".."}, {dir_.path(), "sub/.."},
      {dir_.path().parent_path(), dir_.path().filename().string()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto status = drusk(c.cwd, {"status", c.dir});
    EXPECT_EQ(status.rc, 0) << status.output;
    dir_.write("a.txt", "change " + std::to_string(++n));
    auto commit = drusk(c.cwd, {"commit", c.dir, "-m", "change"});
    EXPECT_EQ(commit.rc, 0) << commit.output;
  }
  auto log = drusk(dir_.path(), {"log", "."});
  EXPECT_EQ(log.rc, 0) << log.output;
  EXPECT_FALSE(fs::exists(dir_.path() / "sub" / ".drusk"));
}

}  // namespace
}  // namespace drusk::testing
