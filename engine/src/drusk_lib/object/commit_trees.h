// The tree objects of a commit, read level by level in parallel, and the
// depth-first reading of them that object maps and the status are built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

template <class Listed>
class TreesReadAhead;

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

  // The commit's tree objects (Drusk::get_commit's errors when the commit
  // cannot be read); a tree that cannot be read keeps its error for folders.
  // The trees `ahead` read are taken when they are this commit's.
  static Result<BasicCommitTrees> read(const Drusk& drusk, const std::string& commit_id,
                                       TreesReadAhead<Listed>* ahead = nullptr);

  // Reads the trees depth first from the work-directory root, in the order
  // of the texts: every folder in the order its reading ends (its subfolders
  // first, then its own blobs), or the first error that reading meets.
  Result<std::vector<Folder>> folders() const;

  // How many blob lines the distinct trees hold (a size hint).
  size_t blob_lines() const;
  size_t tree_count() const { return listings_.size(); }

 private:
  std::string root_path_;
  std::string root_id_;
  Listings listings_;
};

using CommitTrees = BasicCommitTrees<FullListing>;
// The form the status holds every listing of a commit in.
using CompactCommitTrees = BasicCommitTrees<TreeListing>;

// The tree objects of the active commit, read on a thread of their own while
// the caller lists the work directory. It only reads (no log line, no
// failure): read() takes its trees when they are those of the commit it is
// asked for and every one of them was read, and reads them itself otherwise,
// so what it gives is the same either way.
template <class Listed>
class TreesReadAhead {
 public:
  explicit TreesReadAhead(const Drusk& drusk);
  TreesReadAhead(const TreesReadAhead&) = delete;
  TreesReadAhead& operator=(const TreesReadAhead&) = delete;

  // The trees below `root_id` (waiting for the reading), none when they were
  // not read or not all of them could be.
  std::optional<typename BasicCommitTrees<Listed>::Listings> take(const std::string& root_id);

 private:
  std::optional<std::string> root_id_;
  typename BasicCommitTrees<Listed>::Listings listings_;
  bool whole_ = false;
  std::jthread reader_;
};

// The key of every blob of `folders`, per folder in listing order, made in parallel.
std::vector<std::vector<std::string>> blob_paths(const std::vector<CommitTrees::Folder>& folders);

// The paths a map of a commit's folders would hold, sorted; the views point
// into the folders, the blob keys kept here and the CompactCommitTrees read,
// which must outlive them.
class CommitViews {
 public:
  explicit CommitViews(std::vector<CompactCommitTrees::Folder> folders);
  const PathViews& sorted() const { return views_; }

 private:
  std::vector<CompactCommitTrees::Folder> folders_;
  std::vector<std::string> blob_paths_;  // per folder, the keys of its blobs one after the other
  PathViews views_;
};

}  // namespace drusk
