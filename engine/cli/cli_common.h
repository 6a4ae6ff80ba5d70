// What every subcommand of the driver shares: its arguments, opening a
// repository, reporting an error and printing JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drusk_lib/mod.h"
#include "error/error.h"

namespace drusk::cli {

// The arguments after the subcommand's name.
using Args = std::vector<std::string>;

// Returned by a subcommand whose arguments do not fit its usage line; the
// driver then prints that line and exits with status 2.
inline constexpr int kBadUsage = -1;

// Prints the error's display text on standard error; returns exit status 1.
int report(const DruskError& error);

// The folder a DIR argument names as an absolute, lexically normal path
// without a trailing separator, so that "." or "sub/.." name the same
// repository as the full path. Symbolic links are left as they are.
std::string absolute_dir(const std::string& dir);

// Opens the repository of `dir` (made absolute), or prints the error and
// gives none.
std::optional<Drusk> open_or_report(const std::string& dir, bool initialize = false);

// Migration as project creation runs it: the legacy index, then the legacy
// HEAD. A repository made by this program has no legacy HEAD (its DRUSKHEAD
// comes with the first commit), so a missing HEAD is not a failure here.
Status migrate_repository(const Drusk& drusk);

// Prints `value` on one line of standard output; objects list their keys in
// ascending byte order. Invalid UTF-8 in texts is replaced, never fatal.
void print_json(const nlohmann::json& value);

}  // namespace drusk::cli
