#include "drusk_lib/object/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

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

// Lists `path` and visits its entries, descending into directories.
void walk_children(const std::string& path, const WalkVisit& visit, const WalkError& on_error) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) {
    on_error(path, std::error_code(errno, std::generic_category()));
    return;
  }
  const int fd = ::dirfd(dir.get());
  std::vector<std::string> subdirs;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) on_error(path, std::error_code(errno, std::generic_category()));
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    std::string child = join_key(path, name);
    WalkType type = entry_type(fd, entry);
    WalkEntry e{child, std::string_view(child).substr(child.size() - std::strlen(name)), &path, type};
    bool descend = visit(e);
    if (type == WalkType::Dir && descend) subdirs.push_back(std::move(child));
  }
  dir.reset();
  for (const std::string& sub : subdirs) walk_children(sub, visit, on_error);
}

}  // namespace

void walk_dir(const std::string& root, const WalkVisit& visit, const WalkError& on_error) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    on_error(root, std::error_code(errno, std::generic_category()));
    return;
  }
  WalkType type = type_of_mode(st.st_mode);
  WalkEntry e{root, std::string_view(), nullptr, type};
  if (visit(e) && type == WalkType::Dir) walk_children(root, visit, on_error);
}

}  // namespace drusk
