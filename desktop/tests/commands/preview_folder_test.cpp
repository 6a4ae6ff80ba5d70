// The preview folder under the shared temporary directory: what another local
// user could plant there (a link in place of the folder, a folder of their
// own, a link in place of a sub-folder) never makes a preview command write,
// replace or remove anything outside it.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "commands/mod.h"
#include "support/harness.h"

namespace velmorant::testing {
namespace {

using json = nlohmann::json;

class PreviewFolderTest : public CommandTest {
 protected:
  fs::path preview() const { return root_.path() / "tmp" / "velmorant-rozo"; }
  fs::path outside() const { return root_.path() / "elsewhere"; }
  fs::path object(const std::string& content) { return write("proj/.drusk/objects/12/abcdef", content); }
  Reply create(const std::string& name, const fs::path& object_path) {
    return callj("create_temp_file", {{"tempFileName", name}, {"objectPath", object_path}});
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(PreviewFolderTest, TheFolderIsCreatedPrivateAndAnOpenOneOfOursIsNarrowed) {
  mode_t old = ::umask(0);
  auto r = create("a.txt", object("x"));
  ::umask(old);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(mode_of(preview()), 0700u);
  ::chmod(preview().c_str(), 0777);
  ASSERT_TRUE(create("b.txt", object("y")).ok);
  EXPECT_EQ(mode_of(preview()), 0700u);
}

TEST_F(PreviewFolderTest, AFolderThatIsALinkIsRefusedByEveryPreviewCommand) {
  auto victim = write("../elsewhere/keep.txt", "precious");
  fs::create_directory_symlink(outside(), preview());
  const std::string refused = "The temp directory " + preview().string() + " is a symbolic link";
  EXPECT_EQ(create("keep.txt", object("x")).error(), refused);
  EXPECT_EQ(create("new.txt", object("x")).error(), refused);
  EXPECT_EQ(callj("cleanup_temp_file", {{"tempFilePath", preview() / "keep.txt"}}).error(), refused);
  auto removed = commands::cleanup_temp_dir();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), refused);
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_EQ(mode_of(victim) & 0200, 0200u);
  EXPECT_FALSE(fs::exists(outside() / "new.txt"));
}

TEST_F(PreviewFolderTest, AFolderOfAnotherUserIsRefusedAndKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::create_directories(preview());
  std::ofstream(preview() / "theirs.txt") << "theirs";
  ASSERT_EQ(::chown(preview().c_str(), 65534, 65534), 0);
  const std::string refused = "The temp directory " + preview().string() + " belongs to another user";
  EXPECT_EQ(create("theirs.txt", object("x")).error(), refused);
  EXPECT_EQ(callj("cleanup_temp_file", {{"tempFilePath", preview() / "theirs.txt"}}).error(), refused);
  auto removed = commands::cleanup_temp_dir();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), refused);
  EXPECT_EQ(read_text(preview() / "theirs.txt"), "theirs");
}

// A commit message with "/" makes the page name a sub-folder: a link planted
// under that name must not carry the copy, or the removal of an old copy,
// out of the preview folder.
TEST_F(PreviewFolderTest, ALinkInPlaceOfASubFolderIsNotFollowed) {
  auto victim = write("../elsewhere/a.txt", "precious");
  fs::create_directories(preview());
  fs::create_directory_symlink(outside(), preview() / "fix");
  for (const char* name : {"fix/a.txt", "fix/b.txt"}) {
    auto r = create(name, object("planted"));
    EXPECT_EQ(r.error(), "Failed to copy file: Too many levels of symbolic links (os error 40)") << name;
  }
  EXPECT_EQ(callj("cleanup_temp_file", {{"tempFilePath", preview() / "fix" / "a.txt"}}).error(),
            "The specified temp file does not exist");
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_EQ(mode_of(victim) & 0200, 0200u);
  EXPECT_FALSE(fs::exists(outside() / "b.txt"));
}

TEST_F(PreviewFolderTest, ALinkInPlaceOfTheCopyIsReplacedNotWrittenThrough) {
  auto victim = write("../elsewhere/a.txt", "precious");
  fs::create_directories(preview());
  fs::create_symlink(victim, preview() / "a.txt");
  auto r = create("a.txt", object("copy"));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(fs::is_symlink(preview() / "a.txt"));
  EXPECT_EQ(read_text(preview() / "a.txt"), "copy");
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_EQ(mode_of(victim) & 0200, 0200u);
  // Removing a link that stands for a copy removes the link alone.
  fs::create_symlink(victim, preview() / "b.txt");
  EXPECT_TRUE(callj("cleanup_temp_file", {{"tempFilePath", preview() / "b.txt"}}).ok);
  EXPECT_EQ(read_text(victim), "precious");
}

}  // namespace
}  // namespace velmorant::testing
