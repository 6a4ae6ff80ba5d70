// The engine's one error type. Every fallible engine operation returns
// Result<T>: its value or a DruskError.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace drusk {

// Declaration order matters: the numbers are part of the error's identity.
enum class ErrorKind {
  Cancelled,
  InsufficientPermissions,
  ProjectNotFound,
  InvalidConfigFile,
  ConfigFileNotFound,
  WorkdirIsDirty,
  LockfileAlreadyExists,
  FailedToParseReference,
  PermissionDeniedToTouchRemoteRef,
  CommitNotFound,
  CommitHasMultipleParents,
  InvalidCommitObject,
  InvalidTreePath,
  FailedToParseObjectRecord,
  RootTreeNotFoundInTreeMap,
  ObjectHashIsNone,
  InvalidHashString,
  InvalidIndexFile,
  WorkdirIsClean,
  FailedToMigrateHead,
  FailedToSetHead,
  FailedToUpdateReference,
  FailedToDeleteReference,
  FailedToCollectGarbage,
  HeadNotFound,
  ActiveCommitNotFound,
  FailedToGetActiveCommit,
  FailedToSaveMark,
  FailedToLoadMark,
  Wrapped,
  Io,
  ThreadPool,
  Unknown,
};

inline constexpr int kErrorKindCount = 33;

// The lower-level error a wrapping variant (Wrapped, Io, ThreadPool) holds.
struct WrappedCause {
  std::error_code code;  // set for Io
  std::string message;   // the cause's own message
  std::string debug;     // the cause's debug description
};

class DruskError {
 public:
  explicit DruskError(ErrorKind kind) : kind_(kind) {}
  DruskError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  // Conversions used to pass lower-level failures up unchanged.
  static DruskError io(std::error_code code);
  static DruskError io_errno(int err);  // from errno
  static DruskError io_message(std::error_code code, std::string message);
  static DruskError wrapped(std::string message, std::string debug = {});
  static DruskError thread_pool(std::string message);
  // Io for a failure at `path`: the display names the path and the system's
  // reason ("io error PATH: REASON"); the debug form is that of io().
  static DruskError io_at(std::error_code code, const std::string& path);
  // This error with `path` named the same way when it is an Io that names
  // nothing yet; any other error unchanged.
  DruskError at_path(const std::string& path) const;
  // This error with `note` after its text (or as its text), for a failure
  // whose context the user must know (what was done before it failed).
  DruskError with_note(const std::string& note) const;

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // What the user interface sees: the variant's message, and its text after
  // one space when it has one (a variant without a text of its own may be
  // given the path it concerns).
  std::string display() const;
  // Used in log lines: the variant name, its quoted text or wrapped cause.
  std::string debug() const;
  // The error that caused this one (Wrapped, Io, ThreadPool), else none.
  const WrappedCause* source() const { return cause_.get(); }

  bool operator==(ErrorKind k) const { return kind_ == k; }

 private:
  ErrorKind kind_;
  std::string text_;
  std::shared_ptr<const WrappedCause> cause_;
};

// Name of a variant as written in code ("CommitNotFound").
const char* error_kind_name(ErrorKind kind);
// True for the seven variants that carry a text argument.
bool error_kind_has_text(ErrorKind kind);

template <class T>
using Result = tl::expected<T, DruskError>;
using Status = tl::expected<void, DruskError>;

// A string as the debug form shows it: in double quotes, with \" \\ \n \r \t \0
// escaped and other control bytes as \u{hex}.
std::string debug_quoted(const std::string& s);

inline tl::unexpected<DruskError> fail(ErrorKind kind) { return tl::unexpected(DruskError(kind)); }
inline tl::unexpected<DruskError> fail(ErrorKind kind, std::string text) {
  return tl::unexpected(DruskError(kind, std::move(text)));
}
inline tl::unexpected<DruskError> fail(DruskError e) { return tl::unexpected(std::move(e)); }
inline tl::unexpected<DruskError> fail_io(std::error_code code) { return tl::unexpected(DruskError::io(code)); }
inline tl::unexpected<DruskError> fail_errno(int err) { return tl::unexpected(DruskError::io_errno(err)); }

}  // namespace drusk

// Propagates a failed Result/Status out of the enclosing function. Variadic so
// that an argument holding a brace list with commas needs no extra parentheses.
#define DRUSK_TRY(...)                                                            \
  do {                                                                            \
    auto&& drusk_try_r_ = (__VA_ARGS__);                                          \
    if (!drusk_try_r_) return ::tl::unexpected(std::move(drusk_try_r_).error()); \
  } while (0)
