// Building object maps (from the work directory, from a commit) and writing
// the tree objects of a work-directory map.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/commit_trees.h"
#include "drusk_lib/object/path_key.h"
#include "drusk_lib/object/workdir_scan.h"
#include "platform/log.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

namespace fs = std::filesystem;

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

enum class DiskType { Missing, Dir, File, Other };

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

// What each child of folder `dir` (links followed) is on disk now. A child
// keyed as `dir` joined with a name is read relative to the folder, opened
// once, which spares the look-up of every folder above it; any other key,
// or a folder that cannot be opened, is read by its whole path. A large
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

}  // namespace

Status ObjectMap::update_trees_hash(const fs::path& object_dir) {
  // Deepest folders first; the folders of one depth only need the ids of
  // deeper ones, so each depth is written in parallel, its children's types
  // read on the way. The first failure in the order below is the one returned.
  std::vector<std::pair<const std::string*, Tree*>> dirs;
  dirs.reserve(trees.size());
  for (auto& [path, tree] : trees) dirs.emplace_back(&path, &tree);
  std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return path_less(*b.first, *a.first); });
  // Separators counted without a trailing one (a root given as "/w/" is one
  // level above "/w/a", as "/w" is).
  auto depth = [](const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    return std::count(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(end), '/');
  };
  std::vector<std::vector<size_t>> levels;
  std::vector<std::ptrdiff_t> depths(dirs.size());
  std::ptrdiff_t deepest = 0;
  for (size_t i = 0; i < dirs.size(); ++i) deepest = std::max(deepest, depths[i] = depth(*dirs[i].first));
  levels.resize(static_cast<size_t>(deepest) + 1);
  for (size_t i = 0; i < dirs.size(); ++i) levels[static_cast<size_t>(deepest - depths[i])].push_back(i);

  auto write_tree = [&](const std::string& dir) -> Result<std::string> {
    std::vector<const std::string*> members;
    if (auto it = children.find(dir); it != children.end())
      for (const std::string& child : it->second) members.push_back(&child);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return *a < *b; });
    // What each child is on disk now decides which group it joins.
    const std::vector<DiskType> types = disk_types(dir, members);
    std::vector<TreeLine> lines;
    for (size_t i = 0; i < members.size(); ++i) {
      if (types[i] != DiskType::Dir) continue;
      auto t = trees.find(*members[i]);
      if (t == trees.end()) continue;
      lines.push_back(TreeLine{Tree::kKind, t->second.hash ? &*t->second.hash : nullptr, &t->second.name});
    }
    for (size_t i = 0; i < members.size(); ++i) {
      if (types[i] != DiskType::File) continue;
      auto b = blobs.find(*members[i]);
      if (b == blobs.end()) continue;
      lines.push_back(TreeLine{Blob::kKind, b->second.hash ? &*b->second.hash : nullptr, &b->second.name});
    }
    auto stored = hash_bytes_object(tree_text(lines), ObjectKind::Tree, true, object_dir);
    if (!stored) return fail(stored.error());
    return std::move(stored->second);
  };

  std::vector<std::optional<Result<std::string>>> done(dirs.size());
  for (const std::vector<size_t>& level : levels) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, level.size(), 4), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t k = r.begin(); k < r.end(); ++k) done[level[k]] = write_tree(*dirs[level[k]].first);
    });
    // Ids go in only once the level is done: writers of this level read
    // nothing of it, and readers of the next one see them all.
    std::optional<size_t> failed;
    for (size_t i : level) {
      if (*done[i]) {
        dirs[i].second->hash = std::move(**done[i]);
      } else if (!failed || i < *failed) {
        failed = i;
      }
    }
    if (failed) return fail(done[*failed]->error());
  }
  return {};
}

