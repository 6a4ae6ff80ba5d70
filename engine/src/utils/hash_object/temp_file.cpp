#include "utils/hash_object/temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace drusk {

namespace fs = std::filesystem;

Result<TempFile> TempFile::create_beside(const fs::path& final_path) {
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + final_path.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                             "-" + std::to_string(counter.fetch_add(1));
    fs::path path = final_path.parent_path() / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno != EEXIST) return fail_errno(errno);
  }
  return fail_errno(EEXIST);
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

Status TempFile::commit_no_replace(const fs::path& final_path) {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int err = errno;
    discard();
    return fail_errno(err);
  }
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    path_.clear();
    return {};
  }
  int err = errno;
  if (err == EEXIST) {  // another writer stored the same id first
    discard();
    return {};
  }
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot refuse to replace: a hard link can.
    if (::link(path_.c_str(), final_path.c_str()) == 0 || errno == EEXIST) {
      discard();
      return {};
    }
    err = errno;
  }
  discard();
  return fail_errno(err);
}

}  // namespace drusk
