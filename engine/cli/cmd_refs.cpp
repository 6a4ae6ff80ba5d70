// Subcommands for references and the commit history.
#include "cli_common.h"

namespace drusk::cli {

// refs DIR   prints every reference as a JSON array, in listing order
int cmd_refs(const Args& args) {
  if (args.size() != 1) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto refs = drusk->refs();
  if (!refs) return report(refs.error());
  print_json(*refs);
  return 0;
}

// log DIR    prints the reachable commits, newest first, as a JSON array
int cmd_log(const Args& args) {
  if (args.size() != 1) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto commits = drusk->reachable_commits();
  if (!commits) return report(commits.error());
  print_json(*commits);
  return 0;
}

}  // namespace drusk::cli