ObjectMap ObjectMap::from_scan(WorkdirScan&& scan) {
  ObjectMap map;
  if (scan.root_name) {
    if (scan.root_is_dir)
      map.trees.emplace(scan.root, Tree{std::move(*scan.root_name), std::nullopt});
    else
      map.blobs.emplace(scan.root, Blob{std::move(*scan.root_name), std::nullopt});
  }
  size_t total = 0;
  for (const ScannedFolder& folder : scan.folders) total += folder.children.size();
  map.trees.reserve(total / 8 + 16);
  map.blobs.reserve(total + 16);
  map.children.reserve(scan.folders.size() + 16);
  // The member sets of the folders are independent: they are filled in
  // parallel, then moved in; only a folder with a member gets one.
  std::vector<std::unordered_set<std::string>> members(scan.folders.size());
  std::vector<char> has_members(scan.folders.size());
  tbb::parallel_for(size_t(0), scan.folders.size(), [&](size_t f) {
    const ScannedFolder& folder = scan.folders[f];
    for (const ScannedChild& child : folder.children) {
      if (child.fate != ScannedChild::Fate::Recorded) continue;
      if (!has_members[f]) {
        has_members[f] = 1;
        members[f].reserve(folder.children.size());
      }
      members[f].insert(child.path);
    }
  });
  // The three maps are filled side by side, each in the order of the scan
  // (which decides the order a map is walked in later); the folder tasks
  // take the folders' children, the file task the rest.
  auto fill_children = [&] {
    for (size_t f = 0; f < scan.folders.size(); ++f) {
      if (!has_members[f]) continue;
      auto [it, fresh] = map.children.try_emplace(scan.folders[f].dir, std::move(members[f]));
      if (!fresh) it->second.merge(members[f]);
    }
  };
  auto fill = [&](bool dirs) {
    for (ScannedFolder& folder : scan.folders) {
      for (ScannedChild& child : folder.children) {
        if (child.fate != ScannedChild::Fate::Recorded || child.is_dir != dirs) continue;
        if (dirs)
          map.trees.emplace(std::move(child.path), Tree{std::string(child.name()), std::nullopt});
        else
          map.blobs.emplace(std::move(child.path), Blob{std::string(child.name()), child.id_text()});
      }
    }
  };
  tbb::parallel_invoke(fill_children, [&] { fill(true); }, [&] { fill(false); });
  return map;
}

Result<ObjectMap> Drusk::build_workdir_map() const {
  auto scan = scan_workdir(*this);
  if (!scan) return fail(scan.error());
  DRUSK_TRY(settle_workdir_scan(*this, *scan));
  return ObjectMap::from_scan(std::move(*scan));
}

Result<ObjectMap> Drusk::build_object_map(const std::string& commit_id) const {
  auto trees = CommitTrees::read(*this, commit_id);
  if (!trees) return fail(trees.error());
  auto read = trees->folders();
  if (!read) return fail(read.error());
  std::vector<CommitTrees::Folder>& folders = *read;
  std::vector<std::vector<std::string>> blob_keys = blob_paths(folders);

  // Each folder's members (its subfolders, then its blobs) are independent
  // sets, filled in parallel.
  std::vector<std::vector<size_t>> subfolders(folders.size());
  for (size_t f = 0; f < folders.size(); ++f)
    if (folders[f].parent != CommitTrees::Folder::kNoParent) subfolders[folders[f].parent].push_back(f);
  std::vector<std::unordered_set<std::string>> members(folders.size());
  tbb::parallel_for(size_t(0), folders.size(), [&](size_t f) {
    members[f].reserve(subfolders[f].size() + blob_keys[f].size());
    for (size_t sub : subfolders[f]) members[f].insert(folders[sub].path);
    for (const std::string& key : blob_keys[f]) members[f].insert(key);
  });

  // A path named twice keeps what was read last, as assigning in reading order does.
  ObjectMap map;
  map.blobs.reserve(trees->blob_lines());
  map.trees.reserve(trees->tree_count());
  map.children.reserve(trees->tree_count());
  // Each map is filled in reading order, the three side by side.
  auto fill_children = [&] {
    for (size_t f = 0; f < folders.size(); ++f) {
      auto [it, fresh] = map.children.try_emplace(folders[f].path, std::move(members[f]));
      if (!fresh) it->second.merge(members[f]);
    }
  };
  auto fill_blobs = [&] {
    for (size_t f = 0; f < folders.size(); ++f) {
      const std::vector<Blob>& blobs = folders[f].listed->second;
      for (size_t b = 0; b < blobs.size(); ++b) map.blobs.insert_or_assign(std::move(blob_keys[f][b]), blobs[b]);
    }
  };
  auto fill_trees = [&] {
    for (CommitTrees::Folder& folder : folders) map.trees.insert_or_assign(folder.path, std::move(folder.tree));
  };
  tbb::parallel_invoke(fill_children, fill_blobs, fill_trees);
  return map;
}

Result<std::unordered_map<std::string, std::string>> Drusk::get_objects_by_commit(const std::string& commit_id) const {
  auto map = build_object_map(commit_id);
  if (!map) return fail(map.error());
  const fs::path objects = object_dir();
  std::unordered_map<std::string, std::string> files;
  for (const auto& [path, blob] : map->blobs) {
    if (!blob.hash) continue;
    auto object_file = get_object_path(objects, *blob.hash);
    if (!object_file) return fail(object_file.error());
    files.emplace(path, object_file->string());
  }
  return files;
}

}  // namespace drusk
