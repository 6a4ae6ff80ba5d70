/*
 * Checks how settings are read, first from text alone and then from a file on disk. The parse
 * cases run through one table. The load cases share a fixture that points HOME into a temporary
 * folder and clears CONFIG_DIR, so each starts from the default path and changes only what it
 * needs. A missing file is created empty, and an empty file is a valid configuration without a log
 * folder.
 */
#include <gtest/gtest.h>

#include "drusk_lib/config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// When an error is expected, log_dir is not looked at. Otherwise an empty optional means that the
// key is absent, which differs from a key set to an empty string.
struct ParseCase {
  const char* text;
  std::optional<ErrorKind> error;
  std::optional<std::string> log_dir;
};

TEST(Config, Parse) {
  const ParseCase cases[] = {
      {"", std::nullopt, std::nullopt},
      {"log_dir = \"/x/logs\"\n", std::nullopt, "/x/logs"},
      {"log_dir = ''\n", std::nullopt, ""},
      {"unknown = 1\nother = [1, 2]\n", std::nullopt, std::nullopt},
      {"[section]\nlog_dir = 1\n", std::nullopt, std::nullopt},  // not the top-level key
      {"log_dir = 1\n", ErrorKind::InvalidConfigFile, std::nullopt},
      {"log_dir = [\"a\"]\n", ErrorKind::InvalidConfigFile, std::nullopt},
      {"log_dir = \n", ErrorKind::InvalidConfigFile, std::nullopt},
      {"log_dir = \"a\"\nlog_dir = \"b\"\n", ErrorKind::InvalidConfigFile, std::nullopt},
      {"not toml at all", ErrorKind::InvalidConfigFile, std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = Config::parse(c.text);
    if (c.error) {
      ASSERT_FALSE(config) << c.text;
      EXPECT_EQ(config.error().kind(), *c.error) << c.text;
    } else {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a good result.
      ASSERT_TRUE(config) << c.text << ": " << config.error().debug();
      EXPECT_EQ(config->log_dir, c.log_dir) << c.text;
    }
  }
}

class ConfigLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home folder itself is not created here, so loading has to make the whole path.
    env_.set("HOME", (tmp_.path() / "home").string());
    // A value inherited from the caller's environment would take precedence over HOME.
    env_.unset("CONFIG_DIR");
  }
  TempDir tmp_;
  ScopedEnv env_;
};

TEST_F(ConfigLoadTest, DefaultPathUnderHomeIsCreatedEmpty) {
  auto config = Config::load();
  ASSERT_TRUE(config) << config.error().debug();
  EXPECT_EQ(config->log_dir, std::nullopt);
  fs::path file = tmp_.path() / "home" / ".config" / "drusk" / "config.toml";
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(ConfigLoadTest, ConfigDirNamesTheFileAndItsMissingFoldersAreCreated) {
  fs::path file = tmp_.path() / "a" / "b" / "settings.toml";
  env_.set("CONFIG_DIR", file.string());
  ASSERT_TRUE(Config::load());
  EXPECT_TRUE(fs::is_regular_file(file));
  // With CONFIG_DIR set, the default path must stay untouched.
  EXPECT_FALSE(fs::exists(tmp_.path() / "home" / ".config"));

  // Replaces the empty file that the first load made; the second load must read it and not empty
  // it again.
  tmp_.write("a/b/settings.toml", "log_dir = \"/l\"");
  auto config = Config::load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->log_dir, "/l");
}

TEST_F(ConfigLoadTest, UnreadableOrUnusablePaths) {
  // An empty value counts as set: it is an error and does not fall back to HOME.
  env_.set("CONFIG_DIR", "");
  EXPECT_EQ(Config::load().error().kind(), ErrorKind::InvalidConfigFile);

  env_.set("CONFIG_DIR", tmp_.path().string());  // a folder
  EXPECT_EQ(Config::load().error().kind(), ErrorKind::Io);

  // A plain file where a folder is needed, so the parent folder of the configuration file cannot
  // be made.
  tmp_.write("blocker", "");
  env_.set("CONFIG_DIR", (tmp_.path() / "blocker" / "config.toml").string());
  EXPECT_EQ(Config::load().error().kind(), ErrorKind::Io);

  // The byte 0xe9 followed by a quote is not UTF-8. This fails as a read error, before the TOML
  // rules come into play.
  tmp_.write("latin1.toml", "log_dir = \"caf\xe9\"");
  env_.set("CONFIG_DIR", (tmp_.path() / "latin1.toml").string());
  EXPECT_EQ(Config::load().error().kind(), ErrorKind::Io);
}

TEST_F(ConfigLoadTest, ConfigDirThatIsNotUtf8FallsBackToHome) {
  env_.set("CONFIG_DIR", (tmp_.path() / "bad\xff.toml").string());
  ASSERT_TRUE(Config::load());
  EXPECT_TRUE(fs::exists(tmp_.path() / "home" / ".config" / "drusk" / "config.toml"));
  // The unusable path must be ignored altogether, not created on the way to the fallback.
  EXPECT_FALSE(fs::exists(tmp_.path() / "bad\xff.toml"));
}

}  // namespace
}  // namespace drusk
