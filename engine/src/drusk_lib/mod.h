// Drusk: the repository handle. Every engine operation is a method of it; each
// area of the engine declares its methods in its own section below and
// defines them in its own source file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "drusk_lib/commit/map.h"
#include "drusk_lib/commit/raw.h"
#include "drusk_lib/config.h"
#include "drusk_lib/export.h"
#include "drusk_lib/ignore.h"
#include "drusk_lib/index.h"
#include "drusk_lib/mark.h"
#include "drusk_lib/object/tree.h"
#include "drusk_lib/reference.h"
#include "error/error.h"
#include "platform/log.h"

namespace drusk {

namespace fs = std::filesystem;

struct WorkdirScan;
class ObjectMapAhead;

class Drusk {
 public:
  // The work-directory root exactly as the caller passed it (not resolved).
  fs::path workdir;
  Config config;

  // ---- opening and layout (mod.cpp) ----
  static Result<Drusk> open_repository(const std::string& workdir, bool initialize);
  fs::path repo_dir() const;    // workdir/.drusk
  fs::path object_dir() const;  // workdir/.drusk/objects
  // What DRUSKIGNORE holds when a repository is created (56 bytes, no final line feed).
  static constexpr const char* kDefaultIgnore = ".drusk\n.velmorant\n.DS_Store\n~$*\n*.dwl\n*.dwl2\n*.bak\n*.log";

  // ---- logging and locks (mod.cpp, utils/lock.cpp) ----
  // ~/.drusk/logs, or drusk/logs in the temporary folder without a home.
  static fs::path get_log_dir();
  // Installs the engine logger on the calling thread while the guard lives.
  static log::LogGuard set_tracing_subscriber();
  fs::path get_lockfile(const std::string& name) const;
  bool get_lock_status() const;
  Status cleanup_lock_files() const;

  // ---- marks (mark.cpp) ----
  fs::path marks_dir() const;          // .drusk/marks
  fs::path marked_commit_dir() const;  // .drusk/marks/commits
  // Creates the marks folder and the default marks red, green, yellow when missing.
  Status init_marks() const;
  // The mark of a commit, or none (no marker, unknown or unreadable mark).
  std::optional<Mark> get_commit_mark(const std::string& commit_id) const;
  // Attaches `mark_name` to `commit_id`, replacing any previous mark; neither is looked up.
  Status mark_commit(const std::string& mark_name, const std::string& commit_id) const;
  Status unmark_commit(const std::string& commit_id) const;

  // ---- references, head and active commit (reference.cpp) ----
  // Every reference file under .drusk/refs, depth first, each folder in name order.
  Result<std::vector<Reference>> refs() const;
  // Points the branch or tag `reference` at `commit` (a RemoteRef is refused).
  Status update_reference(ReferenceType ref_type, const std::string& reference, const std::string& commit) const;
  // Removes the branch or tag file of `reference` (a RemoteRef is refused).
  Status delete_reference(const Reference& reference) const;
  // The name in DRUSKHEAD; HeadNotFound when it cannot be read.
  Result<std::string> get_head() const;
  // Writes `reference` as the whole of DRUSKHEAD.
  Status set_head(const std::string& reference) const;
  // Target of the first reference (in refs() order) named like the head.
  Result<std::string> get_head_commit() const;
  // False only when the head's target and the active commit are the same id.
  bool is_detached() const;
  // Writes `commit_id` as the whole of DRUSKACTCMT.
  Status save_active_commit(const std::string& commit_id) const;
  // The id in DRUSKACTCMT; when the file is missing, the head's target (then saved).
  Result<std::string> get_active_commit() const;

  // ---- commit objects and commit graph (commit/) ----
  // The commit with that id among those the references reach (graph built anew).
  Result<Commit> get_commit(const std::string& commit_id) const;
  // The commit graph of every reference's target and all their ancestors.
  Result<CommitMap> commit_map() const;
  // Every reachable commit once, newest first.
  Result<std::vector<Commit>> reachable_commits() const;

  // ---- ignore rules (ignore.cpp) ----
  // The rule sets of every .druskignore in the work directory (repository
  // directory included) and of DRUSKIGNORE, keyed by folder. Never fails.
  IgnoreRules parse_ignore_rules() const;
  // Whether `path` (an object-map key) is ignored; prints one "Checking if"
  // line per rule set examined.
  bool is_ignored(const std::string& path, const IgnoreRules& rules) const;
  // Rewrites DRUSKIGNORE: the default list, a line feed, `patterns` joined by line feeds.
  Status update_project_ignore_file(const std::vector<std::string>& patterns) const;

