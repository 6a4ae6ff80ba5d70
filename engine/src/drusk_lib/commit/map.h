// CommitMap: the commit graph that the references reach, built afresh by each
// operation that needs it.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "drusk_lib/commit/raw.h"
#include "drusk_lib/reference.h"
#include "error/error.h"

namespace drusk {

struct CommitMap {
  std::vector<Commit> seeds;                       // one commit per distinct reference target
  std::unordered_map<std::string, Commit> commits;  // every commit reached from the seeds
  // The parent ids of every commit that has parents (each once; order lost).
  std::unordered_map<std::string, std::unordered_set<std::string>> parent_ids;

  // Reads every reference's target and all ancestors (the name `new` is a
  // keyword). The first missing, unreadable or malformed commit fails it all.
  static Result<CommitMap> create(const std::filesystem::path& object_dir, std::vector<Reference> references);

  // The commit `id` as create() followed by get_commit() would give it, but
  // the walk stops as soon as the commit is read: what lies beyond it is
  // never opened. Errors met before it are those create() would meet first;
  // CommitNotFound when no reference reaches it.
  static Result<Commit> find(const std::filesystem::path& object_dir, std::vector<Reference> references,
                             const std::string& id);

  // A copy of the commit with that id; CommitNotFound when it is not in the graph.
  Result<Commit> get_commit(const std::string& id) const;
  // Copies of its parents (each once); empty for a first commit or an unknown id.
  Result<std::vector<Commit>> get_parents(const std::string& id) const;
  // Copies of the commits that name it as a parent, in no fixed order.
  Result<std::vector<Commit>> get_children(const std::string& id) const;
  // The child ids of every commit that has children, each list in the order
  // get_children gives: one pass over the graph instead of one per commit.
  std::unordered_map<std::string, std::vector<std::string>> children_index() const;
  // Every commit of the graph once, newest first (equal times: walk order).
  std::vector<Commit> reachable_commits() const;
};

}  // namespace drusk
