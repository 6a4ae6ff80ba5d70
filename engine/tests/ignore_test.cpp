// Ignore rules: the wildcard language, ignore files and the decision for one path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "drusk_lib/ignore.h"
#include "drusk_lib/status.h"
#include "tree_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TreeRepoTest;

TEST(PatternTest, MatchesTheWildcardLanguage) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      // "*" and "?" match "/" and a leading dot too.
      {"*.log", "a.log", true},
      {"*.log", "a/b/c.log", true},
      {"*.log", ".log", true},
      {"*.log", "a.log.txt", false},
      {"a*b", "a/x/b", true},
      {"a?b", "a/b", true},
      {"a?b", "ab", false},
      {"?", "é", true},  // one character, not one byte
      {"~$*", "~$report.docx", true},
      {"~$*", "x~$report.docx", false},
      {"*", "", true},
      {"build", "build", true},
      {"build", "build/x", false},
      // ASCII case is folded, nothing else.
      {"*.log", "notes.LOG", true},
      {"Build", "bUILD", true},
      {"É", "é", false},
      {"[a-c]x", "Bx", true},
      {"[A-C]x", "bx", true},
      {"[0-9]", "5", true},
      {"[!0-9]", "5", false},
      {"[!0-9]", "a", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[?]", "?", true},
      {"[?]", "a", false},
      {"[*]", "*", true},
      {"[[]", "[", true},
      {"[z-a]", "m", false},
      // "**" stands for whole components.
      {"**/build", "build", true},
      {"**/build", "a/build", true},
      {"**/build", "a/b/build", true},
      {"**/build", "abuild", false},
      {"build/**", "build/x.txt", true},
      {"build/**", "build/sub/y.txt", true},
      {"build/**", "build", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"**", "anything/at/all", true},
      {"**/*.txt", "x.txt", true},
      {"**/**/c", "a/b/c", true},
  };
  for (const Case& c : cases) {
    auto pattern = Pattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.path), c.match) << c.pattern << " against " << c.path;
  }
}

TEST(PatternTest, RefusesTheInvalidForms) {
  for (const char* text : {"***", "a***", "**a", "a**", "a/**b", "x**/y", "[abc", "[", "[!", "[]", "[!]", "a[b"}) {
    auto pattern = Pattern::compile(text);
    EXPECT_FALSE(pattern) << text;
  }
}

TEST(PatternTest, TextThatIsNotUtf8MatchesNothing) {
  auto pattern = Pattern::compile("*");
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->matches("a\xff"));
}

TEST(PatternTest, RuleFileLines) {
  // Empty, white-space-only and "#" lines are skipped; " #x" is a pattern with
  // its space; a bad line is skipped while the others apply; CRLF ends lines.
  RuleSet rules = build_pattern("\n   \n#comment\n #x\n***\n*.tmp\r\nlast ");
  std::vector<std::string> texts;
  for (const Pattern& p : rules) texts.push_back(p.text());
  EXPECT_EQ(texts, (std::vector<std::string>{" #x", "*.tmp", "last "}));
}

class IgnoreTest : public TreeRepoTest {
 protected:
  bool ignored(const std::string& relative) {
    IgnoreRules rules = drusk_.parse_ignore_rules();
    return drusk_.is_ignored(key(relative), rules);
  }
};

