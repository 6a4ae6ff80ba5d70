/*
 * Takes a lock by creating a file and gives it up by unlinking it, so the file's existence is the
 * whole lock state. A Lock with a non-empty path owns its file, and moving it empties the source
 * so that the file is removed once. The Drusk methods work on the SWITCH and COMMIT files by name,
 * without a Lock object.
 */
#include "utils/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "drusk_lib/mod.h"
#include "utils/file.h"

namespace drusk {

Result<Lock> Lock::create(const fs::path& path) {
  if (status_readable(path)) return fail(ErrorKind::LockfileAlreadyExists, path.string());
  // O_EXCL settles a race between takers that both passed the check above.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return fail(ErrorKind::LockfileAlreadyExists, path.string());
    return fail_errno(errno);
  }
  bool written = ::write(fd, "1", 1) == 1;
  // Saved now because close and unlink may change errno.
  int err = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    ::unlink(path.c_str());
    // A write that returns 0 need not set errno, hence EIO.
    return fail_errno(err ? err : EIO);
  }
  LOG_DEBUG("Created lockfile: {}", path.string());
  return Lock(path);
}

void Lock::release() {
  if (path_.empty()) return;
  if (::unlink(path_.c_str()) == 0)
    LOG_DEBUG("Removed lockfile: {}", path_.string());
  else
    LOG_ERROR("Failed to remove lockfile: {}", std::error_code(errno, std::generic_category()).message());
  path_.clear();
}

Lock::~Lock() { release(); }

Lock::Lock(Lock&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    // Otherwise the file of the lock being overwritten would stay behind.
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

fs::path Drusk::get_lockfile(const std::string& name) const {
  fs::path file = repo_dir() / name;
  file.replace_extension("lock");
  return file;
}

bool Drusk::get_lock_status() const {
  return status_readable(get_lockfile("SWITCH")) || status_readable(get_lockfile("COMMIT"));
}

Status Drusk::cleanup_lock_files() const {
  for (const char* name : {"SWITCH", "COMMIT"}) {
    fs::path file = get_lockfile(name);
    if (status_readable(file) && ::unlink(file.c_str()) != 0) return fail_errno(errno);
  }
  return {};
}

}  // namespace drusk
