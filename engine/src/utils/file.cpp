/*
 * Reads, checks and durably replaces files through POSIX calls, turning errno into the engine's
 * error values. The text readers collect bytes first and then pass them through one UTF-8 check.
 * Replacement runs through AtomicFileWriter: open() creates a uniquely named temporary file beside
 * the target, append() fills it, and commit() flushes, closes, renames and finally syncs the
 * folder. The writer's state is its descriptor and temporary name; a failed append or a finished
 * commit leaves the descriptor at -1, so later calls get EBADF.
 */
#include "utils/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace drusk {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

DruskError not_utf8_error() {
  return DruskError::io_message(std::make_error_code(std::errc::illegal_byte_sequence),
                                "stream did not contain valid UTF-8");
}

// Writes all of `bytes` to `fd`, retrying short writes.
std::error_code write_all_or_code(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// A name in the folder of `path` that no other writer (thread or process) uses.
fs::path temp_name_beside(const fs::path& path) {
  // The counter separates writers within one process and the pid separates processes: "a.txt" in
  // process 4242 first becomes ".a.txt.tmp-4242-0".
  static std::atomic<unsigned long> counter{0};
  std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

}  // namespace

// Parses from the end, because the original name in the middle may itself hold dots, dashes or
// digits. For ".a.tmp-12-3" the counter starts at 10, the pid at 7, and the five characters before
// the pid are ".tmp-".
bool is_temporary_file_name(std::string_view name) {
  const auto digits_before = [&](size_t end) {  // start of the run of digits ending at `end`
    size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    return start;
  };
  if (name.size() < 2 || name.front() != '.') return false;
  const size_t counter = digits_before(name.size());
  if (counter == name.size() || counter == 0 || name[counter - 1] != '-') return false;
  const size_t pid = digits_before(counter - 1);
  if (pid == counter - 1) return false;
  constexpr std::string_view kMark = ".tmp-";
  return pid > kMark.size() && name.substr(pid - kMark.size(), kMark.size()) == kMark;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII, whatever the byte order. The code
      // below then steps through one character before this loop is tried again.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned int cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end of the text, and keeps the loop below from reading
    // past it.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

Result<std::string> read_first_line(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Streams do not promise to set errno, so EIO stands in when it is zero.
  if (!in) return fail_errno(errno ? errno : EIO);
  std::string line;
  char c;
  while (in.get(c)) {
    line.push_back(c);
    if (c == '\n') break;
  }
  // Reaching the end of the file does not set bad(), so a last line without a line feed still
  // succeeds.
  if (in.bad()) return fail_errno(EIO);
  if (!is_valid_utf8(line)) return fail(not_utf8_error());
  return line;
}

tl::expected<std::string, std::error_code> read_file_to_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  // Read straight into the text, sized as the file is; a file that grows
  // meanwhile is read on to its end.
  std::string bytes;
  struct stat st {};
  // The size is only a first guess. Pipes and files that report size 0 skip it and are read
  // entirely through `buf`.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  char buf[65536];
  for (;;) {
    // For an unchanged 10-byte file, the first read can fill all 10 bytes; the next goes to `buf`,
    // returns 0 and confirms the end.
    const bool into_bytes = have < bytes.size();
    char* to = into_bytes ? bytes.data() + have : buf;
    const size_t room = into_bytes ? bytes.size() - have : sizeof buf;
    ssize_t n = ::read(fd, to, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      std::error_code ec = last_error();
      ::close(fd);
      return tl::unexpected(ec);
    }
    if (n == 0) break;
    if (into_bytes) {
      have += static_cast<size_t>(n);
    } else {
      bytes.append(buf, static_cast<size_t>(n));
      // Keeps `have` equal to the size, so later reads also go through `buf` and append.
      have = bytes.size();
    }
  }
  ::close(fd);
  // Cuts off the zero-filled tail when the file turned out shorter than fstat reported.
  bytes.resize(have);
  return bytes;
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file_to_bytes(path);
  if (!bytes) return fail_io(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail(not_utf8_error());
  return std::move(*bytes);
}

Status write_all(int fd, std::string_view bytes) {
  if (std::error_code ec = write_all_or_code(fd, bytes)) return fail_io(ec);
  return {};
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  auto writer = AtomicFileWriter::open(path);
  if (!writer) return fail(writer.error());
  DRUSK_TRY(writer->append(bytes));
  return writer->commit();
}

Result<AtomicFileWriter> AtomicFileWriter::open(const fs::path& path) {
  fs::path temp = temp_name_beside(path);
  // O_EXCL makes an existing file of this name an error instead of something to overwrite.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail_errno(errno);
  return AtomicFileWriter(path, std::move(temp), fd);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
  // A moved-from path has an unspecified value. Without clearing it, the destructor of `other`
  // could unlink the file this writer now owns.
  other.temp_.clear();
  other.fd_ = -1;
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

// Can be called repeatedly: both fields are reset, so the destructor does nothing after a commit
// or an earlier abandon.
void AtomicFileWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status AtomicFileWriter::append(std::string_view bytes) {
  if (fd_ < 0) return fail_errno(EBADF);
  if (std::error_code ec = write_all_or_code(fd_, bytes)) {
    abandon();
    return fail_io(ec);
  }
  return {};
}

Status AtomicFileWriter::commit() {
  if (fd_ < 0) return fail_errno(EBADF);
  // The new bytes reach the disk before the name points at them.
  std::error_code ec;
  if (::fdatasync(fd_) != 0) ec = last_error();
  // close() can report a delayed write error, so its result counts too, but an earlier fdatasync
  // error is the one kept.
  if (::close(fd_) != 0 && !ec) ec = last_error();
  // Reset even when close() failed, so that abandon() cannot close a descriptor number that may
  // since have been reused.
  fd_ = -1;
  if (!ec && ::rename(temp_.c_str(), path_.c_str()) != 0) ec = last_error();
  if (ec) {
    abandon();
    return fail_io(ec);
  }
  // After the rename the temporary name is gone, so it is forgotten before the folder sync and the
  // destructor has nothing to unlink.
  temp_.clear();
  return sync_folder(path_.parent_path());
}

Status sync_folder(const fs::path& folder) {
  // A bare name such as "a.txt" has an empty parent path, which open() would refuse; it means the
  // current folder.
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; their renames are then as
  // durable as they can be made.
  if (rc != 0 && err != EINVAL && err != EROFS) return fail_errno(err);
  return {};
}

namespace {

// Opens `path` for reading and runs `flush` on its descriptor.
Status flush_opened(const fs::path& path, int (*flush)(int)) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  // A read-only descriptor is enough for both fdatasync and syncfs on Linux.
  const int rc = flush(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail_errno(err);
  return {};
}

}  // namespace

Status sync_file_data(const fs::path& path) { return flush_opened(path, ::fdatasync); }

Status sync_file_system(const fs::path& path) { return flush_opened(path, ::syncfs); }

Status create_dir_all(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Only `ec` is checked: create_directories also returns false when the folder already exists,
  // which is not a failure.
  if (ec) return fail_io(ec);
  return {};
}

bool status_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace drusk
