#include "drusk_lib/object/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "drusk_lib/object/path_key.h"

namespace drusk {

namespace {

WalkType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return WalkType::Dir;
  if (S_ISREG(mode)) return WalkType::File;
  if (S_ISLNK(mode)) return WalkType::Symlink;
  return WalkType::Other;
}

// The type of one listed entry, from the listing when it says, else from lstat.
WalkType entry_type(int dir_fd, const struct dirent* entry) {
  switch (entry->d_type) {
    case DT_DIR: return WalkType::Dir;
    case DT_REG: return WalkType::File;
    case DT_LNK: return WalkType::Symlink;
    case DT_UNKNOWN: break;
    default: return WalkType::Other;
  }
  struct stat st {};
  if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return WalkType::Other;
  return type_of_mode(st.st_mode);
}

// The status of every regular file among `children` (of the folder open as
// `dir_fd`). A large folder is one listing, but its files are read in slices
// in parallel; each child gets the same status either way.
void stat_files(int dir_fd, std::vector<DirChild>& children) {
  constexpr size_t kSlice = 256;
  auto stat_range = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      DirChild& child = children[i];
      struct stat st {};
      if (child.type != WalkType::File || ::fstatat(dir_fd, child.name.c_str(), &st, 0) != 0) continue;
      child.has_stat = true;
      child.st = ChildStat{st.st_mode, static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
    }
  };
  if (children.size() <= 2 * kSlice) {
    stat_range(0, children.size());
    return;
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, children.size(), kSlice),
                    [&](const tbb::blocked_range<size_t>& r) { stat_range(r.begin(), r.end()); });
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Lists `path`, hands each subfolder to `descend`, then gives the listing to
// the visitor; the number of entries listed.
size_t list_dir(std::string path, const WalkCallbacks& cb, const std::function<void(std::string)>& descend) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) {
    if (cb.on_error) cb.on_error(path, std::error_code(errno, std::generic_category()));
    return 0;
  }
  const int fd = ::dirfd(dir.get());
  std::vector<DirChild> children;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0 && cb.on_error) cb.on_error(path, std::error_code(errno, std::generic_category()));
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    children.push_back(DirChild{name, entry_type(fd, entry), false, {}});
  }
  // The subfolders go first: they are listed (on other threads) while this
  // one reads the status of the files.
  for (const DirChild& child : children) {
    if (child.type != WalkType::Dir || (cb.skip && cb.skip(path, child))) continue;
    descend(join_key(path, child.name));
  }
  if (cb.stat_files) stat_files(fd, children);
  dir.reset();
  const size_t listed = children.size();
  if (cb.visit) cb.visit(std::move(path), std::move(children));
  return listed;
}

}  // namespace

bool walk_dirs(const std::string& root, const WalkCallbacks& callbacks, WalkType* root_type) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    if (callbacks.on_error) callbacks.on_error(root, std::error_code(errno, std::generic_category()));
    return false;
  }
  const WalkType type = type_of_mode(st.st_mode);
  if (root_type) *root_type = type;
  if (type == WalkType::Dir) {
    // The first few folders are listed on this thread, so a small tree
    // never starts the pool; what is left then is listed in parallel.
    constexpr size_t kFoldersInPlace = 16, kEntriesInPlace = 512;
    std::deque<std::string> pending{root};
    const std::function<void(std::string)> queue = [&](std::string sub) { pending.push_back(std::move(sub)); };
    size_t entries = 0;
    for (size_t folders = 0; !pending.empty() && folders < kFoldersInPlace && entries < kEntriesInPlace; ++folders) {
      std::string next = std::move(pending.front());
      pending.pop_front();
      entries += list_dir(std::move(next), callbacks, queue);
    }
    if (!pending.empty()) {
      tbb::task_group tasks;
      std::function<void(std::string)> spawn;
      spawn = [&](std::string sub) {
        tasks.run([sub = std::move(sub), &callbacks, &spawn] { list_dir(sub, callbacks, spawn); });
      };
      for (std::string& sub : pending) spawn(std::move(sub));
      tasks.wait();
    }
  }
  return true;
}

}  // namespace drusk
