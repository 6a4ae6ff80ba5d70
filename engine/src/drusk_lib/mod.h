// Drusk: the repository handle. Every engine operation is a method of it; each
// area of the engine declares its methods in its own section below and
// defines them in its own source file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "drusk_lib/config.h"
#include "drusk_lib/mark.h"
#include "error/error.h"
#include "platform/log.h"

namespace drusk {

namespace fs = std::filesystem;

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

  // ---- commit objects and commit graph (commit/) ----

  // ---- ignore rules (ignore.cpp) ----

  // ---- index and legacy migration (index.cpp, utils/legacy_index/) ----

  // ---- object maps, trees, diff and status (object/) ----

  // ---- commit, switch (commit.cpp, switch.cpp) ----

  // ---- history editing (rebase.cpp) ----

  // ---- covers, garbage collection, export (assets.cpp, gc.cpp, export.cpp) ----
};

}  // namespace drusk
