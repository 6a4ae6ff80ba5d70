// Serialises the rewrites of one registry file across the threads of this
// process and across processes: the desktop program, the headless driver and
// the bridge server may share one application-data directory.
#pragma once

#include <filesystem>
#include <mutex>

namespace velmorant {

class RegistryLock {
 public:
  // Takes `in_process` first, so the threads of this process keep their
  // order, then an exclusive lock on `lock_file` (created when missing).
  // Without a lock file (no application-data directory) only the first holds;
  // the operation then fails on its own.
  RegistryLock(std::mutex& in_process, const std::filesystem::path& lock_file);
  ~RegistryLock();
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  std::lock_guard<std::mutex> in_process_;
  int fd_ = -1;
};

}  // namespace velmorant
