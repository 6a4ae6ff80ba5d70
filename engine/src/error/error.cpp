/*
 * Builds the engine's error values and turns them into text for users and for logs. A table
 * indexed by ErrorKind supplies each kind's name and base message. The factories for Io, Wrapped
 * and ThreadPool store a cause whose debug string is rendered at creation, so debug() only has to
 * wrap it in the kind's name. Path and note text is kept apart from that cause: display() appends
 * it, while debug() prefers the cause when there is one.
 */
#include "error/error.h"

#include <array>
#include <cerrno>

namespace drusk {
namespace {

// has_text marks the kinds whose text is an argument of their own, which display() and debug()
// then print even when it is empty.
struct KindInfo {
  const char* name;
  const char* message;
  bool has_text;
};

// Indexed by the numeric value of ErrorKind, so the rows must stay in the enum's order. An extra
// row fails to compile, but a missing one leaves null pointers in the last entry, and a swapped
// pair silently mislabels errors.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"Cancelled", "cancelled", false},
    {"InsufficientPermissions", "insufficient permissions to access", true},
    {"ProjectNotFound", "project not found", false},
    {"InvalidConfigFile", "invalid config file", false},
    {"ConfigFileNotFound", "config file not found", false},
    {"WorkdirIsDirty", "work directory is dirty", false},
    {"LockfileAlreadyExists", "lock file already exists", true},
    {"FailedToParseReference", "failed to parse reference", false},
    {"PermissionDeniedToTouchRemoteRef", "permission denied to touch remote ref", false},
    {"CommitNotFound", "commit not found", true},
    {"CommitHasMultipleParents", "commit has multiple parents", true},
    {"InvalidCommitObject", "invalid commit object", false},
    {"InvalidTreePath", "invalid tree path", false},
    {"FailedToParseObjectRecord", "failed to parse object record", false},
    {"RootTreeNotFoundInTreeMap", "root tree not found in tree map", false},
    {"ObjectHashIsNone", "object hash is none", false},
    {"InvalidHashString", "invalid hash string", true},
    {"InvalidIndexFile", "invalid index file", false},
    {"WorkdirIsClean", "workdir is clean", false},
    {"FailedToMigrateHead", "failed to migrate head", false},
    {"FailedToSetHead", "failed to set head", false},
    {"FailedToUpdateReference", "failed to update reference", false},
    {"FailedToDeleteReference", "failed to delete reference", false},
    {"FailedToCollectGarbage", "failed to collect garbage", false},
    {"HeadNotFound", "head not found", false},
    {"ActiveCommitNotFound", "active commit not found", false},
    {"FailedToGetActiveCommit", "failed to get active commit", false},
    {"FailedToSaveMark", "failed to save mark", true},
    {"FailedToLoadMark", "failed to load mark", true},
    {"Wrapped", "wrapped error", false},
    {"Io", "io error", false},
    {"ThreadPool", "threadpool error", false},
    {"Unknown", "unknown drusk error", false},
}};

// No range check: kind must be one of the declared enumerators.
const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<size_t>(kind)]; }

}  // namespace

std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass the
  // c < 0x20 test and be escaped. As it is, UTF-8 sequences go through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

namespace {

// The kind of a system error, named as the debug form shows it.
const char* io_kind_name(const std::error_code& code) {
  // Other categories number their errors independently, so their values must not be matched
  // against errno constants.
  if (code.category() != std::generic_category() && code.category() != std::system_category()) return "Uncategorized";
  switch (code.value()) {
    case ENOENT: return "NotFound";
    case EACCES: case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EILSEQ: return "InvalidData";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case E2BIG: return "ArgumentListTooLong";
    case ENOMEM: return "OutOfMemory";
    case EPIPE: return "BrokenPipe";
    case EAGAIN: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case ESPIPE: return "NotSeekable";
    case ENOSYS: return "Unsupported";
    default: return "Uncategorized";
  }
}

}  // namespace

const char* error_kind_name(ErrorKind kind) { return info(kind).name; }
bool error_kind_has_text(ErrorKind kind) { return info(kind).has_text; }

// Passing the code's own message makes io_message choose the "Os" form.
DruskError DruskError::io(std::error_code code) {
  return io_message(code, code.message());
}

DruskError DruskError::io_errno(int err) { return io(std::error_code(err, std::generic_category())); }

DruskError DruskError::io_message(std::error_code code, std::string message) {
  DruskError e(ErrorKind::Io);
  auto cause = std::make_shared<WrappedCause>();
  cause->code = code;
  // A system error shows its number; an error with a message of our own shows that message.
  if (message == code.message())
    cause->debug = "Os { code: " + std::to_string(code.value()) + ", kind: " + io_kind_name(code) +
                   ", message: " + debug_quoted(message) + " }";
  else
    cause->debug = std::string("Custom { kind: ") + io_kind_name(code) + ", error: " + debug_quoted(message) + " }";
  // Moved only now, because the comparison and both debug forms above read message.
  cause->message = std::move(message);
  e.cause_ = std::move(cause);
  return e;
}

DruskError DruskError::io_at(std::error_code code, const std::string& path) {
  DruskError e = io(code);
  // Filling text_ also makes a later at_path() leave this error alone, so the first path named is
  // the one kept.
  e.text_ = path + ": " + code.message();
  return e;
}

DruskError DruskError::at_path(const std::string& path) const {
  // An Io error that already has text, be it a path or a note, is returned as is. Call at_path()
  // before with_note(), or the path is lost.
  if (kind_ != ErrorKind::Io || !text_.empty()) return *this;
  DruskError e = *this;
  // An Io error built straight from its kind has no cause, hence the fallback. The cause itself is
  // shared with the original and stays unchanged.
  e.text_ = path + ": " + (cause_ ? cause_->message : std::string("unknown error"));
  return e;
}

DruskError DruskError::with_note(const std::string& note) const {
  DruskError e = *this;
  // Notes accumulate, separated by a space: text "a" with note "b" gives "a b".
  e.text_ = text_.empty() ? note : text_ + " " + note;
  return e;
}

DruskError DruskError::wrapped(std::string message, std::string debug) {
  DruskError e(ErrorKind::Wrapped);
  auto cause = std::make_shared<WrappedCause>();
  // An empty debug argument means the quoted message is used instead. This has to run before
  // message is moved from on the next statement.
  cause->debug = debug.empty() ? debug_quoted(message) : std::move(debug);
  cause->message = std::move(message);
  e.cause_ = std::move(cause);
  return e;
}

DruskError DruskError::thread_pool(std::string message) {
  DruskError e(ErrorKind::ThreadPool);
  auto cause = std::make_shared<WrappedCause>();
  cause->debug = debug_quoted(message);
  cause->message = std::move(message);
  e.cause_ = std::move(cause);
  return e;
}

std::string DruskError::display() const {
  const KindInfo& k = info(kind_);
  if (k.has_text || !text_.empty()) return std::string(k.message) + " " + text_;
  return k.message;
}

std::string DruskError::debug() const {
  const KindInfo& k = info(kind_);
  // Text is shown for kinds that own one, or when no cause exists. An Io error with a path
  // therefore still prints its cause, as in Io(Os { ... }), without the path.
  if (k.has_text || (!text_.empty() && !cause_)) return std::string(k.name) + "(" + debug_quoted(text_) + ")";
  if (cause_) return std::string(k.name) + "(" + cause_->debug + ")";
  return k.name;
}

}  // namespace drusk
