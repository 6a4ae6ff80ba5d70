#include "drusk_lib/object/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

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

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void list_dir(std::string path, const WalkCallbacks& cb, tbb::task_group& tasks) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) {
    if (cb.on_error) cb.on_error(path, std::error_code(errno, std::generic_category()));
    return;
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
    DirChild child{name, entry_type(fd, entry)};
    if (cb.stat_files && child.type == WalkType::File) child.has_stat = ::fstatat(fd, name, &child.st, 0) == 0;
    children.push_back(std::move(child));
  }
  dir.reset();
  for (const DirChild& child : children) {
    if (child.type != WalkType::Dir || (cb.skip && cb.skip(path, child))) continue;
    tasks.run([sub = join_key(path, child.name), &cb, &tasks] { list_dir(sub, cb, tasks); });
  }
  if (cb.visit) cb.visit(std::move(path), std::move(children));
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
    tbb::task_group tasks;
    tasks.run([&] { list_dir(root, callbacks, tasks); });
    tasks.wait();
  }
  return true;
}

}  // namespace drusk
