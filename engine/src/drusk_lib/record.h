// Recording a commit (Drusk::create_commit, Drusk::commit in mod.h) and what
// it shares with history editing and garbage collection: the names of the
// branches the engine makes itself, and the locks that keep those operations
// apart from a commit or a switch.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "error/error.h"
#include "utils/lock.h"

namespace drusk {

class Drusk;

// "leaf-" + the Unix seconds (+ "-" + the parent's index when given). When a
// branch of that name exists already (two detached commits or deletions in one
// second) it waits for the next second rather than overwrite that branch.
std::string new_leaf_branch_name(const Drusk& drusk, std::optional<std::size_t> parent_index = std::nullopt);

// COMMIT.lock and SWITCH.lock held together: while they live no commit and no
// switch of the repository can run (history editing and garbage collection
// hold them). LockfileAlreadyExists when either is taken.
struct CommitAndSwitchLocks {
  Lock commit;
  Lock switching;
};
Result<CommitAndSwitchLocks> take_commit_and_switch_locks(const Drusk& drusk);

}  // namespace drusk
