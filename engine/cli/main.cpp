// drusk: a small command-line driver over the engine's operations.
//
// Each subcommand is one row of kSubcommands; its function lives in the
// cmd_<area>.cpp file of its engine area and is declared just above the table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "cli_common.h"

namespace drusk::cli {

int cmd_init(const Args& args);
int cmd_lock_status(const Args& args);
int cmd_cleanup_locks(const Args& args);
int cmd_mark(const Args& args);
int cmd_refs(const Args& args);
int cmd_log(const Args& args);
int cmd_hash_object(const Args& args);
int cmd_status(const Args& args);
int cmd_diff(const Args& args);
int cmd_migrate(const Args& args);
int cmd_ignore(const Args& args);
int cmd_commit(const Args& args);
int cmd_switch(const Args& args);
int cmd_edit(const Args& args);
int cmd_delete(const Args& args);
int cmd_gc(const Args& args);
int cmd_cover(const Args& args);
int cmd_export(const Args& args);

namespace {

struct Subcommand {
  const char* name;
  const char* usage;  // the arguments, after the name
  int (*run)(const Args& args);
};

constexpr Subcommand kSubcommands[] = {
    {"init", "DIR", cmd_init},
    {"lock-status", "DIR", cmd_lock_status},
    {"cleanup-locks", "DIR", cmd_cleanup_locks},
    {"mark", "DIR COMMIT [NAME | --unset]", cmd_mark},
    {"refs", "DIR", cmd_refs},
    {"log", "DIR", cmd_log},
    {"hash-object", "[-w] [-t blob|tree|commit] PATH...", cmd_hash_object},
    {"status", "DIR", cmd_status},
    {"diff", "DIR SOURCE TARGET", cmd_diff},
    {"migrate", "DIR", cmd_migrate},
    {"ignore", "DIR PATTERN...", cmd_ignore},
    {"commit", "DIR -m MESSAGE [--author AUTHOR]", cmd_commit},
    {"switch", "DIR COMMIT", cmd_switch},
    {"edit", "DIR COMMIT -m MESSAGE", cmd_edit},
    {"delete", "DIR COMMIT", cmd_delete},
    {"gc", "DIR", cmd_gc},
    {"cover", "DIR COMMIT [IMAGE]", cmd_cover},
    {"export", "DIR COMMIT NAME OUTDIR", cmd_export},
};

void print_help(std::FILE* out) {
  std::fprintf(out, "usage: drusk <command> [args]\n\ncommands:\n");
  for (const auto& c : kSubcommands) std::fprintf(out, "  %s %s\n", c.name, c.usage);
}

const Subcommand* find_subcommand(const char* name) {
  for (const auto& c : kSubcommands)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    print_help(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
    print_help(stdout);
    return 0;
  }
  const Subcommand* command = find_subcommand(argv[1]);
  if (!command) {
    std::fprintf(stderr, "drusk: unknown command %s\n\n", argv[1]);
    print_help(stderr);
    return 2;
  }
  Args args(argv + 2, argv + argc);
  // Like the desktop program's repository commands, each run logs through
  // the engine logger for its whole length.
  log::LogGuard guard = Drusk::set_tracing_subscriber();
  int status = command->run(args);
  if (status == kBadUsage) {
    std::fprintf(stderr, "usage: drusk %s %s\n", command->name, command->usage);
    return 2;
  }
  return status;
}

}  // namespace
}  // namespace drusk::cli

namespace {

int run_guarded(int argc, char** argv) {
  try {
    return drusk::cli::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drusk: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "drusk: unexpected failure\n");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run_guarded(argc, argv);
  // Everything the command wrote is on disk or in the streams by now (log
  // records are written as they come). Leaving without the static
  // destructors spares joining every worker thread of the pool and freeing
  // what the maps held, which costs more than a status of a small folder.
  std::fflush(nullptr);
  std::_Exit(status);
}
