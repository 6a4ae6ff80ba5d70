#include "utils/hash_object/hash_object.h"

#include <blake3.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "utils/file.h"
#include "utils/hash_object/temp_file.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// The folder an object file's folder is in.
fs::path object_dir_of(const fs::path& object_path) {
  fs::path dir = object_path.parent_path().parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Whether `object_path` holds what a store of `content_len` bytes would put
// there. A regular file of another length is what a power loss can leave of
// an object whose name reached the disk before its bytes: it gets replaced.
// Anything else under the name (a folder, even a dangling link) is left alone.
enum class Existing { None, Keep, Damaged };
Existing existing_object(const fs::path& object_path, std::optional<std::uint64_t> content_len) {
  struct stat st {};
  if (::lstat(object_path.c_str(), &st) != 0) return Existing::None;
  if (!S_ISREG(st.st_mode) || !content_len || static_cast<std::uint64_t>(st.st_size) == *content_len)
    return Existing::Keep;
  return Existing::Damaged;
}

// Names the written temporary file `object_path` unless an intact object is
// there already.
Status publish_object(TempFile& temp, const fs::path& object_path, std::uint64_t content_len) {
  const Existing existing = existing_object(object_path, content_len);
  if (existing == Existing::Keep) return {};  // the temporary file goes with `temp`
  const fs::path folder = object_path.parent_path();
  if (existing == Existing::None && !folder.empty() && !status_readable(folder)) DRUSK_TRY(create_dir_all(folder));
  return temp.publish(object_path, existing == Existing::Damaged);
}

// Large objects start on their way to the disk at once, without waiting:
// the flush that has to come before a reference names them (one for the whole
// commit) then finds most of the work done.
void start_writeback(int fd, std::uint64_t len) {
  constexpr std::uint64_t kWritebackMin = 1u << 20;
  if (len >= kWritebackMin) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Stores `content`, already in memory and hashed, at `object_path` unless an
// intact object is there: nothing is written for an object the store has.
// The temporary file is named beside the object (a rename in one folder is the
// cheapest way to name a small file).
Status place_content(std::string_view content, const fs::path& object_path) {
  const Existing existing = existing_object(object_path, content.size());
  if (existing == Existing::Keep) return {};
  const fs::path folder = object_path.parent_path();
  if (existing == Existing::None && !folder.empty() && !status_readable(folder)) DRUSK_TRY(create_dir_all(folder));
  auto temp = TempFile::create_named_in(folder.empty() ? fs::path(".") : folder);
  DRUSK_TRY(temp);
  DRUSK_TRY(write_all(temp->fd(), content));
  return temp->publish(object_path, existing == Existing::Damaged);
}

// A named temporary file in `folder`, which is made only when the first try
// finds it missing: most objects land in a folder that exists already.
Result<TempFile> temp_file_beside(const fs::path& folder) {
  auto temp = TempFile::create_named_in(folder);
  if (temp) return temp;
  const WrappedCause* cause = temp.error().source();
  if (!cause || cause->code != std::errc::no_such_file_or_directory) return temp;
  DRUSK_TRY(create_dir_all(folder));
  return TempFile::create_named_in(folder);
}

Result<std::pair<Digest, std::string>> hash_and_store(Input& input, ObjectKind kind, bool write,
                                                      const fs::path& object_dir) {
  auto digest = write ? input.store(kind, object_dir) : input.hash(kind);
  DRUSK_TRY(digest);
  return std::pair{*digest, to_hex(*digest)};
}

}  // namespace

const char* object_kind_name(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Blob:
      return "blob";
    case ObjectKind::Tree:
      return "tree";
    case ObjectKind::Commit:
      return "commit";
  }
  return "blob";
}

std::optional<ObjectKind> parse_object_kind(std::string_view name) {
  if (name == "blob") return ObjectKind::Blob;
  if (name == "tree") return ObjectKind::Tree;
  if (name == "commit") return ObjectKind::Commit;
  return std::nullopt;
}

std::string to_hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

Result<Input> Input::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail_errno(err);
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < kParallelReadThreshold)
    return Input(File{fd, S_ISREG(st.st_mode)});
  return Input(Large{fd, static_cast<std::uint64_t>(st.st_size)});
}

Input Input::from_bytes(std::string bytes) { return Input(Bytes{std::move(bytes)}); }

