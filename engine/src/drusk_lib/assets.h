// Commit covers: .drusk/assets/commits/<commit id>/cover.png. The Drusk methods
// are declared in drusk_lib/mod.h; this file holds what they share with
// history editing.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace drusk {

// A commit id from outside becomes one path component of the assets folder:
// InvalidHashString (carrying the id) when it is not a single safe file name
// (empty, ".", "..", or holding a separator or NUL).
Status check_commit_id_component(std::string_view commit_id);

class Drusk;

// Gives commit `new_id` the cover folder of `old_id` while `old_id` keeps its
// own: every file is hard-linked (copied where links are refused) into the
// folder of `new_id`, replacing what a broken-off earlier attempt left there.
// History editing does this before the new commit becomes reachable and
// removes the old folder only once nothing names the old commit.
Status share_commit_assets(const Drusk& drusk, const std::string& old_id, const std::string& new_id);

}  // namespace drusk
