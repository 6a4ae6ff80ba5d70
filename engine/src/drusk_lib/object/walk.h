// Recursive directory walking: the root and everything below it, each folder
// listed in the order the file system gives; symbolic links are reported as
// links and never followed (except a root that is one). Folders are listed in
// parallel on the TBB pool, so the callbacks run on several threads at once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace drusk {

enum class WalkType { Dir, File, Symlink, Other };

// What is kept of a file's status: all the index's reuse test reads. A
// listing of many files holds one per file, so it is kept small.
struct ChildStat {
  mode_t st_mode = 0;
  std::uint32_t mtime_nanos = 0;  // the rest of the time, for an index entry made from this status
  std::uint64_t st_size = 0;
  std::int64_t mtime_seconds = 0;
};

struct DirChild {
  std::string name;
  WalkType type;
  bool has_stat = false;  // with WalkCallbacks::stat_files, for regular files whose status could be read
  ChildStat st;           // that status (links followed, which for a regular file is the file itself)
};

struct WalkCallbacks {
  // Read the status of every regular file while its folder is listed.
  bool stat_files = false;
  // Whether to leave out the content of folder `child` of `dir` (may be empty: descend everywhere).
  std::function<bool(const std::string& dir, const DirChild& child)> skip;
  // Every listed folder with its children (called once per folder, concurrently).
  std::function<void(std::string dir, std::vector<DirChild> children)> visit;
  // A folder that could not be listed, or a root whose status cannot be read (concurrently).
  std::function<void(const std::string& path, std::error_code error)> on_error;
};

// The type of `root` itself (following a link), or none with on_error called.
// Only a directory root is listed.
bool walk_dirs(const std::string& root, const WalkCallbacks& callbacks, WalkType* root_type = nullptr);

}  // namespace drusk
