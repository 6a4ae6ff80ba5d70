// History editing: re-creating a commit with new parents and every descendant
// on top of it (rebase), re-wording and deleting commits (Drusk::edit_commit,
// Drusk::delete_commit in mod.h).
#pragma once

#include <string>
#include <vector>

#include "drusk_lib/commit/map.h"
#include "error/error.h"

namespace drusk {

class Drusk;

// Re-creates commit `start` with `new_parents`, then all its descendants on top
// of it, moving references, the active commit, marks and cover folders to the
// new ids and removing the old commit objects. Old commits and their children
// are read from `graph`, the snapshot taken before any change. A commit whose
// new id equals its old one keeps its object, mark and cover. Returns the new
// id of `start`.
Result<std::string> rebase(const CommitMap& graph, const std::string& start,
                           std::vector<std::string> new_parents, const Drusk& drusk);

}  // namespace drusk
