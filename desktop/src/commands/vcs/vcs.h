// Repository command wrappers: each opens the repository of `directory`,
// installs the engine logger for the call, runs one engine operation and
// logs its start and failure. Nothing of the repository outlives the call.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "drusk_lib/mod.h"

namespace velmorant::vcs {

using drusk::Result;
using drusk::Status;
namespace fs = std::filesystem;

// Commit ids become file names inside .drusk: a value with a separator, "."
// or ".." is refused as an invalid hash before anything is opened.
Status check_commit_id(const std::string& id);

// Only checks that the folder opens as a repository (no logger, no log lines).
Status open_repository(const std::string& directory);
Result<std::pair<bool, drusk::StatusMap>> need_commit(const std::string& directory);
Result<std::string> commit(const std::string& directory, const std::string& message, const std::string& author);
Result<std::map<std::string, std::string>> get_objects_by_commit(const std::string& directory,
                                                                 const std::string& commit_id);
Status delete_commit(const std::string& directory, const std::string& commit_id);
Result<std::string> edit_commit(const std::string& directory, const std::string& commit_id,
                                const std::string& new_message);
Status switch_commit(const std::string& directory, const std::string& commit_id);
Result<drusk::DetailedMap> diff_commits(const std::string& directory, const std::string& source_commit,
                                        const std::string& target_commit);
Status update_project_ignore(const std::string& directory, const std::vector<std::string>& file_types,
                             const std::vector<std::string>& folders);
Status update_ignore(const std::vector<std::string>& directories, const std::vector<std::string>& file_types,
                     const std::vector<std::string>& folders);
Result<bool> get_lock_status(const std::string& directory);
Status cleanup_lock_files(const std::string& directory);
Result<std::optional<drusk::Mark>> get_commit_mark(const std::string& directory, const std::string& commit_id);
Status set_commit_mark(const std::string& directory, const std::string& commit_id, const std::string& mark);
Status unset_commit_mark(const std::string& directory, const std::string& commit_id);

Result<std::vector<drusk::Commit>> get_commits(const std::string& directory);
Result<std::string> get_active_commit(const std::string& directory);
Result<std::optional<std::string>> get_commit_cover(const std::string& directory, const std::string& commit_id);
Status set_commit_cover(const std::string& directory, const std::string& commit_id,
                        const std::string& cover_cache_path);
Status export_commit(const std::string& directory, const std::string& commit_id, const std::string& export_name,
                     const std::string& export_dir, const drusk::ExportProgress& progress,
                     const std::atomic<bool>& cancel);
// Creates (or opens) the repository and adds its registry record.
tl::expected<std::string, std::string> initialize_repository(const fs::path& app_data_dir,
                                                             const std::string& directory,
                                                             const std::optional<std::string>& name,
                                                             const std::optional<std::string>& id);

// Sorted set of distinct rules from file types and folder names.
std::vector<std::string> build_ignore_rules(const std::vector<std::string>& file_types,
                                            const std::vector<std::string>& folders);

}  // namespace velmorant::vcs
