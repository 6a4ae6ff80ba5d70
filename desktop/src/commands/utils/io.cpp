/*
 * Puts system errors into words, checks and repairs UTF-8, and reads, writes and creates files and
 * folders through POSIX calls. The file functions hand back errno as a std::error_code, which
 * os_error_text can turn into a message. Validation and repair share one sequence checker, so they
 * agree on which bytes are valid.
 */
#include "commands/utils/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmorant {

std::string os_error_text(const std::error_code& ec) {
  // Values in these two categories are errno numbers here, so strerror can describe them; other
  // categories supply their own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

std::string os_error_text(int err) {
  // For example, 2 gives "No such file or directory (os error 2)".
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when invalid.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // These bounds apply to the second byte only. The narrowed cases exclude overlong forms (E0,
  // F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 0;
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (i + k >= s.size() || b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

// Length of the maximal prefix of an invalid sequence (replaced by one U+FFFD).
std::size_t invalid_prefix(const std::string& s, std::size_t i) {
  // Expects a position where utf8_sequence returned 0. The result is at least 1, so lossy_utf8
  // always moves forward. For E2 82 41 it is 2: one replacement character, and the 41 is then read
  // as "A".
  std::size_t k = 1;
  while (i + k < s.size() && k < 4) {
    // Extend while the bytes could still start a valid sequence.
    auto c = static_cast<unsigned char>(s[i]);
    auto next = static_cast<unsigned char>(s[i + k]);
    if (c < 0xC2 || c > 0xF4 || next < 0x80 || next > 0xBF) break;
    if (k == 1 && ((c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F) || (c == 0xF0 && next < 0x90) ||
                   (c == 0xF4 && next > 0x8F)))
      break;
    ++k;
  }
  return k;
}

}  // namespace

bool is_valid_utf8(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_prefix(bytes, i);
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

tl::expected<void, std::error_code> write_file_replacing(const fs::path& target, const std::string& content,
                                                         const fs::path& temp_dir, bool no_replace) {
  static std::atomic<unsigned> counter{0};
  // The process id and the counter keep names apart between processes and between threads.
  // temp_dir has to be on the same file system as target, because rename cannot cross file
  // systems.
  fs::path temp = temp_dir / (".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                              target.filename().string());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
  // errno is passed in by value, since close and unlink may overwrite it.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(std::error_code(err, std::system_category()));
  };
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // The fail helper is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(std::error_code(err, std::system_category()));
  }
  // With no_replace the kernel refuses an existing target in the same step as the rename, leaving
  // no gap as a separate existence check would.
  int rc = no_replace ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                      : ::rename(temp.c_str(), target.c_str());
  if (rc != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(std::error_code(err, std::system_category()));
  }
  // The rename itself is on the disk only once the folder is.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

tl::expected<void, std::error_code> create_dir_all(const fs::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st;
  if (err == EEXIST) {
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return tl::unexpected(std::error_code(EEXIST, std::system_category()));
  }
  // Only a missing parent is worth climbing for; comparing the parent with the path ends the
  // recursion at the root.
  if (err != ENOENT || !path.has_parent_path() || path.parent_path() == path)
    return tl::unexpected(std::error_code(err, std::system_category()));
  if (auto up = create_dir_all(path.parent_path()); !up) return up;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  // The folder may exist by now, because another process made it or because the path ends in a
  // slash: for "a/b/" the parent step has already created "a/b".
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return tl::unexpected(std::error_code(err, std::system_category()));
}

tl::expected<std::string, std::error_code> read_file_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(std::error_code(errno, std::system_category()));
  std::string out;
  char buf[65536];
  // Reads until end of file instead of trusting a size, and returns the bytes without checking
  // that they are UTF-8.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return tl::unexpected(std::error_code(err, std::system_category()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Accepts a name only if it stays one entry of its folder: a slash would lead elsewhere, and a NUL
// would cut the name short in system calls. Names such as ".hidden" pass.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace velmorant
