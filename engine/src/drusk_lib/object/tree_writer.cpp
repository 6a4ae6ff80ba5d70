#include "drusk_lib/object/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace drusk {

namespace {

// Component-wise order of two path texts: "/" sorts before every other byte.
bool path_less(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x == '/') return true;
    if (y == '/') return false;
    return x < y;
  }
  return a.size() < b.size();
}

DiskType type_of(int result, const struct stat& st) {
  if (result != 0) return DiskType::Missing;
  if (S_ISDIR(st.st_mode)) return DiskType::Dir;
  if (S_ISREG(st.st_mode)) return DiskType::File;
  return DiskType::Other;
}

DiskType disk_type(const std::string& path) {
  struct stat st {};
  const int result = ::stat(path.c_str(), &st);
  return type_of(result, st);
}

}  // namespace

// A child keyed as `dir` joined with a name is read relative to the folder,
// opened once, which spares the look-up of every folder above it; any other
// key, or a folder that cannot be opened, is read by its whole path. A large
// folder is read in parallel slices.
std::vector<DiskType> disk_types(const std::string& dir, const std::vector<const std::string*>& children) {
  std::vector<DiskType> types(children.size());
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const size_t prefix = dir.size() + ((dir.empty() || dir.back() == '/') ? 0 : 1);
  auto read_one = [&](const std::string& path) {
    const bool joined = fd >= 0 && path.size() > prefix && path.compare(0, dir.size(), dir) == 0 &&
                        (prefix == dir.size() || path[dir.size()] == '/');
    if (!joined) return disk_type(path);
    struct stat st {};
    const int result = ::fstatat(fd, path.c_str() + prefix, &st, 0);
    return type_of(result, st);
  };
  constexpr size_t kSlice = 512;
  if (children.size() <= 2 * kSlice) {
    for (size_t i = 0; i < children.size(); ++i) types[i] = read_one(*children[i]);
  } else {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, children.size(), kSlice), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) types[i] = read_one(*children[i]);
    });
  }
  if (fd >= 0) ::close(fd);
  return types;
}

Status write_deepest_first(const std::vector<const std::string*>& dirs,
                           const std::function<Result<std::string>(size_t)>& write,
                           const std::function<void(size_t, std::string&&)>& keep) {
  // The folders in reverse component order; the folders of one depth only
  // need the ids of deeper ones, so each depth is written in parallel.
  std::vector<size_t> order(dirs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return path_less(*dirs[b], *dirs[a]); });
  // Separators counted without a trailing one (a root given as "/w/" is one
  // level above "/w/a", as "/w" is).
  auto depth = [](const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    return std::count(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(end), '/');
  };
  std::vector<std::vector<size_t>> levels;
  std::vector<std::ptrdiff_t> depths(order.size());
  std::ptrdiff_t deepest = 0;
  for (size_t i = 0; i < order.size(); ++i) deepest = std::max(deepest, depths[i] = depth(*dirs[order[i]]));
  levels.resize(static_cast<size_t>(deepest) + 1);
  for (size_t i = 0; i < order.size(); ++i) levels[static_cast<size_t>(deepest - depths[i])].push_back(i);

  std::vector<std::optional<Result<std::string>>> done(order.size());
  for (const std::vector<size_t>& level : levels) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, level.size(), 4), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t k = r.begin(); k < r.end(); ++k) done[level[k]] = write(order[level[k]]);
    });
    // Ids go in only once the level is done: writers of this level read
    // nothing of it, and readers of the next one see them all.
    std::optional<size_t> failed;
    for (size_t i : level) {
      if (*done[i]) {
        keep(order[i], std::move(**done[i]));
      } else if (!failed || i < *failed) {
        failed = i;
      }
    }
    if (failed) return fail(done[*failed]->error());
  }
  return {};
}

}  // namespace drusk
