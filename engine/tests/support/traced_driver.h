// The drusk driver run under strace from a test, for what a real command
// does on the disk: its flushing and naming calls, in the order made.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace drusk::testing {

// The driver built beside the test programs.
std::filesystem::path driver_path();

// `s` as one single-quoted shell word.
std::string shell_quoted(const std::string& s);

// The exit code of the shell command `cmd` (-1 when it did not exit).
int run_shell(const std::string& cmd);

struct TracedCall {
  std::string name;  // syncfs, fdatasync, fsync, rename, renameat2, linkat, ...
  std::string args;  // as strace shows them
};

// The successful flushing and naming calls of `drusk ARGS` (ARGS quoted by the
// caller), traced into `trace`; with `show_paths`, descriptors are shown with
// their paths.
std::vector<TracedCall> traced_driver(const std::string& args, const std::filesystem::path& trace,
                                      bool show_paths);

}  // namespace drusk::testing
