// Existence-based lock files in the repository directory (COMMIT.lock,
// SWITCH.lock, EXPORT.lock) that keep a commit, a switch and an export from
// overlapping, between threads and between processes.
#pragma once

#include <filesystem>

#include "error/error.h"

namespace drusk {

class Lock {
 public:
  // Creates the lock file holding "1" only when no file of that name exists,
  // in one step: of two takers at the same moment exactly one succeeds.
  // LockfileAlreadyExists (with the path) when it is there, Io otherwise.
  static Result<Lock> create(const std::filesystem::path& path);

  ~Lock();  // removes the file; a failure is logged only
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit Lock(std::filesystem::path path) : path_(std::move(path)) {}
  void release();

  std::filesystem::path path_;  // empty once released or moved from
};

}  // namespace drusk
