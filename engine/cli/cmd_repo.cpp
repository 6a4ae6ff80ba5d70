// Subcommands for the repository itself: creation, lock files and marks.
#include "cli_common.h"

namespace drusk::cli {

// drusk init DIR: creates (or opens) the repository and migrates it, as
// project creation does, so that status and commit work right away.
int cmd_init(const Args& args) {
  if (args.size() != 1) return kBadUsage;
  auto drusk = open_or_report(args[0], true);
  if (!drusk) return 1;
  auto migrated = migrate_repository(*drusk);
  return migrated ? 0 : report(migrated.error());
}

int cmd_lock_status(const Args& args) {
  if (args.size() != 1) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  print_json(drusk->get_lock_status());
  return 0;
}

int cmd_cleanup_locks(const Args& args) {
  if (args.size() != 1) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto done = drusk->cleanup_lock_files();
  return done ? 0 : report(done.error());
}

// mark DIR COMMIT           prints the commit's mark as JSON, or null
// mark DIR COMMIT NAME      marks the commit with NAME
// mark DIR COMMIT --unset   removes the commit's mark
int cmd_mark(const Args& args) {
  if (args.size() != 2 && args.size() != 3) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  const std::string& commit = args[1];
  if (args.size() == 2) {
    auto mark = drusk->get_commit_mark(commit);
    print_json(mark ? nlohmann::json(*mark) : nlohmann::json(nullptr));
    return 0;
  }
  auto done = args[2] == "--unset" ? drusk->unmark_commit(commit) : drusk->mark_commit(args[2], commit);
  return done ? 0 : report(done.error());
}

}  // namespace drusk::cli
