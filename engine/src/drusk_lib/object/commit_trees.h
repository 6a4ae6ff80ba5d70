// The tree objects of a commit, read level by level in parallel, and the
// depth-first reading of them that object maps and the status are built from.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drusk_lib/object/path_views.h"
#include "drusk_lib/object/tree.h"
#include "error/error.h"

namespace drusk {

class Drusk;

// What the depth-first reading meets, in the order a plain recursive reading
// of the texts would meet it.
class CommitTreeVisitor {
 public:
  virtual ~CommitTreeVisitor() = default;
  // A tree entered at `path`; `parent` is the key of the tree listing it (none for the root).
  virtual void enter(const std::string* parent, const std::string& path) = 0;
  // A blob listed by the tree at `parent` (valid while the CommitTrees lives).
  virtual void blob(const std::string& parent, std::string path, const Blob& blob) = 0;
  // A tree whose listing has been read to its end.
  virtual void leave(std::string path, Tree tree) = 0;
};

class CommitTrees {
 public:
  using Listing = Result<std::pair<std::vector<Tree>, std::vector<Blob>>>;

  // The commit's tree objects (Drusk::get_commit's errors when the commit
  // cannot be read); a tree that cannot be read keeps its error for visit.
  static Result<CommitTrees> read(const Drusk& drusk, const std::string& commit_id);

  // Reads the trees depth first from the work-directory root; the first error
  // met is the one returned (the visitor has seen everything before it).
  Status visit(CommitTreeVisitor& visitor) const;

  // How many blob lines the distinct trees hold (a size hint).
  size_t blob_lines() const;
  size_t tree_count() const { return listings_.size(); }

 private:
  std::string root_path_;
  std::string root_id_;
  std::unordered_map<std::string, Listing> listings_;  // by id
};

// The paths a map of the trees would hold, collected while visiting (the blob
// ids point into the CommitTrees visited, which must outlive the views).
class CommitViews : public CommitTreeVisitor {
 public:
  void enter(const std::string*, const std::string&) override {}
  void blob(const std::string& parent, std::string path, const Blob& blob) override;
  void leave(std::string path, Tree tree) override;
  // The views in the order the map would be assigned, then sorted.
  PathViews take_sorted();

 private:
  std::deque<std::string> paths_;  // stable: the views point into them
  std::deque<Tree> trees_;
  PathViews views_;
};

}  // namespace drusk
