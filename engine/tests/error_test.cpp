#include <gtest/gtest.h>

#include "error/error.h"

namespace drusk {
namespace {

struct DisplayCase {
  DruskError error;
  const char* display;
  const char* debug;
};

TEST(DruskError, DisplayAndDebugForms) {
  const DisplayCase cases[] = {
      {DruskError(ErrorKind::Cancelled), "cancelled", "Cancelled"},
      {DruskError(ErrorKind::LockfileAlreadyExists, "/p/.drusk/COMMIT.lock"),
       "lock file already exists /p/.drusk/COMMIT.lock", "LockfileAlreadyExists(\"/p/.drusk/COMMIT.lock\")"},
      {DruskError(ErrorKind::CommitNotFound, "ab"), "commit not found ab", "CommitNotFound(\"ab\")"},
      {DruskError(ErrorKind::InvalidHashString, ""), "invalid hash string ", "InvalidHashString(\"\")"},
      {DruskError(ErrorKind::FailedToLoadMark, "a\"b"), "failed to load mark a\"b", "FailedToLoadMark(\"a\\\"b\")"},
      {DruskError(ErrorKind::ProjectNotFound), "project not found", "ProjectNotFound"},
      {DruskError(ErrorKind::WorkdirIsClean), "workdir is clean", "WorkdirIsClean"},
      {DruskError(ErrorKind::Unknown), "unknown drusk error", "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.source(), nullptr);
  }
}

TEST(DruskError, IoDisplaysOnlyItsMessageAndCarriesTheCause) {
  DruskError e = DruskError::io_errno(ENOENT);
  EXPECT_EQ(e.display(), "io error");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->code.value(), ENOENT);
  EXPECT_NE(e.debug().find("Io(Os { code: 2"), std::string::npos) << e.debug();
  EXPECT_NE(e.debug().find("No such file or directory"), std::string::npos) << e.debug();
}

TEST(DruskError, SevenVariantsCarryText) {
  int with_text = 0;
  for (int i = 0; i < kErrorKindCount; ++i) with_text += error_kind_has_text(static_cast<ErrorKind>(i));
  EXPECT_EQ(with_text, 7);
  EXPECT_STREQ(error_kind_name(ErrorKind::Unknown), "Unknown");
  EXPECT_STREQ(error_kind_name(ErrorKind::Cancelled), "Cancelled");
}

}  // namespace
}  // namespace drusk
