#include "drusk_lib/commit/raw.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/log.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

Status check_commit_text(const std::string& text, const char* what) {
  if (is_valid_utf8(text)) return {};
  return fail(DruskError::io_at(std::make_error_code(std::errc::illegal_byte_sequence), what));
}

std::string commit_text(const std::string& tree, const std::vector<std::string>& parents, DateTime time,
                        const std::string& author, const std::string& message) {
  std::string text = "tree " + tree + "\n";
  for (const std::string& parent : parents) text += "parent " + parent + "\n";
  text += "time " + std::to_string(time.to_millis()) + "\n";
  text += "author " + author + "\n\n";
  text += message;
  return text;
}

namespace {

// CommitObject::build without its span, which Commit::hash_object opens itself.
Result<CommitObject> build_commit(const std::string& tree, std::vector<std::string> parents, DateTime time,
                                  const std::string& author, const std::string& message) {
  // The text has no escaping: a line feed in a header line would make a
  // commit that no one can read back, and with it the whole history.
  const auto has_line_feed = [](const std::string& s) { return s.find('\n') != std::string::npos; };
  bool bad = has_line_feed(tree) || has_line_feed(author);
  for (const std::string& parent : parents) bad = bad || has_line_feed(parent);
  if (bad) {
    LOG_ERROR("commit text would not read back: line feed in tree, parent or author");
    return fail(ErrorKind::InvalidCommitObject);
  }
  std::string text = commit_text(tree, parents, time, author, message);
  std::string id = to_hex(hash_content(ObjectKind::Commit, text));
  return CommitObject{Commit{tree, std::move(parents), author, time, message, std::move(id)}, std::move(text)};
}

}  // namespace

Result<CommitObject> CommitObject::build(const std::string& tree, std::vector<std::string> parents, DateTime time,
                                         const std::string& author, const std::string& message) {
  log::Span span("hash_object");
  return build_commit(tree, std::move(parents), time, author, message);
}

Result<Commit> Commit::hash_object(const std::string& tree, std::vector<std::string> parents, DateTime time,
                                   const std::string& author, const std::string& message,
                                   const std::filesystem::path& dir, bool write) {
  log::Span span("hash_object");
  auto built = build_commit(tree, std::move(parents), time, author, message);
  DRUSK_TRY(built);
  if (write) {
    auto path = get_object_path(dir, built->commit.hash);
    if (!path) return fail(path.error());
    LOG_DEBUG("write_object path: {:?}", path->string());
    DRUSK_TRY(Input::from_bytes(std::move(built->text)).write_object(ObjectKind::Commit, *path));
    LOG_DEBUG("write_object completed");
  }
  return std::move(built->commit);
}

std::string debug_text(const Commit& commit) {
  std::string parents;
  for (const std::string& parent : commit.parents) {
    if (!parents.empty()) parents += ", ";
    parents += fmt::format("{:?}", parent);
  }
  return fmt::format("Commit {{ tree: {:?}, parents: [{}], author: {:?}, time: {}, message: {:?}, hash: {:?} }}",
                     commit.tree, parents, commit.author, commit.time.to_rfc3339(), commit.message, commit.hash);
}

void to_json(nlohmann::json& json, const Commit& commit) {
  json = nlohmann::json{{"tree", commit.tree},       {"parents", commit.parents},
                        {"author", commit.author},   {"time", commit.time.to_rfc3339()},
                        {"message", commit.message}, {"hash", commit.hash}};
}

namespace {

// The whole file at `path` when it opens, reads and is UTF-8 text; none on
// any failure, which the general reader then meets and reports. One open and
// reads until the end: no status call, and the access time is left as it is
// where the owner may ask for that (a history is read whole by every edit).
std::optional<std::string> read_text_quietly(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes(1024, '\0');  // a commit text is a few hundred bytes
  std::size_t len = 0;
  for (;;) {
    if (len == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + len, bytes.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      break;
    }
    len += static_cast<std::size_t>(n);
  }
  bytes.resize(len);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

Result<RawCommit> RawCommit::create(const std::filesystem::path& dir, const std::string& hash) {
  // Ids come from reference files and commit texts: only a well-formed id may become a path.
  auto file = object_path_text(dir, hash);
  if (!file) return fail(file.error());
  if (auto text = read_text_quietly(*file)) return RawCommit{hash, std::move(*text)};
  auto path = object_path_checked(dir, hash);
  if (!path) return fail(ErrorKind::InvalidHashString, hash);
  auto text = read_text_file(*path);
  if (!text) {
    const WrappedCause* cause = text.error().source();
    const bool missing = cause && (cause->code == std::errc::no_such_file_or_directory ||
                                   cause->code == std::errc::not_a_directory);
    if (missing || !status_readable(*path)) return fail(ErrorKind::CommitNotFound, hash);
    return fail(text.error());
  }
  return RawCommit{hash, std::move(*text)};
}

}  // namespace drusk
