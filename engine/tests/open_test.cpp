/*
 * Exercises opening a repository against real folders, then the helpers beneath it: .env parsing,
 * first-line and whole-file reads, and atomic writes. The opening tests share a fixture that
 * builds a temporary home and project folder, and each test arranges files or the current
 * directory before it calls open_repository. They then look at the returned handle or error kind
 * and at what is on disk, since a failed opening is also judged by what it left behind. The helper
 * tests need no fixture and run from tables or a temporary folder of their own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "drusk_lib/mod.h"
#include "platform/env_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/file.h"

namespace drusk {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// There is no newline after the last pattern, and the tests compare the file byte for byte, so
// adding one would fail them.
constexpr char kDefaultIgnoreText[] = ".drusk\n.velmorant\n.DS_Store\n~$*\n*.dwl\n*.dwl2\n*.bak\n*.log";

// A home folder of its own and no settings or log variables from outside.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.unset("CONFIG_DIR");
    env_.unset(log::kLogFilterVariable);
    fs::create_directories(root());
    // The current directory belongs to the whole process and some tests change it, so it is saved
    // here. TearDown runs before the members are destroyed, which takes the process out of the
    // temporary folder while tmp_ still exists.
    cwd_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(cwd_); }
  fs::path root() const { return tmp_.path() / "project"; }

  TempDir tmp_;
  ScopedEnv env_;
  fs::path cwd_;
};

TEST_F(OpenTest, InitializeCreatesTheLayoutAndDefaultMarks) {
  auto drusk = Drusk::open_repository(root().string(), true);
  ASSERT_TRUE(drusk) << drusk.error().debug();
  fs::path repo = root() / ".drusk";
  EXPECT_TRUE(fs::is_directory(repo / "objects"));
  EXPECT_TRUE(fs::is_directory(repo / "refs"));
  EXPECT_EQ(read_file(repo / "DRUSKIGNORE"), kDefaultIgnoreText);
  // The lines take 7 + 11 + 10 + 4 + 6 + 7 + 6 + 5 = 56 bytes, counting each newline.
  EXPECT_EQ(fs::file_size(repo / "DRUSKIGNORE"), 56u);
  for (const char* mark : {"red.json", "green.json", "yellow.json"}) EXPECT_TRUE(fs::is_regular_file(repo / "marks" / mark));
  for (const char* absent : {"DRUSKINDEX", "DRUSKHEAD", "DRUSKACTCMT", "marks/commits"})
    EXPECT_FALSE(fs::exists(repo / absent)) << absent;
  EXPECT_EQ(drusk->object_dir(), repo / "objects");
  EXPECT_EQ(Drusk::kDefaultIgnore, std::string(kDefaultIgnoreText));
}

TEST_F(OpenTest, WorkdirIsKeptExactlyAsPassed) {
  // The relative path passed next resolves only from here. Its leading "./" and trailing slash
  // must both survive in workdir, so normalizing the path would fail the test.
  ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  auto drusk = Drusk::open_repository("./project/", true);
  ASSERT_TRUE(drusk) << drusk.error().debug();
  EXPECT_EQ(drusk->workdir.string(), "./project/");
  EXPECT_TRUE(fs::exists(root() / ".drusk" / "DRUSKIGNORE"));
}

TEST_F(OpenTest, ReopeningKeepsAnEditedIgnoreFile) {
  ASSERT_TRUE(Drusk::open_repository(root().string(), true));
  tmp_.write("project/.drusk/DRUSKIGNORE", "*.tmp");
  ASSERT_TRUE(Drusk::open_repository(root().string(), true));
  // Both values of the flag are tried after the edit, because neither may write the default
  // patterns again.
  ASSERT_TRUE(Drusk::open_repository(root().string(), false));
  EXPECT_EQ(read_file(root() / ".drusk" / "DRUSKIGNORE"), "*.tmp");
}

TEST_F(OpenTest, MissingRepositoryWithoutTheFlagIsProjectNotFoundAndCreatesNothing) {
  auto drusk = Drusk::open_repository(root().string(), false);
  ASSERT_FALSE(drusk);
  EXPECT_EQ(drusk.error().kind(), ErrorKind::ProjectNotFound);
  EXPECT_EQ(drusk.error().display(), "project not found");
  EXPECT_FALSE(fs::exists(root() / ".drusk"));
  // The settings file is the one thing an opening may create.
  EXPECT_TRUE(fs::exists(tmp_.path() / "home" / ".config" / "drusk" / "config.toml"));
}

TEST_F(OpenTest, AFileNamedDruskCountsAsARepositoryAndFailsAtTheMarks) {
  // The flag is set, yet the plain file must be neither replaced by a folder nor changed.
  tmp_.write("project/.drusk", "not a folder");
  auto drusk = Drusk::open_repository(root().string(), true);
  ASSERT_FALSE(drusk);
  EXPECT_EQ(drusk.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read_file(root() / ".drusk"), "not a folder");
}

TEST_F(OpenTest, CreationFailureIsIo) {
  // A regular file cannot have children, so creating the folder fails whatever permissions the
  // test runs with.
  tmp_.write("blocker", "a file where the root's parent should be");
  auto drusk = Drusk::open_repository((tmp_.path() / "blocker" / "p").string(), true);
  ASSERT_FALSE(drusk);
  EXPECT_EQ(drusk.error().kind(), ErrorKind::Io);
}

TEST_F(OpenTest, BadSettingsFailEveryOpeningBeforeTheRepositoryIsLookedAt) {
  ASSERT_TRUE(Drusk::open_repository(root().string(), true));
  // The number stands where a string is expected. The repository already exists by now, so only
  // the settings can make the openings below fail.
  tmp_.write("home/.config/drusk/config.toml", "log_dir = 1\n");
  for (bool initialize : {false, true}) {
    auto existing = Drusk::open_repository(root().string(), initialize);
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().kind(), ErrorKind::InvalidConfigFile);
  }
  // Even with the flag set, the settings error comes first and the folder is not created.
  auto elsewhere = Drusk::open_repository((tmp_.path() / "no-repo").string(), true);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind(), ErrorKind::InvalidConfigFile);
  EXPECT_FALSE(fs::exists(tmp_.path() / "no-repo"));
}

TEST_F(OpenTest, SettingsAreKeptInTheHandle) {
  // The unknown key must be tolerated, not rejected.
  tmp_.write("home/.config/drusk/config.toml", "log_dir = \"/var/log/x\"\nunknown = 3\n");
  auto drusk = Drusk::open_repository(root().string(), true);
  ASSERT_TRUE(drusk) << drusk.error().debug();
  EXPECT_EQ(drusk->config.log_dir, "/var/log/x");
}

// The nearest .env above the current directory feeds the environment before
// the settings are read; variables already set win.
TEST_F(OpenTest, DotEnvFromAParentFolderIsLoadedWithoutOverwriting) {
  fs::path settings = tmp_.path() / "from-env" / "config.toml";
  // CONFIG_DIR names the settings file itself. That file appearing after the opening proves the
  // .env was applied before the settings were read, while HOME is already set by the fixture and
  // so must keep its value.
  tmp_.write("work/.env", "CONFIG_DIR=" + settings.string() + "\nHOME=/nowhere\nDRUSK_OPEN_TEST_VAR=\"a b\"\n");
  fs::create_directories(tmp_.path() / "work" / "deeper");
  ASSERT_EQ(::chdir((tmp_.path() / "work" / "deeper").c_str()), 0);
  env_.unset("DRUSK_OPEN_TEST_VAR");
  auto drusk = Drusk::open_repository(root().string(), true);
  ASSERT_TRUE(drusk) << drusk.error().debug();
  EXPECT_TRUE(fs::is_regular_file(settings));
  EXPECT_EQ(env::get("HOME"), (tmp_.path() / "home").string());
  EXPECT_EQ(env::get("DRUSK_OPEN_TEST_VAR"), "a b");
}

TEST_F(OpenTest, AMalformedDotEnvIsIgnored) {
  // The valid assignment comes first, so GOOD staying unset shows that a bad line discards the
  // whole file, not just what follows it.
  tmp_.write("work/.env", "GOOD=1\nthis line is not an assignment\n");
  ASSERT_EQ(::chdir((tmp_.path() / "work").c_str()), 0);
  env_.unset("GOOD");
  EXPECT_TRUE(Drusk::open_repository(root().string(), true));
  EXPECT_EQ(env::get("GOOD"), std::nullopt);
}

// vars is compared only when ok is true; failing cases leave it empty.
struct EnvCase {
  const char* text;
  bool ok;
  env::Variables vars;
};

// Unquoted values lose trailing blanks, and # opens a comment only after a space, so x#y stays
// whole. Single quotes keep $ and backslashes literally; double quotes turn \n into a newline and
// may span lines. An empty value is valid, but an empty name is not.
TEST(EnvFile, Parse) {
  const EnvCase cases[] = {
      {"", true, {}},
      {"A=1\nB=two words  \n", true, {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\nexport A=1 # trailing\r\n", true, {{"A", "1"}}},
      {"A=x#y\n", true, {{"A", "x#y"}}},
      {"A='$HOME \\n'\n", true, {{"A", "$HOME \\n"}}},
      {"A=\"line\\none\" # c\n", true, {{"A", "line\none"}}},
      {"A=\"two\nlines\"\n", true, {{"A", "two\nlines"}}},
      {"A=\n", true, {{"A", ""}}},
      {"A = spaced\n", true, {{"A", "spaced"}}},
      {"A=\"unterminated\n", false, {}},
      {"A='x' junk\n", false, {}},
      {"=1\n", false, {}},
      {"JUSTANAME\n", false, {}},
  };
  for (const auto& c : cases) {
    auto vars = env::parse_env_text(c.text);
    ASSERT_EQ(vars.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*vars, c.vars) << c.text;
    }
  }
}

// The newline is part of the returned line when the file has one, and an empty file gives an empty
// string, not an error.
TEST(FileHelpers, ReadFirstLine) {
  TempDir tmp;
  struct Case {
    const char* content;
    const char* first;
  } cases[] = {{"one\ntwo\n", "one\n"}, {"only", "only"}, {"", ""}, {"\n\n", "\n"}, {"héllo\nx", "héllo\n"}};
  for (const auto& c : cases) {
    auto line = read_first_line(tmp.write("f", c.content));
    ASSERT_TRUE(line) << c.content;
    EXPECT_EQ(*line, c.first);
  }
  // These bytes are not valid UTF-8, which is reported as an Io error even though the file can be
  // read.
  auto bad = read_first_line(tmp.write("f", "\xff\xfe\n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
  // Bytes after the first line are not looked at.
  EXPECT_TRUE(read_first_line(tmp.write("f", "ok\n\xff")));
  EXPECT_EQ(read_first_line(tmp.path() / "missing").error().kind(), ErrorKind::Io);
}

TEST(FileHelpers, ReadFileToBytesGivesTheSystemError) {
  TempDir tmp;
  // The explicit length keeps the bytes after the embedded zero; without it the string would end
  // after "a".
  std::string bytes("a\0b\xff", 4);
  auto read = read_file_to_bytes(tmp.write("f", bytes));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
  auto missing = read_file_to_bytes(tmp.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);
}

TEST(FileHelpers, WriteFileAtomicReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir tmp;
  fs::path f = tmp.path() / "state";
  // The first content is longer than the second, so a write that failed to truncate would leave a
  // visible tail.
  ASSERT_TRUE(write_file_atomic(f, "a much longer first content"));
  ASSERT_TRUE(write_file_atomic(f, "short"));
  EXPECT_EQ(read_file(f), "short");
  // The target is the one entry allowed in the folder; a leftover temporary file would make it
  // two.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  auto failed = write_file_atomic(tmp.path() / "no-folder" / "x", "y");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace drusk
