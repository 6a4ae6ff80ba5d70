// The tree objects of a commit, read level by level in parallel, and the
// depth-first reading of them that object maps and the status are built from.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drusk_lib/object/path_views.h"
#include "drusk_lib/object/tree.h"
#include "error/error.h"

namespace drusk {

class Drusk;

class CommitTrees {
 public:
  using Listing = Result<std::pair<std::vector<Tree>, std::vector<Blob>>>;

  // A folder of the commit as the depth-first reading finishes it.
  struct Folder {
    static constexpr size_t kNoParent = SIZE_MAX;
    std::string path;                                       // its key
    Tree tree;                                              // its name and id
    const std::pair<std::vector<Tree>, std::vector<Blob>>* listed;  // what its text lists
    size_t parent;                                          // the listing folder's place, kNoParent for the root
  };

  // The commit's tree objects (Drusk::get_commit's errors when the commit
  // cannot be read); a tree that cannot be read keeps its error for folders.
  static Result<CommitTrees> read(const Drusk& drusk, const std::string& commit_id);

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
  std::unordered_map<std::string, Listing> listings_;  // by id
};

// The key of every blob of `folders`, per folder in listing order, made in parallel.
std::vector<std::vector<std::string>> blob_paths(const std::vector<CommitTrees::Folder>& folders);

// The paths a map of a commit's folders would hold, sorted; the views point
// into the folders, the blob keys kept here and the CommitTrees read, which
// must outlive them.
class CommitViews {
 public:
  explicit CommitViews(std::vector<CommitTrees::Folder> folders);
  const PathViews& sorted() const { return views_; }

 private:
  std::vector<CommitTrees::Folder> folders_;
  std::vector<std::string> blob_paths_;  // per folder, the keys of its blobs one after the other
  PathViews views_;
};

}  // namespace drusk
