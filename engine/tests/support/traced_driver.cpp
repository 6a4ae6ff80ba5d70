/*
 * Runs the driver under strace through the shell and turns the trace file into pairs of call name
 * and arguments. Both paths are quoted on the way, while args goes into the command as given.
 */
#include "support/traced_driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace drusk::testing {

namespace fs = std::filesystem;

// Goes two folders up from the running test program: build/tests/t gives build/bin/drusk.
fs::path driver_path() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "drusk"; }

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  // A quote inside closes the word, adds an escaped quote and opens the word again: a'b becomes
  // 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run_shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<TracedCall> traced_driver(const std::string& args, const fs::path& trace, bool show_paths) {
  const std::string cmd = std::string("strace -f -qq ") + (show_paths ? "-y " : "") +
                          "-e trace=syncfs,fdatasync,fsync,rename,renameat,renameat2,link,linkat -o " +
                          shell_quoted(trace.string()) + " " + shell_quoted(driver_path().string()) + " " + args +
                          " >/dev/null 2>&1";
  EXPECT_EQ(run_shell(cmd), 0) << cmd;
  std::vector<TracedCall> calls;
  std::ifstream in(trace);
  // The result must be exactly 0, which drops failed calls; the optional front part takes the
  // process id that -f adds.
  const std::regex line(R"(^(?:\[pid +)?\d*\]? *(\w+)\((.*)\) += 0$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) calls.push_back({m[1], m[2]});
  }
  return calls;
}

}  // namespace drusk::testing
