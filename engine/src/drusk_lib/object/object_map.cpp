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
#include "drusk_lib/object/tree_writer.h"
#include "drusk_lib/object/workdir_scan.h"
#include "platform/log.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

namespace fs = std::filesystem;

Status ObjectMap::update_trees_hash(const fs::path& object_dir) {
  std::vector<Tree*> objects;
  std::vector<const std::string*> dirs;
  objects.reserve(trees.size());
  dirs.reserve(trees.size());
  for (auto& [path, tree] : trees) {
    dirs.push_back(&path);
    objects.push_back(&tree);
  }
  auto write_tree = [&](size_t d) -> Result<std::string> {
    const std::string& dir = *dirs[d];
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
  return write_deepest_first(dirs, write_tree, [&](size_t d, std::string&& id) { objects[d]->hash = std::move(id); });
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

Result<ObjectMap> Drusk::build_object_map(const std::string& commit_id, ObjectMapAhead* ahead) const {
  auto commit = get_commit(commit_id);
  if (!commit) return fail(commit.error());
  if (!ahead) return object_map_of(CommitTrees::of_root(*this, commit->tree));
  if (auto made = ahead->take(commit->tree)) return std::move(*made);
  return object_map_of(CommitTrees::of_root(*this, commit->tree), ahead->members());
}

ObjectMapAhead::ObjectMapAhead(const Drusk& drusk, std::string commit_id, MapMembers members)
    : members_(members), maker_([this, &drusk, commit_id = std::move(commit_id)] {
        try {
          auto root = guess_commit_tree(drusk, commit_id);
          if (!root) return;
          const CommitTrees trees = CommitTrees::of_root(drusk, *root);
          // A tree that could not be read is read again by the caller: what
          // failed a moment ago (an object being written) may be there now.
          if (!trees.all_read()) return;
          auto map = object_map_of(trees, members_);
          if (!map) return;
          map_.emplace(std::move(*map));
          root_id_ = std::move(*root);
        } catch (...) {
          map_.reset();  // the caller makes the map and meets what failed here
        }
      }) {}

std::optional<ObjectMap> ObjectMapAhead::take(const std::string& root_id) {
  if (maker_.joinable()) maker_.join();
  if (!map_ || root_id_ != root_id) return std::nullopt;
  std::optional<ObjectMap> map = std::move(map_);
  map_.reset();
  return map;
}

Result<ObjectMap> object_map_of(const CommitTrees& trees, MapMembers kept) {
  auto read = trees.folders();
  if (!read) return fail(read.error());
  std::vector<CommitTrees::Folder>& folders = *read;
  std::vector<std::vector<std::string>> blob_keys = blob_paths(folders);

  // Each folder's members (its subfolders, then its blobs) are independent
  // sets, and its blobs independent copies, made in parallel: filling the
  // map then only moves them in.
  std::vector<std::vector<size_t>> subfolders(folders.size());
  for (size_t f = 0; f < folders.size(); ++f)
    if (folders[f].parent != CommitTrees::Folder::kNoParent) subfolders[folders[f].parent].push_back(f);
  std::vector<std::unordered_set<std::string>> members(folders.size());
  std::vector<std::vector<Blob>> blobs(folders.size());
  tbb::parallel_for(size_t(0), folders.size(), [&](size_t f) {
    blobs[f] = folders[f].listed->second;
    if (kept == MapMembers::FoldersOnly) return;
    members[f].reserve(subfolders[f].size() + blob_keys[f].size());
    for (size_t sub : subfolders[f]) members[f].insert(folders[sub].path);
    for (const std::string& key : blob_keys[f]) members[f].insert(key);
  });

  // A path named twice keeps what was read last, as assigning in reading order does.
  ObjectMap map;
  map.blobs.reserve(trees.blob_lines());
  map.trees.reserve(trees.tree_count());
  map.children.reserve(trees.tree_count());
  // Each map is filled in reading order, the three side by side.
  auto fill_children = [&] {
    for (size_t f = 0; f < folders.size(); ++f) {
      auto [it, fresh] = map.children.try_emplace(folders[f].path, std::move(members[f]));
      if (!fresh) it->second.merge(members[f]);
    }
  };
  auto fill_blobs = [&] {
    for (size_t f = 0; f < folders.size(); ++f)
      for (size_t b = 0; b < blobs[f].size(); ++b)
        map.blobs.insert_or_assign(std::move(blob_keys[f][b]), std::move(blobs[f][b]));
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
