// Status of the work directory against the active commit, need-commit, and
// the comparison of two commits (declared as Drusk methods in drusk_lib/mod.h).
// Helpers shared by those operations live here.
#pragma once

#include <string>
#include <vector>

#include "drusk_lib/ignore.h"
#include "drusk_lib/object/diff.h"
#include "drusk_lib/object/path_views.h"

namespace drusk {

// Makes every path of `result` that `ignored` matches Unchanged.
void apply_ignore(StatusMap& result, const IgnoreCheck& ignored);
void apply_ignore(StatusList& result, const IgnoreCheck& ignored);
void apply_ignore(PathStatuses& result, const IgnoreCheck& ignored);
void apply_ignore(DetailedMap& result, const IgnoreCheck& ignored);
// The same, and the paths of `result` left as changes (not Unchanged), in
// the order the map is walked in.
std::vector<const StatusMap::value_type*> apply_ignore_and_list_changes(StatusMap& result,
                                                                        const IgnoreCheck& ignored);

class Drusk;
struct ObjectMap;

// The rules parse_ignore_rules would load, taken from the .druskignore files
// a work-directory map already lists (no second walk of the folder).
IgnoreRules ignore_rules_of_map(const Drusk& drusk, const ObjectMap& workdir_map);

struct WorkdirScan;

// The files named .druskignore a work-directory map of `scan` would hold.
std::vector<std::string> ignore_files_of_scan(const WorkdirScan& scan);

// The same from a list of the work directory's .druskignore files (each a
// regular file found there, by whatever means the caller knows it).
IgnoreRules ignore_rules_of_files(const Drusk& drusk, std::vector<std::string> files);

// JSON form of a need_commit result: [need, {path: status}].
nlohmann::json need_commit_json(bool need, const StatusMap& changes);

}  // namespace drusk
