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

}  // namespace drusk
