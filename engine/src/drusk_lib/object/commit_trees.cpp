#include "drusk_lib/object/commit_trees.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <tbb/blocked_range.h>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"
#include "utils/parallel.h"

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
    parallel_for_ranges(
        level.size(), 8,
        [&](const tbb::blocked_range<size_t>& r) {
          for (size_t i = r.begin(); i < r.end(); ++i) {
            auto object_file = get_object_path(objects, level[i]);
            results[i] = object_file ? Tree::parse_object(*object_file)
                                     : CommitTrees::Listing(tl::unexpected(object_file.error()));
          }
        },
        8);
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

Result<std::vector<CommitTrees::Folder>> CommitTrees::folders() const {
  struct Frame {
    size_t place;     // in `entered`
    size_t next = 0;  // the next listed tree to descend into
  };
  std::vector<Folder> entered;  // every folder, in the order it is entered
  std::vector<size_t> finished;  // places in `entered`, in the order reading ends
  std::vector<Frame> stack;
  std::unordered_set<std::string> chain;  // ids of the trees being read, to refuse a tree that lists itself

  // Depth first, in the order of the texts, so the first error met is the one a
  // plain recursive reading would meet.
  auto enter = [&](std::string path, const std::string& id, size_t parent) -> Status {
    if (!chain.insert(id).second) return fail(ErrorKind::FailedToParseObjectRecord);
    const Listing& listing = listings_.at(id);
    if (!listing) {
      // An id with no object path fails before the name is looked at.
      if (listing.error().kind() == ErrorKind::InvalidHashString) return fail(listing.error());
    }
    auto name = entry_name(path);
    if (!name) return fail(name.error());
    if (!listing) return fail(listing.error());
    stack.push_back(Frame{entered.size()});
    entered.push_back(Folder{std::move(path), Tree::from_object(std::move(*name), id), &*listing, parent});
    return {};
  };

  // The repository's own folder is never written from a tree, whatever a
  // (crafted) root tree lists.
  auto refuse_repository_folder = [&](const std::string& name) -> Status {
    if (stack.size() == 1 && name == ".drusk")
      return fail(ErrorKind::InvalidTreePath, join_key(entered[stack.back().place].path, name));
    return {};
  };
  DRUSK_TRY(enter(root_path_, root_id_, Folder::kNoParent));
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Folder& folder = entered[top.place];
    if (top.next < folder.listed->first.size()) {
      const Tree& child = folder.listed->first[top.next++];
      DRUSK_TRY(refuse_repository_folder(child.name));
      const size_t place = top.place;
      DRUSK_TRY(enter(join_key(folder.path, child.name), child.hash.value_or(std::string()), place));
      continue;
    }
    for (const Blob& blob : folder.listed->second) DRUSK_TRY(refuse_repository_folder(blob.name));
    chain.erase(*folder.tree.hash);
    finished.push_back(top.place);
    stack.pop_back();
  }
  // Listed in the order reading ends; parents renumbered to match.
  std::vector<size_t> renumbered(entered.size());
  for (size_t i = 0; i < finished.size(); ++i) renumbered[finished[i]] = i;
  std::vector<Folder> out;
  out.reserve(entered.size());
  for (size_t place : finished) {
    Folder& folder = entered[place];
    if (folder.parent != Folder::kNoParent) folder.parent = renumbered[folder.parent];
    out.push_back(std::move(folder));
  }
  return out;
}

// Fewer entries than this are worked out on the calling thread.
constexpr size_t kFewEntries = 4096;

size_t blob_count(const std::vector<CommitTrees::Folder>& folders) {
  size_t count = 0;
  for (const CommitTrees::Folder& folder : folders) count += folder.listed->second.size();
  return count;
}

std::vector<std::vector<std::string>> blob_paths(const std::vector<CommitTrees::Folder>& folders) {
  std::vector<std::vector<std::string>> paths(folders.size());
  parallel_for_each_index(
      folders.size(),
      [&](size_t f) {
        const CommitTrees::Folder& folder = folders[f];
        paths[f].reserve(folder.listed->second.size());
        for (const Blob& blob : folder.listed->second) paths[f].push_back(join_key(folder.path, blob.name));
      },
      in_place_when(blob_count(folders) < kFewEntries));
  return paths;
}

CommitViews::CommitViews(std::vector<CommitTrees::Folder> folders)
    : folders_(std::move(folders)), blob_paths_(folders_.size()) {
  // In the order a map would be assigned: each folder's blobs, then the folder.
  std::vector<size_t> start(folders_.size() + 1, 0);
  for (size_t f = 0; f < folders_.size(); ++f) start[f + 1] = start[f] + folders_[f].listed->second.size() + 1;
  views_.resize(start.back());
  parallel_for_each_index(
      folders_.size(),
      [&](size_t f) {
        const CommitTrees::Folder& folder = folders_[f];
        const std::vector<Blob>& blobs = folder.listed->second;
        // The keys are written first, then viewed: the text does not move any more.
        std::string& keys = blob_paths_[f];
        std::vector<size_t> ends(blobs.size());
        size_t most = 0;
        for (const Blob& blob : blobs) most += folder.path.size() + 1 + blob.name.size();
        keys.reserve(most);
        for (size_t b = 0; b < blobs.size(); ++b) {
          keys.append(join_key(folder.path, blobs[b].name));
          ends[b] = keys.size();
        }
        size_t at = start[f];
        for (size_t b = 0; b < blobs.size(); ++b) {
          const size_t from = b == 0 ? 0 : ends[b - 1];
          views_[at++] = PathView{std::string_view(keys).substr(from, ends[b] - from), &blobs[b].hash, false};
        }
        views_[at] = PathView{folder.path, &folder.tree.hash, true};
      },
      in_place_when(views_.size() < kFewEntries));
  sort_views(views_);
}

}  // namespace drusk
