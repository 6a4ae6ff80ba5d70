// Application-data sub-directories, the stored log level and log clean-up.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/app_data/app_data.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

using json = nlohmann::json;

// Covers both branches: first the XDG variables the fixture has set, then, with them unset, the
// defaults below the home folder.
TEST_F(CommandTest, AppDataDirectoryFollowsXdgDataHome) {
  EXPECT_EQ(*shell_.app_data_dir(), root_.path() / "data" / "com.tolvane.velmorant-lite");
  EXPECT_EQ(*shell_.app_cache_dir(), root_.path() / "cache" / "com.tolvane.velmorant-lite");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(*shell_.app_data_dir(), home() / ".local/share/com.tolvane.velmorant-lite");
  EXPECT_EQ(*shell_.app_cache_dir(), home() / ".cache/com.tolvane.velmorant-lite");
}

TEST_F(CommandTest, SetupCreatesTheFourDirectoriesAndStopsAtTheFirstFailure) {
  fs::path dir = root_.path() / "fresh";
  ASSERT_TRUE(app_directories::setup_app_directories(dir));
  for (const char* name : {"logs", "projects", "projects_covers", "project_tags"}) EXPECT_TRUE(fs::is_directory(dir / name));
  // A second run over existing folders must succeed too, as set-up meets them on later starts.
  EXPECT_TRUE(app_directories::setup_app_directories(dir));

  fs::path blocked = root_.path() / "blocked";
  fs::create_directories(blocked);
  // A plain file under the name of the second folder makes creation fail there. The checks below
  // fix the order: "logs" was made before it, and the other two were not attempted.
  std::ofstream(blocked / "projects") << "";
  auto r = app_directories::setup_app_directories(blocked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::is_directory(blocked / "logs"));
  EXPECT_FALSE(fs::exists(blocked / "projects_covers"));
  EXPECT_FALSE(fs::exists(blocked / "project_tags"));
}

// The first call runs with no file at all; the loop then covers a level of the wrong type, a
// missing key, text that is not JSON, a top level that is not an object, and extreme nesting.
TEST_F(CommandTest, LogLevelDefaultsToErrorForEveryUnreadableForm) {
  fs::path dat = app_data() / ".log.dat";
  EXPECT_EQ(call("get_log_level").value(), "error");
  // Nested 100,000 levels deep, the file once made every start crash.
  std::string deep = "1";
  // Each round wraps the text in one more object, and the closing braces are added at once
  // afterwards, so the result is well-formed and only its depth is unusual.
  for (int i = 0; i < 100000; ++i) deep = "{\"a\":" + deep;
  deep += std::string(100000, '}');
  // The last content holds a proper "debug" level beside the deep value and must still give
  // "error": the file is refused as a whole.
  for (const std::string& content : {std::string(R"({"DRUSK_LOG":3})"), std::string(R"({"other":"debug"})"),
                                     std::string("not json"), std::string("[]"), deep,
                                     R"({"DRUSK_LOG":"debug","x":)" + deep + "}"}) {
    std::ofstream(dat, std::ios::trunc) << content;
    EXPECT_EQ(call("get_log_level").value(), "error") << content.substr(0, 40);
  }
}

// The file is replaced, not merged, so "keep" disappears. "verbose" shows that the level is stored
// as given, and the environment variable must follow the file each time.
TEST_F(CommandTest, SetLogLevelStoresOnlyTheLevelAndAppliesIt) {
  std::ofstream(app_data() / ".log.dat") << R"({"keep":"me","DRUSK_LOG":"warn"})";
  for (const char* level : {"debug", "verbose"}) {
    ASSERT_TRUE(call("set_log_level", json{{"level", level}}.dump()).ok);
    EXPECT_EQ(read_text(app_data() / ".log.dat"), std::string("{\"DRUSK_LOG\":\"") + level + "\"}");
    EXPECT_EQ(call("get_log_level").value(), level);
    EXPECT_STREQ(std::getenv("DRUSK_LOG"), level);
  }
}

TEST_F(CommandTest, SetLogDirSetsTheVariable) {
  ASSERT_TRUE(call("set_log_dir", R"({"dir":"/some/where"})").ok);
  EXPECT_STREQ(std::getenv("LOG_DIR"), "/some/where");
}

TEST_F(CommandTest, GetLogDirIsTheEngineLogFolder) {
  EXPECT_EQ(call("get_log_dir").value(), (home() / ".drusk" / "logs").string());
}

class LogCleanupTest : public CommandTest {
 protected:
  fs::path logs() const { return home() / ".drusk" / "logs"; }
  // Creates an entry in the log folder, and the folder too if needed, and sets its modification
  // time back by age_seconds. With dir set the entry is a folder.
  fs::path aged(const std::string& name, long age_seconds, bool dir = false) {
    fs::create_directories(logs());
    fs::path p = logs() / name;
    if (dir)
      fs::create_directories(p);
    else
      std::ofstream(p) << "x";
    // The first element is the access time, left as it is by UTIME_OMIT; the second is the
    // modification time.
    struct timespec t[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age_seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    return p;
  }
};

// With a cut-off of two days, the file aged three days goes and the one aged a single day stays; a
// cut-off of zero days then takes that one as well.
TEST_F(LogCleanupTest, RemovesOnlyFilesOlderThanTheCutOff) {
  auto old_file = aged("drusk.log.2020-01-01", 3 * 86400);
  auto recent = aged("drusk.log.2020-01-03", 86400);
  ASSERT_TRUE(call("cleanup_log_files", R"({"days":2})").ok);
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(recent));
  ASSERT_TRUE(call("cleanup_log_files", R"({"days":0})").ok);
  EXPECT_FALSE(fs::exists(recent));
  aged("x", 10);
  // The largest u64: turned into seconds it would not fit in 64 bits, yet the call must succeed
  // and leave the ten-second-old file alone.
  EXPECT_TRUE(call("cleanup_log_files", R"({"days":18446744073709551615})").ok);
  EXPECT_TRUE(fs::exists(logs() / "x"));
}

TEST_F(LogCleanupTest, FailsAtAnOldFolderOrABrokenLinkAndWhenTheFolderIsMissing) {
  // Nothing has created the log folder yet, so the error is about the folder itself.
  EXPECT_EQ(call("cleanup_log_files", R"({"days":0})").error(), "No such file or directory (os error 2)");
  aged("sub", 86400, true);
  EXPECT_EQ(call("cleanup_log_files", R"({"days":0})").error(), "Is a directory (os error 21)");
  // Removed so that the next error can come only from the link.
  fs::remove(logs() / "sub");
  // The link exists but its target does not, so the expected error shows that the clean-up follows
  // links when it looks at an entry.
  fs::create_symlink(logs() / "nowhere", logs() / "dangling");
  EXPECT_EQ(call("cleanup_log_files", R"({"days":0})").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmorant::testing