TEST_F(IgnoreTest, DefaultListAndProjectPatterns) {
  ASSERT_TRUE(drusk_.update_project_ignore_file({"build/**", "**/out"}));
  EXPECT_EQ(tmp_.read("work/.drusk/DRUSKIGNORE"), std::string(Drusk::kDefaultIgnore) + "\nbuild/**\n**/out");
  struct Case {
    const char* path;
    bool ignored;
  } cases[] = {
      {"build/x.txt", true},  {"build/sub/y.txt", true}, {"build", false},       {"out", true},
      {"a/out", true},        {"notes.LOG", true},       {"a/b/c.log", true},    {".DS_Store", true},
      {"x/.DS_Store", true},  {"x/~$doc.docx", true},    {"report.txt", false},  {"x/.drusk", true},
      {"x/.drusk/y", false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ignored(c.path), c.ignored) << c.path;
}

TEST_F(IgnoreTest, AnEmptyListLeavesTheDefaultsAndALineFeed) {
  ASSERT_TRUE(drusk_.update_project_ignore_file({}));
  EXPECT_EQ(tmp_.read("work/.drusk/DRUSKIGNORE"), std::string(Drusk::kDefaultIgnore) + "\n");
}

TEST_F(IgnoreTest, FolderIgnoreFilesMatchRelativePathsAndNamesEverywhere) {
  write("docs/.druskignore", "sketch*\n");
  write("docs/sketch1.txt", "1");
  write("other/sketch2.txt", "2");
  write("docs/notes.txt", "n");
  EXPECT_TRUE(ignored("docs/sketch1.txt"));
  EXPECT_TRUE(ignored("other/sketch2.txt"));  // by its name alone
  EXPECT_FALSE(ignored("docs/notes.txt"));
}

TEST_F(IgnoreTest, RelativeMatchStartsAtTheFolderOfTheIgnoreFile) {
  write("docs/.druskignore", "draft/*.md\n");
  write("docs/draft/a.md", "a");
  write("draft/b.md", "b");
  EXPECT_TRUE(ignored("docs/draft/a.md"));
  EXPECT_FALSE(ignored("draft/b.md"));
}

TEST_F(IgnoreTest, MissingProjectFileGivesNoRulesButFolderFilesStillApply) {
  fs::remove(repo() / "DRUSKIGNORE");
  write("sub/.druskignore", "*.tmp");
  EXPECT_FALSE(ignored("a.log"));
  EXPECT_TRUE(ignored("sub/x.tmp"));
}

TEST_F(IgnoreTest, UnreadableIgnoreFilesAreSkipped) {
  write("sub/.druskignore", "\xff\xfe*.txt");  // not UTF-8
  EXPECT_FALSE(ignored("a.txt"));
  EXPECT_TRUE(ignored("a.log"));
}

TEST_F(IgnoreTest, ProjectFileReplacesAnIgnoreFileInTheRepositoryFolder) {
  write(".drusk/.druskignore", "*.txt");
  EXPECT_FALSE(ignored("a.txt"));
}

TEST_F(IgnoreTest, PrintsOneLinePerRuleSetExamined) {
  write("sub/.druskignore", "*.tmp");
  IgnoreRules rules = drusk_.parse_ignore_rules();
  ASSERT_EQ(rules.size(), 2u);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(drusk_.is_ignored(key(".drusk"), rules));  // the repository folder: no line
  EXPECT_FALSE(drusk_.is_ignored(key("a.txt"), rules));
  EXPECT_TRUE(drusk_.is_ignored(key("b.log"), rules));
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string a = key("a.txt"), b = key("b.log");
  const std::string no = " is ignored: matched_file_name: false, matched_rel_path: false\n";
  // Two sets for a.txt; b.log stops at the set that matches it, whichever comes first.
  EXPECT_EQ(out.find("Checking if " + key(".drusk") + " "), std::string::npos);
  EXPECT_NE(out.find("Checking if " + a + no + "Checking if " + a + no), std::string::npos) << out;
  EXPECT_NE(out.find("Checking if " + b + " is ignored: matched_file_name: true, matched_rel_path: true\n"),
            std::string::npos)
      << out;
}

// The repository folder is searched without listing the folders of the object
// store that hold no folder: the files found must be those a full listing finds.
TEST_F(IgnoreTest, IgnoreFilesAnywhereInTheRepositoryFolderAreFound) {
  struct Case {
    const char* path;  // below .drusk
    enum { File, Folder, LinkToFile, LinkToFolder } kind;
    bool found;
  } cases[] = {
      {"objects/ab/.druskignore", Case::File, true},            // beside objects, no folder inside
      {"objects/ab/aaaa", Case::File, false},
      {"objects/cd/bbbb", Case::File, false},                     // no ignore file
      {"objects/ef/deep/.druskignore", Case::File, true},       // a folder that holds one
      {"objects/ef/.druskignore", Case::File, true},
      {"objects/gh/.druskignore/x", Case::File, false},          // a folder of that name
      {"objects/ij/.druskignore", Case::LinkToFile, false},      // a link of that name
      {"objects/kl", Case::LinkToFolder, false},                 // a link to a folder that holds one
      {"objects/mn", Case::Folder, false},                       // empty
      {".druskignore", Case::File, true},
      {"refs/heads/.druskignore", Case::File, true},
  };
  write("elsewhere/.druskignore", "*.x");
  std::set<std::string> expected;
  for (const Case& c : cases) {
    const fs::path at = repo() / c.path;
    fs::create_directories(at.parent_path());
    switch (c.kind) {
      case Case::File: write(std::string(".drusk/") + c.path, "*.tmp"); break;
      case Case::Folder: fs::create_directories(at); break;
      case Case::LinkToFile: fs::create_symlink(work() / "elsewhere/.druskignore", at); break;
      case Case::LinkToFolder: fs::create_directory_symlink(work() / "elsewhere", at); break;
    }
    if (c.found) expected.insert(at.string());
  }
  // A store with as many prefix folders as a long history has (they are
  // looked at in parallel), a few of them holding an ignore file or a folder.
  for (int i = 0; i < 256; ++i) {
    char prefix[3];
    std::snprintf(prefix, sizeof prefix, "%02x", i);
    const fs::path folder = repo() / "objects" / "store" / prefix;
    fs::create_directories(folder);
    write(".drusk/objects/store/" + std::string(prefix) + "/" + std::string(62, 'c'), "object");
    if (i % 50 == 7) {
      write(".drusk/objects/store/" + std::string(prefix) + "/.druskignore", "*.tmp");
      expected.insert((folder / ".druskignore").string());
    }
    if (i % 60 == 9) {
      write(".drusk/objects/store/" + std::string(prefix) + "/inner/.druskignore", "*.tmp");
      expected.insert((folder / "inner" / ".druskignore").string());
    }
  }
  std::vector<std::string> files;
  collect_ignore_files(repo().string(), files);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
  EXPECT_EQ(files.size(), expected.size());  // each once
}

// A status takes the ignore files from its work-directory map and searches
// .drusk and .velmorant apart; it finds the same rule sets as loading them
// afresh, also where those folders are links (which a walk of the root does
// not follow).
TEST_F(IgnoreTest, StatusFindsTheRuleSetsOfAFreshLoad) {
  write("sub/.druskignore", "*.a");
  write(".drusk/objects/ab/.druskignore", "*.b");
  write("elsewhere/.druskignore", "*.c");
  auto keys = [](const IgnoreRules& rules) {
    std::vector<std::string> out;
    for (const auto& [folder, set] : rules) out.push_back(folder);
    return out;
  };
  for (bool velmorant_is_link : {false, true}) {
    fs::remove_all(work() / ".velmorant");
    if (velmorant_is_link)
      fs::create_directory_symlink(work() / "elsewhere", work() / ".velmorant");
    else
      write(".velmorant/.druskignore", "*.d");
    auto map = drusk_.build_workdir_map();
    ASSERT_TRUE(map) << map.error().debug();
    EXPECT_EQ(keys(ignore_rules_of_map(drusk_, *map)), keys(drusk_.parse_ignore_rules())) << velmorant_is_link;
  }
}

}  // namespace
}  // namespace drusk
