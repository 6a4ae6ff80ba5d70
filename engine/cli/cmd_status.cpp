// Driver subcommands of the status area: status, diff, migrate, ignore.
#include <cstdio>

#include "cli_common.h"
#include "drusk_lib/status.h"

namespace drusk::cli {

// drusk status DIR: the need_commit result as [need, {path: status}].
int cmd_status(const Args& args) {
  if (args.size() != 1) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto result = drusk->need_commit();
  if (!result) return report(result.error());
  std::fflush(stdout);
  print_json(need_commit_json(result->first, result->second));
  return 0;
}

// drusk diff DIR SOURCE TARGET: the detailed comparison {path: [status, meta, meta]}.
int cmd_diff(const Args& args) {
  if (args.size() != 3) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto result = drusk->diff_commits(args[1], args[2]);
  if (!result) return report(result.error());
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [path, detail] : *result) json[path] = detail;
  print_json(json);
  return 0;
}

// drusk migrate DIR: legacy index and HEAD into DRUSKINDEX and DRUSKHEAD.
int cmd_migrate(const Args& args) {
  if (args.size() != 1) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  // A new repository has no legacy HEAD: that is not a failure here.
  auto result = migrate_repository(*drusk);
  if (!result) return report(result.error());
  return 0;
}

// drusk ignore DIR PATTERN...: rewrites DRUSKIGNORE with the default list and the patterns.
int cmd_ignore(const Args& args) {
  if (args.empty()) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto result = drusk->update_project_ignore_file(Args(args.begin() + 1, args.end()));
  if (!result) return report(result.error());
  return 0;
}

}  // namespace drusk::cli
