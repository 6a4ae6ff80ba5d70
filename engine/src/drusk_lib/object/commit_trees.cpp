#include "drusk_lib/object/commit_trees.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// Reads the tree objects reachable from `root_id` level by level, each level
// in parallel, keyed by id (an unreadable or malformed one keeps its error).
std::unordered_map<std::string, CommitTrees::Listing> read_trees(const fs::path& objects, const std::string& root_id) {
  std::unordered_map<std::string, CommitTrees::Listing> read;
  std::vector<std::string> level{root_id};
  while (!level.empty()) {
    std::vector<std::optional<CommitTrees::Listing>> results(level.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, level.size(), 8), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) {
        auto object_file = get_object_path(objects, level[i]);
        results[i] =
            object_file ? Tree::parse_object(*object_file) : CommitTrees::Listing(tl::unexpected(object_file.error()));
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

// The name an entry gets: its last component, which must exist and be UTF-8.
Result<std::string> entry_name(std::string_view path) {
  auto name = last_component(path);
  if (!name || !is_valid_utf8(*name)) return fail(ErrorKind::InvalidTreePath, debug_quoted(lossy_utf8(path)));
  return std::string(*name);
}

}  // namespace

Result<CommitTrees> CommitTrees::read(const Drusk& drusk, const std::string& commit_id) {
  auto commit = drusk.get_commit(commit_id);
  if (!commit) return fail(commit.error());
  CommitTrees trees;
  trees.root_path_ = drusk.workdir.native();
  trees.root_id_ = commit->tree;
  trees.listings_ = read_trees(drusk.object_dir(), commit->tree);
  return trees;
}

size_t CommitTrees::blob_lines() const {
  size_t count = 0;
  for (const auto& [id, listing] : listings_)
    if (listing) count += listing->second.size();
  return count;
}

Status CommitTrees::visit(CommitTreeVisitor& visitor) const {
  struct Frame {
    std::string path;
    Tree tree;
    const std::pair<std::vector<Tree>, std::vector<Blob>>* listed;
    size_t next = 0;  // the next listed tree to descend into
  };
  std::vector<Frame> stack;
  std::unordered_set<std::string> chain;  // ids of the trees being read, to refuse a tree that lists itself

  // Depth first, in the order of the texts, so the first error met is the one a
  // plain recursive reading would meet.
  auto enter = [&](std::string path, const std::string& id) -> Status {
    if (!chain.insert(id).second) return fail(ErrorKind::FailedToParseObjectRecord);
    const Listing& listing = listings_.at(id);
    if (!listing) {
      // An id with no object path fails before the name is looked at.
      if (listing.error().kind() == ErrorKind::InvalidHashString) return fail(listing.error());
    }
    auto name = entry_name(path);
    if (!name) return fail(name.error());
    if (!listing) return fail(listing.error());
    visitor.enter(stack.empty() ? nullptr : &stack.back().path, path);
    stack.push_back(Frame{std::move(path), Tree::from_object(std::move(*name), id), &*listing});
    return {};
  };

  // The repository's own folder is never written from a tree, whatever a
  // (crafted) root tree lists.
  auto refuse_repository_folder = [&](const Frame& frame, const std::string& name) -> Status {
    if (stack.size() == 1 && name == ".drusk") return fail(ErrorKind::InvalidTreePath, join_key(frame.path, name));
    return {};
  };
  DRUSK_TRY(enter(root_path_, root_id_));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.listed->first.size()) {
      const Tree& child = top.listed->first[top.next++];
      DRUSK_TRY(refuse_repository_folder(top, child.name));
      DRUSK_TRY(enter(join_key(top.path, child.name), child.hash.value_or(std::string())));
      continue;
    }
    for (const Blob& blob : top.listed->second) {
      DRUSK_TRY(refuse_repository_folder(top, blob.name));
      visitor.blob(top.path, join_key(top.path, blob.name), blob);
    }
    chain.erase(*top.tree.hash);
    Frame done = std::move(top);
    stack.pop_back();
    visitor.leave(std::move(done.path), std::move(done.tree));
  }
  return {};
}

void CommitViews::blob(const std::string&, std::string path, const Blob& blob) {
  views_.push_back(PathView{paths_.emplace_back(std::move(path)), &blob.hash, false});
}

void CommitViews::leave(std::string path, Tree tree) {
  const Tree& kept = trees_.emplace_back(std::move(tree));
  views_.push_back(PathView{paths_.emplace_back(std::move(path)), &kept.hash, true});
}

PathViews CommitViews::take_sorted() {
  PathViews views = std::move(views_);
  sort_views(views);
  return views;
}

}  // namespace drusk
