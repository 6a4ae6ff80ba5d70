/*
 * Checks the texts and the cause that a DruskError gives for its kinds, and the macro that hands a
 * failure up to the caller. display() is the short message, debug() the variant name with its
 * quoted text, and source() the underlying cause, which is null for the plain variants. Two tests
 * reach every kind by casting the numbers from 0 to kErrorKindCount - 1, so they rely on
 * consecutive enumerators with Unknown last.
 */
#include <gtest/gtest.h>

#include "error/error.h"

namespace drusk {
namespace {

struct DisplayCase {
  DruskError error;
  const char* display;
  const char* debug;
};

// An empty text does not change the form of a text variant: display() then ends in a space and
// debug() still prints a pair of quotes. A quote inside the text is escaped by debug() alone.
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
  EXPECT_NE(e.debug().find("Io(Os { code: 2, kind: NotFound"), std::string::npos) << e.debug();
  EXPECT_NE(e.debug().find("No such file or directory"), std::string::npos) << e.debug();
}

// Every variant in declaration order with its display text; text variants get "X".
TEST(DruskError, EveryVariantsDisplayText) {
  // Entry i belongs to the kind with value i, so a new variant needs its text at the same position
  // here. Too many entries do not compile, while too few leave null pointers at the end.
  const char* const expected[kErrorKindCount] = {
      "cancelled",
      "insufficient permissions to access X",
      "project not found",
      "invalid config file",
      "config file not found",
      "work directory is dirty",
      "lock file already exists X",
      "failed to parse reference",
      "permission denied to touch remote ref",
      "commit not found X",
      "commit has multiple parents X",
      "invalid commit object",
      "invalid tree path",
      "failed to parse object record",
      "root tree not found in tree map",
      "object hash is none",
      "invalid hash string X",
      "invalid index file",
      "workdir is clean",
      "failed to migrate head",
      "failed to set head",
      "failed to update reference",
      "failed to delete reference",
      "failed to collect garbage",
      "head not found",
      "active commit not found",
      "failed to get active commit",
      "failed to save mark X",
      "failed to load mark X",
      "wrapped error",
      "io error",
      "threadpool error",
      "unknown drusk error",
  };
  for (int i = 0; i < kErrorKindCount; ++i) {
    auto kind = static_cast<ErrorKind>(i);
    DruskError e = error_kind_has_text(kind) ? DruskError(kind, "X") : DruskError(kind);
    EXPECT_EQ(e.display(), expected[i]) << error_kind_name(kind);
  }
  // A kind added after Unknown without raising the count would escape the loop above.
  EXPECT_EQ(static_cast<int>(ErrorKind::Unknown), kErrorKindCount - 1);
}

TEST(DruskError, WrappingVariantsShowTheCauseOnlyInDebugAndSource) {
  DruskError wrapped = DruskError::wrapped("legacy index damaged");
  EXPECT_EQ(wrapped.display(), "wrapped error");
  EXPECT_EQ(wrapped.debug(), "Wrapped(\"legacy index damaged\")");
  ASSERT_NE(wrapped.source(), nullptr);
  EXPECT_EQ(wrapped.source()->message, "legacy index damaged");

  DruskError pool = DruskError::thread_pool("no threads");
  EXPECT_EQ(pool.display(), "threadpool error");
  EXPECT_EQ(pool.debug(), "ThreadPool(\"no threads\")");

  // An error given its own message prints as Custom with that message, while one made from errno
  // prints as Os with the number and the system's text, as EACCES does below.
  DruskError custom = DruskError::io_message(std::make_error_code(std::errc::illegal_byte_sequence),
                                             "stream did not contain valid UTF-8");
  EXPECT_EQ(custom.display(), "io error");
  EXPECT_EQ(custom.debug(), "Io(Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" })");

  EXPECT_EQ(DruskError::io_errno(EACCES).debug(),
            "Io(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" })");
}

TEST(DruskError, DebugFormEscapesControlCharacters) {
  // The length 7 keeps the zero byte, at which a plain C string would end: a, newline, b, tab,
  // backslash, zero, escape.
  EXPECT_EQ(DruskError(ErrorKind::CommitNotFound, std::string("a\nb\t\\\0\x1b", 7)).debug(),
            "CommitNotFound(\"a\\nb\\t\\\\\\0\\u{1b}\")");
}

TEST(DruskError, TryPassesTheFirstFailureOn) {
  auto step = [](bool ok) -> Status { return ok ? Status{} : fail(ErrorKind::HeadNotFound); };
  // run(true, false) gets past the first step, then DRUSK_TRY returns the second step's error
  // before the 7 is reached. The error of a Status thereby becomes the error of a Result<int>.
  auto run = [&](bool a, bool b) -> Result<int> {
    DRUSK_TRY(step(a));
    DRUSK_TRY(step(b));
    return 7;
  };
  EXPECT_EQ(run(true, true), 7);
  EXPECT_EQ(run(true, false).error().kind(), ErrorKind::HeadNotFound);
}

TEST(DruskError, SevenVariantsCarryText) {
  int with_text = 0;
  // A bool adds 1 or 0. The seven are the entries with an X in the display table above, so both
  // tests change when a variant gains or loses its text.
  for (int i = 0; i < kErrorKindCount; ++i) with_text += error_kind_has_text(static_cast<ErrorKind>(i));
  EXPECT_EQ(with_text, 7);
  EXPECT_STREQ(error_kind_name(ErrorKind::Unknown), "Unknown");
  EXPECT_STREQ(error_kind_name(ErrorKind::Cancelled), "Cancelled");
}

}  // namespace
}  // namespace drusk
