// The tree objects of a commit, read level by level in parallel, and the
// depth-first reading of them that object maps and the status are built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drusk_lib/object/path_views.h"
#include "drusk_lib/object/tree.h"
#include "drusk_lib/object/tree_listing.h"
#include "error/error.h"

namespace drusk {

class Drusk;

// A tree object's lines as Tree::parse_object gives them (for object maps).
using FullListing = std::pair<std::vector<Tree>, std::vector<Blob>>;

// `Listed` is how one tree object's lines are held: FullListing or the
// compact TreeListing.
template <class Listed>
class BasicCommitTrees {
 public:
  using Listing = Result<Listed>;
  using Listings = std::unordered_map<std::string, Listing>;  // by id

  // A folder of the commit as the depth-first reading finishes it.
  struct Folder {
    static constexpr size_t kNoParent = SIZE_MAX;
    std::string path;      // its key
    Tree tree;             // its name and id
    const Listed* listed;  // what its text lists
    size_t parent;         // the listing folder's place, kNoParent for the root
  };

  // The tree objects from a commit's root tree; a tree that cannot be read
  // keeps its error for folders.
  static BasicCommitTrees of_root(const Drusk& drusk, std::string root_id);

  // Reads the trees depth first from the work-directory root, in the order
  // of the texts: every folder in the order its reading ends (its subfolders
  // first, then its own blobs), or the first error that reading meets.
  Result<std::vector<Folder>> folders() const;

  // How many blob lines the distinct trees hold (a size hint).
  size_t blob_lines() const;
  size_t tree_count() const { return listings_.size(); }
  // Whether every tree could be read.
  bool all_read() const;

 private:
  std::string root_path_;
  std::string root_id_;
  Listings listings_;
};

using CommitTrees = BasicCommitTrees<FullListing>;
// The form the status holds every listing of a commit in.
using CompactCommitTrees = BasicCommitTrees<TreeListing>;

// The key of every blob of `folders`, per folder in listing order, made in parallel.
std::vector<std::vector<std::string>> blob_paths(const std::vector<CommitTrees::Folder>& folders);

// The paths a map of a commit's folders would hold, sorted, each without the
// root and the "/" after it (key_below_root: the root itself is empty); the
// views point into the folders, the blob keys kept here and the
// CompactCommitTrees read, which must outlive them (a move keeps them where
// they are).
class CommitViews {
 public:
  explicit CommitViews(std::vector<CompactCommitTrees::Folder> folders);
  CommitViews(CommitViews&&) = default;
  CommitViews(const CommitViews&) = delete;
  CommitViews& operator=(const CommitViews&) = delete;
  const PathViews& sorted() const { return views_; }

 private:
  std::vector<CompactCommitTrees::Folder> folders_;
  std::vector<std::string> blob_paths_;  // per folder, the keys of its blobs one after the other
  PathViews views_;
};

// The root tree commit `commit_id` names, as far as a quick look at its
// object file can tell (no log line, no failure): whoever takes what was made
// from it checks it against the commit Drusk::get_commit reads.
std::optional<std::string> guess_commit_tree(const Drusk& drusk, std::string_view commit_id);

// What the object map of a commit holds in `children`: every folder's
// members, or only the folders, each with no member (all a switch asks).
enum class MapMembers { Kept, FoldersOnly };

// The object map of the trees, in the order Drusk::build_object_map reads them.
Result<ObjectMap> object_map_of(const CommitTrees& trees, MapMembers kept = MapMembers::Kept);

class CommitSideAhead;

// A commit's paths as the status compares them: its trees and the sorted
// views into them.
class CommitSide {
 public:
  // Drusk::get_commit's errors, or the first error the reading of the trees
  // meets. What `ahead` made is taken when it is this commit's.
  static Result<CommitSide> read(const Drusk& drusk, const std::string& commit_id, CommitSideAhead* ahead = nullptr);
  const PathViews& sorted() const { return views_.sorted(); }

 private:
  CommitSide(CompactCommitTrees trees, CommitViews views) : trees_(std::move(trees)), views_(std::move(views)) {}
  static Result<CommitSide> of_root(const Drusk& drusk, std::string root_id);
  friend class CommitSideAhead;

  CompactCommitTrees trees_;
  CommitViews views_;
};

// The side of the active commit, made on a thread of its own while the
// caller lists the work directory. It only reads (no log line, no failure):
// CommitSide::read takes what it made when it is the side of the commit read
// and nothing failed on the way, and makes the side itself otherwise, so the
// result is the same either way.
class CommitSideAhead {
 public:
  explicit CommitSideAhead(const Drusk& drusk);
  CommitSideAhead(const CommitSideAhead&) = delete;
  CommitSideAhead& operator=(const CommitSideAhead&) = delete;

  // The side of root tree `root_id` (waiting for it), none when it was not made.
  std::optional<CommitSide> take(const std::string& root_id);

 private:
  std::string root_id_;
  std::optional<CommitSide> side_;
  std::jthread maker_;  // last: it is joined before the rest goes
};

// The object map of a commit, made on a thread of its own while the caller
// lists the work directory (a switch). Like CommitSideAhead it only reads:
// Drusk::build_object_map takes what it made when it is the map of the root
// tree the commit names and every tree was read, and makes the map itself
// otherwise, so the result is the same either way.
class ObjectMapAhead {
 public:
  ObjectMapAhead(const Drusk& drusk, std::string commit_id, MapMembers members = MapMembers::Kept);
  ObjectMapAhead(const ObjectMapAhead&) = delete;
  ObjectMapAhead& operator=(const ObjectMapAhead&) = delete;

  // The map of root tree `root_id` (waiting for it), none when it was not made.
  std::optional<ObjectMap> take(const std::string& root_id);
  // What the maps it makes, and the one made in its place, hold.
  MapMembers members() const { return members_; }

 private:
  MapMembers members_;
  std::string root_id_;
  std::optional<ObjectMap> map_;
  std::jthread maker_;  // last: it is joined before the rest goes
};

}  // namespace drusk
