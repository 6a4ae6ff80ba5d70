#include "utils/hash_object/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "utils/file.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// An unnamed file can only be given a name through /proc (linkat with
// AT_EMPTY_PATH needs a privilege).
bool can_link_unnamed() {
  static const bool yes = [] {
    struct stat st {};
    return ::stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode);
  }();
  return yes;
}

int open_unnamed(const fs::path& dir) {
  if (!can_link_unnamed()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// The file system has no unnamed files (or the folder is missing): fall back.
bool unnamed_unsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// The process id that temporary names carry, asked for once per process: a
// history edit names tens of thousands of files. A child made by fork asks
// again.
std::atomic<pid_t> cached_pid{0};

pid_t writer_pid() {
  static const bool forget_in_child = [] {
    ::pthread_atfork(nullptr, nullptr, [] { cached_pid.store(0); });
    return true;
  }();
  (void)forget_in_child;
  pid_t pid = cached_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    cached_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// A new file named after kObjectTempPrefix in `dir`: its descriptor and
// `path`, or -1 with errno.
int open_named(const fs::path& dir, fs::path& path) {
  static std::atomic<unsigned long> counter{0};
  const std::string prefix = std::string(kObjectTempPrefix) + std::to_string(writer_pid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = dir / (prefix + std::to_string(counter.fetch_add(1)));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The process id in a temporary name, or 0 when the name has none.
pid_t writer_of(std::string_view name) {
  name.remove_prefix(kObjectTempPrefix.size());
  pid_t pid = 0;
  for (char c : name) {
    if (c == '-') return pid;
    if (c < '0' || c > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return 0;
}

}  // namespace

Result<TempFile> TempFile::create_in(const fs::path& dir) {
  for (int attempt = 0;; ++attempt) {
    int fd = open_unnamed(dir);
    if (fd >= 0) return TempFile(fs::path(), fd);
    int err = errno;
    if (unnamed_unsupported(err)) {
      fs::path path;
      fd = open_named(dir, path);
      if (fd >= 0) return TempFile(std::move(path), fd);
      err = errno;
    }
    if (err != ENOENT || attempt > 0) return fail_errno(err);
    DRUSK_TRY(create_dir_all(dir));
  }
}

Result<TempFile> TempFile::create_named_in(const fs::path& dir) {
  fs::path path;
  const int fd = open_named(dir, path);
  if (fd < 0) return fail_errno(errno);
  return TempFile(std::move(path), fd);
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.path_.clear();
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Status TempFile::link_unnamed(const fs::path& final_path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, final_path.c_str(), AT_SYMLINK_FOLLOW) == 0 || errno == EEXIST) {
    discard();
    return {};
  }
  const int err = errno;
  discard();
  return fail_errno(err);
}

Status TempFile::publish(const fs::path& final_path, bool replace) {
  if (path_.empty() && !replace) return link_unnamed(final_path);
  if (path_.empty()) {
    // An unnamed file cannot replace a name: give it a temporary one first.
    fs::path named;
    const int fd = open_named(final_path.parent_path(), named);
    if (fd < 0) {
      const int err = errno;
      discard();
      return fail_errno(err);
    }
    ::close(fd);
    ::unlink(named.c_str());
    DRUSK_TRY(link_unnamed(named));
    path_ = named;
  } else {
    if (::close(fd_) != 0) {
      const int err = errno;
      fd_ = -1;
      discard();
      return fail_errno(err);
    }
    fd_ = -1;
  }
  int err = 0;
  if (replace) {
    if (::rename(path_.c_str(), final_path.c_str()) == 0) {
      path_.clear();
      return {};
    }
    err = errno;
  } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    path_.clear();
    return {};
  } else {
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // The file system cannot refuse to replace: a hard link can.
      err = ::link(path_.c_str(), final_path.c_str()) == 0 ? EEXIST : errno;
    }
  }
  discard();
  if (err == EEXIST) return {};  // another writer stored the same id first
  return fail_errno(err);
}

Result<bool> TempFile::publish_if_free(const fs::path& final_path) {
  if (path_.empty()) {
    // An unnamed file is named by a link, which refuses an existing name.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, final_path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      discard();
      return true;
    }
  } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    path_.clear();
    discard();
    return true;
  } else if (errno == EINVAL || errno == ENOSYS) {
    // The file system cannot refuse to replace: a hard link can.
    if (::link(path_.c_str(), final_path.c_str()) == 0) {
      discard();
      return true;
    }
  }
  const int err = errno;
  if (err == EEXIST) return false;
  discard();
  return fail_errno(err);
}

void remove_stale_object_temps(const fs::path& object_dir) {
  DIR* dir = ::opendir(object_dir.c_str());
  if (dir == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kObjectTempPrefix.size()) != kObjectTempPrefix) continue;
    // A writer that is still running (another process writing without the
    // lock, such as hash-object) keeps its file.
    const pid_t pid = writer_of(name);
    if (pid > 0 && pid != self && (::kill(pid, 0) == 0 || errno == EPERM)) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace drusk