  // ---- index and legacy migration (index*.cpp, utils/legacy_index/) ----
  // Rebuilds DRUSKINDEX from a map whose trees and blobs all have ids (ignored
  // paths left out); ObjectHashIsNone, Io or InvalidHashString leave the old file.
  // `read_since`: when the caller started reading the files whose ids the map
  // holds; a file changed since then (and not later than now) is not trusted.
  Result<Index> update_index(const ObjectMap& map, std::optional<DateTime> read_since = std::nullopt) const;
  // The same in two steps, so a caller can check everything that can fail
  // before it changes anything else, and write the index last.
  Result<PreparedIndex> prepare_index(const ObjectMap& map, const IndexOptions& options) const;
  // The same for folders and files given as lists of items, in any order (a
  // commit made from its scan, the target of a switch).
  Result<PreparedIndex> prepare_index(std::vector<IndexItem> dirs, std::vector<IndexItem> files,
                                      const IndexOptions& options) const;
  Status write_prepared_index(const PreparedIndex& prepared) const;
  // Converts the legacy index and HEAD into DRUSKINDEX and DRUSKHEAD, each
  // step only when its new file is missing.
  Status migrate() const;
  Status migrate_index() const;
  Status migrate_head() const;
  // The legacy binary index converted to an Index (Wrapped when it cannot be loaded).
  Result<Index> parse_legacy_index() const;

  // ---- object maps, trees, diff and status (object/) ----
  // Every directory and regular file of the work directory (not .drusk and
  // .velmorant of the root); blob ids come from the index when its reuse test passes.
  Result<ObjectMap> build_workdir_map() const;
  // The trees and blobs of a commit, read from its tree objects; what
  // `ahead` made is taken when it is this commit's, and a map made in its
  // place holds what `ahead` was asked for.
  Result<ObjectMap> build_object_map(const std::string& commit_id, ObjectMapAhead* ahead = nullptr) const;
  // Path of every file of the commit -> path of its object file.
  Result<std::unordered_map<std::string, std::string>> get_objects_by_commit(const std::string& commit_id) const;
  // The same maps with every ignored path made Unchanged.
  StatusMap apply_ignore_to_diff_result(const StatusMap& result) const;
  DetailedMap apply_ignore_to_detailed_diff_result(const DetailedMap& result) const;
  // The work directory (first side) against the active commit, and the
  // work-directory map. Entries it hashed again and found unchanged go back
  // to the index (IndexRefresh in drusk_lib/index.h), unless `refresh_index`
  // is false: a commit, which writes the index itself.
  Result<std::pair<StatusMap, ObjectMap>> workdir_status(bool refresh_index = true) const;
  // The same with the settled scan (object/workdir_scan.h) in place of the map.
  Result<std::pair<StatusMap, WorkdirScan>> workdir_status_and_scan(bool refresh_index = true) const;
  // Source commit (first side) against target commit, with metadata.
  Result<DetailedMap> diff_commits(const std::string& source_commit_id, const std::string& target_commit_id) const;
  // Whether the work directory needs a commit, and its changed paths.
  Result<std::pair<bool, StatusMap>> need_commit() const;

  // ---- commit, switch (record.cpp, switch.cpp) ----
  // Records the work directory as a new commit (span create_commit); the new id.
  Result<std::string> create_commit(const std::string& message, const std::string& author) const;
  // The commit itself, under COMMIT.lock: WorkdirIsClean when nothing changed.
  Result<std::string> commit(const std::string& message, const std::string& author) const;
  // Makes the work directory equal to the commit and makes it the active one.
  // Success without change while SWITCH.lock is held (then *skipped, when
  // given, is set to true); ignored files are kept. Modified files it could
  // not overwrite keep their content and go into *unwritten (sorted), when
  // given; status then shows them changed.
  Status switch_commit(const std::string& commit_hash, bool* skipped = nullptr,
                       std::vector<std::string>* unwritten = nullptr) const;

  // ---- history editing (rebase.cpp) ----
  // Re-words a commit, re-creating its descendants; the id now carrying the message.
  Result<std::string> edit_commit(const std::string& commit_hash, const std::string& new_message) const;
  // Removes a commit, re-attaching its children to its parents (refused for
  // the active commit), then collects garbage.
  Status delete_commit(const std::string& commit_hash) const;

  // ---- covers, garbage collection, export (assets.cpp, gc.cpp, export.cpp) ----
  // .drusk/assets/commits under `workdir`.
  static fs::path commit_assets_root_dir(const fs::path& workdir);
  // The assets folder of a commit; InvalidHashString when the id is not one
  // safe path component (it comes from outside).
  Result<fs::path> get_commit_assets_dir(const std::string& commit_id) const;
  // The assets folder of the commit joined with cover.png (same check).
  static Result<fs::path> get_commit_cover_path(const fs::path& workdir, const std::string& commit_id);
  // The cover file when it exists, else none.
  std::optional<fs::path> get_commit_cover(const std::string& commit_id) const;
  // Moves the picture at `cover_cache_path` into place as the commit's cover.
  // A failure is already a Wrapped error.
  Status set_commit_cover(const std::string& commit_id, const std::string& cover_cache_path) const;
  // Moves every object file no reachable commit needs to the Trash. Holds the
  // commit and switch locks, so no commit about to be referenced loses objects.
  Status garbage_collect() const;
  // Writes the commit as `export_name`.zip into `export_folder` (one export at
  // a time: a second one returns success without writing, and sets *skipped
  // to true when given).
  Status export_commit(const std::string& commit_id, const std::string& export_name,
                       const std::string& export_folder, const ExportProgress* progress,
                       const std::atomic<bool>& cancel, bool* skipped = nullptr) const;
};

}  // namespace drusk
