/*
 * Opens and checks the preview folder, walks to folders inside it and copies bytes between open
 * files. The work is done on descriptors: open_preview_dir returns one for the folder, and
 * open_parent_inside starts from such a descriptor and opens one component at a time relative to
 * the last. Fd owns each descriptor on the way, so an early return closes it.
 */
#include "commands/utils/preview_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/utils/io.h"

namespace velmorant {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // release() leaves the other object at -1, so its destructor closes nothing and the descriptor
    // keeps a single owner.
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path preview_dir_path() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return base / "velmorant-rozo";
}

tl::expected<Fd, PreviewDirError> open_preview_dir(bool create) {
  const fs::path dir = preview_dir_path();
  if (create) {
    if (auto made = create_dir_all(dir.parent_path()); !made)
      return tl::unexpected(PreviewDirError{PreviewDirError::CannotCreate, os_error_text(made.error())});
    // An entry that already exists is accepted here; the checks on the opened descriptor below
    // decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return tl::unexpected(PreviewDirError{PreviewDirError::CannotCreate, os_error_text(errno)});
  }
  Fd fd(::open(dir.c_str(), kDirFlags));
  if (!fd) {
    // Saved at once, because lstat below may overwrite errno.
    int err = errno;
    struct stat st;
    if (err == ELOOP || (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
      return tl::unexpected(
          PreviewDirError{PreviewDirError::Refused, "The temp directory " + dir.string() + " is a symbolic link"});
    if (err == ENOENT) return tl::unexpected(PreviewDirError{PreviewDirError::Missing, os_error_text(err)});
    return tl::unexpected(PreviewDirError{PreviewDirError::CannotCreate, os_error_text(err)});
  }
  struct stat st;
  // Asks the descriptor, not the path, so the owner and mode are those of the folder that was
  // really opened, even if the path changes meanwhile.
  if (::fstat(fd.get(), &st) != 0)
    return tl::unexpected(PreviewDirError{PreviewDirError::CannotCreate, os_error_text(errno)});
  if (st.st_uid != ::geteuid())
    return tl::unexpected(
        PreviewDirError{PreviewDirError::Refused, "The temp directory " + dir.string() + " belongs to another user"});
  // Mode 0755 & 077 leaves 055, so the folder is narrowed; 0700 leaves 0 and is kept.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return tl::unexpected(PreviewDirError{PreviewDirError::CannotCreate, os_error_text(errno)});
  return fd;
}

tl::expected<Fd, std::error_code> open_parent_inside(int preview_dir, const fs::path& relative) {
  // A duplicate, because `current` is closed on each step down while the caller's descriptor must
  // stay open.
  Fd current(::dup(preview_dir));
  if (!current) return tl::unexpected(last_error());
  fs::path parent = relative.parent_path();
  // For "a/b/c.txt" this opens "a", then "b" inside it; for "c.txt" the parent is empty and the
  // duplicate itself is returned.
  for (const auto& part : parent) {
    if (part.empty() || part == ".") continue;
    Fd next(::openat(current.get(), part.c_str(), kDirFlags));
    if (!next) {
      // Opening a link as a folder without following it says "not a folder";
      // say what it is.
      struct stat st;
      if (errno == ENOTDIR && ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        errno = ELOOP;
      return tl::unexpected(last_error());
    }
    current = std::move(next);
  }
  return current;
}

tl::expected<void, std::error_code> copy_contents(int from, int to) {
  for (;;) {
    // Null offsets make the kernel advance both files' own positions, so the buffer loop below can
    // carry on where this one stopped.
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return tl::unexpected(last_error());
    break;  // not supported between these files: copy through a buffer
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (n == 0) return {};
    // write may take fewer bytes than asked, so the rest is offered again from `done`.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(last_error());
      }
      done += w;
    }
  }
}

}  // namespace velmorant
