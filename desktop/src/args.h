// Setup arguments: the short instruction a launcher hands the user interface
// ("create_project <folder>", "global_search"), read from this start's command
// line or from a second start's argument list, and the second-start callback.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/shell_seam.h"

namespace velmorant::args {

// The matches of the declared command line: exactly one option, `--args`,
// taking one or more values. None when the command line does not parse
// (an undeclared option or a positional word).
struct Matches {
  std::optional<std::vector<std::string>> args;  // the values after --args
};
std::optional<Matches> match_command_line(const std::vector<std::string>& argv);

// This start's setup arguments (argv: program path first).
std::optional<std::string> get_setup_args_from_app(const std::vector<std::string>& argv);
// Another start's setup arguments: only `program --args a b...` (more than
// three entries, the second exactly --args) gives any.
std::optional<std::string> get_setup_args_from_cli(const std::vector<std::string>& list);

// The second-start callback: hands the setup arguments to the pages, or enters
// main mode after 200 ms when there are none; always sends single-instance.
void single_instance_handler(Shell& app, std::vector<std::string> list, std::string cwd);

// The payloads of the two events.
std::string setup_args_change_payload(const std::string& setup_args);
std::string single_instance_payload(const std::vector<std::string>& list, const std::string& cwd);

// Debugging forms of the printed values.
std::string debug_string(const std::string& text);
std::string debug_list(const std::vector<std::string>& list);

}  // namespace velmorant::args
