// Starting programs with an argument vector (never through a shell).
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace velmorant {

enum class Stdio { Inherit, Null, Capture };

struct ProgramRun {
  int wait_status = 0;  // as waitpid reports it
  std::string out;      // captured standard output
  std::string err;      // captured standard error
  bool success() const;
  // "exit status: 1", "signal: 9 (SIGKILL)"
  std::string status_text() const;
};

// Runs `program` (searched on PATH when it holds no "/") with `args` and waits
// for it. Fails with the system error when it cannot be started or waited for.
tl::expected<ProgramRun, std::error_code> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      Stdio in, Stdio out, Stdio err);

}  // namespace velmorant