Input::Input(Input&& other) noexcept : source_(std::move(other.source_)) { other.source_ = Bytes{}; }

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    release();
    source_ = std::move(other.source_);
    other.source_ = Bytes{};
  }
  return *this;
}

Input::~Input() { release(); }

void Input::release() noexcept {
  int* fd = nullptr;
  if (auto* large = std::get_if<Large>(&source_)) fd = &large->fd;
  if (auto* file = std::get_if<File>(&source_)) fd = &file->fd;
  if (fd && *fd >= 0) ::close(*fd);
  if (fd) *fd = -1;
}

Result<Digest> Input::hash(ObjectKind kind) {
  std::uint64_t len = 0;
  return read_pass(kind, -1, len);
}

Result<Digest> Input::store(ObjectKind kind, const fs::path& object_dir) {
  auto small = read_whole_if_small();
  DRUSK_TRY(small);
  if (*small) {
    const Digest digest = hash_content(kind, **small);
    auto object_path = get_object_path(object_dir, to_hex(digest));
    DRUSK_TRY(object_path);
    DRUSK_TRY(place_content(**small, *object_path));
    return digest;
  }

  auto temp = TempFile::create_in(object_dir);
  DRUSK_TRY(temp);
  std::uint64_t len = 0;
  auto digest = read_pass(kind, temp->fd(), len);
  DRUSK_TRY(digest);
  start_writeback(temp->fd(), len);
  auto object_path = get_object_path(object_dir, to_hex(*digest));
  DRUSK_TRY(object_path);
  DRUSK_TRY(publish_object(*temp, *object_path, len));
  return digest;
}

Status Input::write_object(ObjectKind kind, const fs::path& object_path) {
  std::optional<std::uint64_t> known_len;
  if (const auto* large = std::get_if<Large>(&source_)) known_len = large->size;
  if (const auto* bytes = std::get_if<Bytes>(&source_)) known_len = bytes->data.size();
  if (existing_object(object_path, known_len) == Existing::Keep) return {};

  const auto names_id = [&](const Digest& digest) -> Status {
    if (object_path.parent_path().filename().native() + object_path.filename().native() == to_hex(digest))
      return {};
    return fail(DruskError::io_message(std::make_error_code(std::errc::io_error),
                                       "the content changed while it was stored: it does not have the id that " +
                                           object_path.string() + " names"));
  };
  auto small = read_whole_if_small();
  DRUSK_TRY(small);
  if (*small) {
    DRUSK_TRY(names_id(hash_content(kind, **small)));
    return place_content(**small, object_path);
  }

  auto temp = TempFile::create_in(object_dir_of(object_path));
  DRUSK_TRY(temp);
  std::uint64_t len = 0;
  auto digest = read_pass(kind, temp->fd(), len);
  DRUSK_TRY(digest);
  DRUSK_TRY(names_id(*digest));
  return publish_object(*temp, object_path, len);
}

Status store_known(std::string_view content, const fs::path& object_path) {
  const fs::path folder = object_path.parent_path().empty() ? fs::path(".") : object_path.parent_path();
  auto temp = temp_file_beside(folder);
  DRUSK_TRY(temp);
  DRUSK_TRY(write_all(temp->fd(), content));
  auto named = temp->publish_if_free(object_path);
  DRUSK_TRY(named);
  if (*named) return {};
  // Something has the name already: what write_object would have found first.
  switch (existing_object(object_path, content.size())) {
    case Existing::Damaged:
      return temp->publish(object_path, true);
    case Existing::None:  // gone again meanwhile
      return temp->publish(object_path, false);
    case Existing::Keep:
      break;
  }
  return {};  // the temporary file goes with `temp`
}

Result<std::pair<Digest, std::string>> hash_object(const fs::path& path, ObjectKind kind, bool write,
                                                   const fs::path& object_dir) {
  auto input = Input::open(path);
  DRUSK_TRY(input);
  return hash_and_store(*input, kind, write, object_dir);
}

Result<std::pair<Digest, std::string>> hash_bytes_object(std::string bytes, ObjectKind kind, bool write,
                                                         const fs::path& object_dir) {
  Input input = Input::from_bytes(std::move(bytes));
  return hash_and_store(input, kind, write, object_dir);
}

}  // namespace drusk
