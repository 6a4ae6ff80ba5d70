// Building object maps (from the work directory, from a commit) and writing
// the tree objects of a work-directory map.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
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
  if (!name || !is_valid_utf8(*name)) return fail(ErrorKind::InvalidTreePath, debug_quoted(lossy_utf8(path)));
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
    std::vector<DiskType> types(members.size());
    for (size_t i = 0; i < members.size(); ++i) types[i] = disk_type(*members[i]);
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

// No line feed anywhere, no carriage return at the end (the tree reader drops it).
static bool fits_tree_line(std::string_view name) {
  return name.find('\n') == std::string_view::npos && (name.empty() || name.back() != '\r');
}

Result<ObjectMap> Drusk::build_workdir_map(bool refresh_index) const {
  auto index = read_index_file(workdir);
  if (!index) return fail(index.error());
  std::optional<IndexRefresh> refresh;
  if (refresh_index) refresh.emplace(*index);

  const std::string root = workdir.native();
  const size_t rel_start = root.size() + ((root.empty() || root.back() == '/') ? 0 : 1);
  auto relative = [&](std::string_view path) -> std::string_view {
    if (path.size() >= rel_start && path.substr(0, root.size()) == root) return path.substr(rel_start);
    return path;
  };
  auto repository_folder = [&](const std::string& dir, const std::string& name) {
    return (name == ".drusk" || name == ".velmorant") && dir == root;
  };

  // List every folder in parallel; the map is then built on this thread.
  struct Listing {
    std::string dir;
    std::vector<DirChild> children;
  };
  std::mutex lock;
  std::vector<Listing> listings;
  std::vector<std::pair<std::string, std::error_code>> walk_errors;
  WalkCallbacks callbacks;
  callbacks.stat_files = true;  // for the index's reuse test, while each folder is open
  callbacks.skip = [&](const std::string& dir, const DirChild& child) { return repository_folder(dir, child.name); };
  callbacks.visit = [&](std::string dir, std::vector<DirChild> children) {
    std::lock_guard<std::mutex> hold(lock);
    listings.push_back(Listing{std::move(dir), std::move(children)});
  };
  callbacks.on_error = [&](const std::string& path, std::error_code ec) {
    std::lock_guard<std::mutex> hold(lock);
    walk_errors.emplace_back(path, ec);
  };
  WalkType root_type = WalkType::Other;
  const bool root_seen = walk_dirs(root, callbacks, &root_type);
  for (const auto& [path, ec] : walk_errors)
    LOG_ERROR("Error while walking dir: IO error for operation on {}: {}", lossy_utf8(path), ec.message());

  ObjectMap map;
  if (root_seen && (root_type == WalkType::Dir || root_type == WalkType::File)) {
    auto name = entry_name(root);
    if (!name) return fail(name.error());
    if (root_type == WalkType::Dir)
      map.trees.emplace(root, Tree{std::move(*name), std::nullopt});
    else
      map.blobs.emplace(root, Blob{std::move(*name), std::nullopt});
  }
  size_t total = 0;
  for (const Listing& l : listings) total += l.children.size();
  map.trees.reserve(total / 8 + 16);
  map.blobs.reserve(total + 16);
  map.children.reserve(listings.size() + 16);

  // Files whose entry must be hashed again before its id is trusted.
  std::vector<fs::path> recheck;
  std::vector<HashBytes> recorded;

  for (const Listing& l : listings) {
    std::unordered_set<std::string>* members = nullptr;
    for (const DirChild& child : l.children) {
      if (child.type == WalkType::Dir && repository_folder(l.dir, child.name)) continue;
      std::string path = join_key(l.dir, child.name);
      if (child.type == WalkType::Symlink || child.type == WalkType::Other) {
        LOG_DEBUG("{}: {}, skip", child.type == WalkType::Symlink ? "symlink" : "other", lossy_utf8(relative(path)));
        continue;
      }
      // A tree text holds one name per line, in UTF-8: a name it cannot hold
      // would make a commit that can never be read back.
      if (!is_valid_utf8(child.name) || !fits_tree_line(child.name)) {
        LOG_ERROR("name cannot be recorded: {}", lossy_utf8(path));
        return fail(ErrorKind::InvalidTreePath, debug_quoted(lossy_utf8(path)));
      }
      if (!members) {
        members = &map.children[l.dir];
        members->reserve(l.children.size());
      }
      members->insert(path);
      if (child.type == WalkType::Dir) {
        map.trees.emplace(std::move(path), Tree{child.name, std::nullopt});
      } else {
        std::optional<std::string> id;
        if (auto entry = index->lookup.find(relative(path)); entry != index->lookup.end() && child.has_stat) {
          const Entry& e = *entry->second;
          if (maybe_unchanged(e, child.st)) {
            id = to_hex(e.hash);
          } else if (e.mtime == no_file_time() && !S_ISDIR(child.st.st_mode) &&
                     static_cast<std::uint64_t>(child.st.st_size) == e.size) {
            recheck.emplace_back(path);
            recorded.push_back(e.hash);
            if (refresh) refresh->add(e, child.st);
          }
        }
        map.blobs.emplace(std::move(path), Blob{child.name, std::move(id)});
      }
    }
  }

  if (!recheck.empty()) {
    const auto digests = hash_input(recheck, ObjectKind::Blob, false, object_dir());
    for (size_t i = 0; i < recheck.size(); ++i) {
      auto digest = digests.find(recheck[i]);
      if (digest != digests.end() && digest->second == recorded[i]) {
        map.blobs[recheck[i].string()].hash = to_hex(recorded[i]);
        if (refresh) refresh->confirm(i);
      }
    }
    if (refresh) refresh->write(workdir);
  }
  return map;
}

