// Building object maps (from the work directory, from a commit) and writing
// the tree objects of a work-directory map.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "drusk_lib/object/walk.h"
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

// The name an entry of a map gets: its last component, which must exist and be UTF-8.
Result<std::string> entry_name(std::string_view path) {
  auto name = last_component(path);
  if (!name || !is_valid_utf8(*name)) return fail(ErrorKind::InvalidTreePath);
  return std::string(*name);
}

enum class DiskType { Missing, Dir, File, Other };

DiskType disk_type(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return DiskType::Missing;
  if (S_ISDIR(st.st_mode)) return DiskType::Dir;
  if (S_ISREG(st.st_mode)) return DiskType::File;
  return DiskType::Other;
}

}  // namespace

Status ObjectMap::update_trees_hash(const fs::path& object_dir) {
  std::vector<std::string> dirs;
  dirs.reserve(trees.size());
  for (const auto& [path, tree] : trees) dirs.push_back(path);
  std::sort(dirs.begin(), dirs.end(), path_less);
  std::reverse(dirs.begin(), dirs.end());

  for (const std::string& dir : dirs) {
    std::vector<const std::string*> members;
    if (auto it = children.find(dir); it != children.end())
      for (const std::string& child : it->second) members.push_back(&child);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return *a < *b; });
    // What each child is on disk now decides which group it joins.
    std::vector<DiskType> types(members.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, members.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) types[i] = disk_type(*members[i]);
    });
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
    trees[dir].hash = std::move(stored->second);
  }
  return {};
}

Result<ObjectMap> Drusk::build_workdir_map() const {
  auto index = read_index_file(workdir);
  if (!index) return fail(index.error());

  const std::string root = workdir.native();
  const size_t rel_start = root.size() + ((root.empty() || root.back() == '/') ? 0 : 1);
  auto relative = [&](const std::string& path) -> std::string_view {
    if (path.size() >= rel_start && path.compare(0, root.size(), root) == 0) return std::string_view(path).substr(rel_start);
    return path;
  };

  ObjectMap map;
  std::optional<DruskError> error;
  std::vector<std::pair<std::string_view, Blob*>> candidates;  // files with an index entry

  walk_dir(
      root,
      [&](const WalkEntry& e) -> bool {
        if (error) return false;
        if ((e.name == ".drusk" || e.name == ".velmorant") && e.parent != nullptr && *e.parent == root) return false;
        if (e.type == WalkType::Symlink || e.type == WalkType::Other) {
          LOG_DEBUG("{}: {}, skip", e.type == WalkType::Symlink ? "symlink" : "other", lossy_utf8(relative(e.path)));
          return false;
        }
        std::string name;
        if (e.parent == nullptr) {
          auto n = entry_name(e.path);
          if (!n) {
            error = n.error();
            return false;
          }
          name = std::move(*n);
        } else {
          if (!is_valid_utf8(e.name)) {
            error = DruskError(ErrorKind::InvalidTreePath);
            return false;
          }
          name = std::string(e.name);
        }
        if (e.type == WalkType::Dir) {
          map.trees.emplace(e.path, Tree{std::move(name), std::nullopt});
        } else {
          auto [it, inserted] = map.blobs.emplace(e.path, Blob{std::move(name), std::nullopt});
          if (index->lookup.count(relative(it->first))) candidates.emplace_back(relative(it->first), &it->second);
        }
        if (e.parent != nullptr) map.children[*e.parent].insert(e.path);
        return true;
      },
      [&](const std::string& path, std::error_code ec) {
        LOG_ERROR("Error while walking dir: IO error for operation on {}: {}", lossy_utf8(path), ec.message());
      });
  if (error) return fail(*error);

  // The reuse test of every file the index knows, in parallel: each task
  // only touches its own blob.
  const Index& idx = *index;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, candidates.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const Entry& entry = *idx.lookup.at(candidates[i].first);
      if (maybe_unchanged(entry, *this)) candidates[i].second->hash = to_hex(entry.hash);
    }
  });
  return map;
}

Result<ObjectMap> Drusk::build_object_map(const std::string& commit_id) const {
  auto commit = get_commit(commit_id);
  if (!commit) return fail(commit.error());
  const fs::path objects = object_dir();

  struct Frame {
    std::string path;
    Tree tree;
    std::vector<Tree> trees;
    std::vector<Blob> blobs;
    size_t next = 0;  // the next listed tree to descend into
  };
  ObjectMap map;
  std::vector<Frame> stack;
  std::unordered_set<std::string> chain;  // ids of the trees being read, to refuse a tree that lists itself

  auto enter = [&](std::string path, const std::string& id) -> Status {
    if (!chain.insert(id).second) return fail(ErrorKind::FailedToParseObjectRecord);
    auto object_file = get_object_path(objects, id);
    if (!object_file) return fail(object_file.error());
    auto name = entry_name(path);
    if (!name) return fail(name.error());
    auto listed = Tree::parse_object(*object_file);
    if (!listed) return fail(listed.error());
    map.children[path];
    stack.push_back(Frame{std::move(path), Tree::from_object(std::move(*name), id), std::move(listed->first),
                          std::move(listed->second)});
    return {};
  };

  DRUSK_TRY(enter(workdir.native(), commit->tree));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.trees.size()) {
      const Tree& child = top.trees[top.next++];
      std::string child_path = join_key(top.path, child.name);
      map.children[top.path].insert(child_path);
      DRUSK_TRY(enter(std::move(child_path), child.hash.value_or(std::string())));
      continue;
    }
    for (Blob& blob : top.blobs) {
      std::string child_path = join_key(top.path, blob.name);
      map.children[top.path].insert(child_path);
      map.blobs[std::move(child_path)] = std::move(blob);
    }
    chain.erase(*top.tree.hash);
    map.trees[top.path] = std::move(top.tree);
    stack.pop_back();
  }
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
