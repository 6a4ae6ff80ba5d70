// Status of the work directory against the active commit, need-commit, and
// the comparison of two commits (declared as Drusk methods in drusk_lib/mod.h).
// Helpers shared by those operations live here.
#pragma once

#include <string>

#include "drusk_lib/ignore.h"
#include "drusk_lib/object/diff.h"

namespace drusk {

// `result` with every path that `ignored` matches made Unchanged.
StatusMap apply_ignore(const StatusMap& result, const IgnoreCheck& ignored);
DetailedMap apply_ignore(const DetailedMap& result, const IgnoreCheck& ignored);

// JSON form of a need_commit result: [need, {path: status}].
nlohmann::json need_commit_json(bool need, const StatusMap& changes);

}  // namespace drusk