namespace {

using TreeListing = Result<std::pair<std::vector<Tree>, std::vector<Blob>>>;

// Reads the tree objects reachable from `root_id` level by level, each level
// in parallel, keyed by id (an unreadable or malformed one keeps its error).
std::unordered_map<std::string, TreeListing> read_trees(const fs::path& objects, const std::string& root_id) {
  std::unordered_map<std::string, TreeListing> read;
  std::vector<std::string> level{root_id};
  while (!level.empty()) {
    std::vector<std::optional<TreeListing>> results(level.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, level.size(), 8), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) {
        auto object_file = get_object_path(objects, level[i]);
        results[i] = object_file ? Tree::parse_object(*object_file) : TreeListing(tl::unexpected(object_file.error()));
      }
    });
    std::vector<std::string> next;
    for (size_t i = 0; i < level.size(); ++i) {
      auto [it, inserted] = read.emplace(std::move(level[i]), std::move(*results[i]));
      if (!inserted || !it->second) continue;
      for (const Tree& child : it->second->first) {
        const std::string id = child.hash.value_or(std::string());
        if (!read.count(id)) next.push_back(id);
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    level = std::move(next);
  }
  return read;
}

}  // namespace

Result<ObjectMap> Drusk::build_object_map(const std::string& commit_id) const {
  auto commit = get_commit(commit_id);
  if (!commit) return fail(commit.error());
  const std::unordered_map<std::string, TreeListing> listings = read_trees(object_dir(), commit->tree);

  struct Frame {
    std::string path;
    Tree tree;
    const std::pair<std::vector<Tree>, std::vector<Blob>>* listed;
    size_t next = 0;  // the next listed tree to descend into
  };
  ObjectMap map;
  size_t blob_count = 0;
  for (const auto& [id, listing] : listings)
    if (listing) blob_count += listing->second.size();
  map.blobs.reserve(blob_count);
  map.trees.reserve(listings.size());
  map.children.reserve(listings.size());
  std::vector<Frame> stack;
  std::unordered_set<std::string> chain;  // ids of the trees being read, to refuse a tree that lists itself

  // Depth first, in the order of the texts, so the first error met is the one a
  // plain recursive reading would meet.
  auto enter = [&](std::string path, const std::string& id) -> Status {
    if (!chain.insert(id).second) return fail(ErrorKind::FailedToParseObjectRecord);
    const TreeListing& listing = listings.at(id);
    if (!listing) {
      // An id with no object path fails before the name is looked at.
      if (listing.error().kind() == ErrorKind::InvalidHashString) return fail(listing.error());
    }
    auto name = entry_name(path);
    if (!name) return fail(name.error());
    if (!listing) return fail(listing.error());
    map.children[path];
    stack.push_back(Frame{std::move(path), Tree::from_object(std::move(*name), id), &*listing});
    return {};
  };

  // The repository's own folder is never written from a tree, whatever a
  // (crafted) root tree lists.
  auto refuse_repository_folder = [&](const Frame& frame, const std::string& name) -> Status {
    if (stack.size() == 1 && name == ".drusk") return fail(ErrorKind::InvalidTreePath, join_key(frame.path, name));
    return {};
  };
  DRUSK_TRY(enter(workdir.native(), commit->tree));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.listed->first.size()) {
      const Tree& child = top.listed->first[top.next++];
      DRUSK_TRY(refuse_repository_folder(top, child.name));
      std::string child_path = join_key(top.path, child.name);
      map.children[top.path].insert(child_path);
      DRUSK_TRY(enter(std::move(child_path), child.hash.value_or(std::string())));
      continue;
    }
    auto& members = map.children[top.path];
    for (const Blob& blob : top.listed->second) {
      DRUSK_TRY(refuse_repository_folder(top, blob.name));
      std::string child_path = join_key(top.path, blob.name);
      members.insert(child_path);
      map.blobs[std::move(child_path)] = blob;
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
