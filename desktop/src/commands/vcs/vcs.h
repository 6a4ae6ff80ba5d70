// Repository command wrappers: each opens the repository of `directory`,
// installs the engine logger for the call, runs one engine operation and
// logs its start and failure. Nothing of the repository outlives the call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "drusk_lib/mod.h"

namespace velmorant::vcs {

using drusk::Result;
using drusk::Status;

// Commit ids become file names inside .drusk: a value with a separator, "."
// or ".." is refused as an invalid hash before anything is opened.
Status check_commit_id(const std::string& id);

Result<bool> get_lock_status(const std::string& directory);
Status cleanup_lock_files(const std::string& directory);
Result<std::optional<drusk::Mark>> get_commit_mark(const std::string& directory, const std::string& commit_id);
Status set_commit_mark(const std::string& directory, const std::string& commit_id, const std::string& mark);
Status unset_commit_mark(const std::string& directory, const std::string& commit_id);

// Sorted set of distinct rules from file types and folder names.
std::vector<std::string> build_ignore_rules(const std::vector<std::string>& file_types,
                                            const std::vector<std::string>& folders);

}  // namespace velmorant::vcs
