// The process environment: guarded access and the `.env` file.
//
// Commands on other threads read variables (the log filter) while the command
// layer writes them, so every read and write of the environment goes through
// these functions, which share one lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drusk::env {

// The value of `name`, or none when it is unset.
std::optional<std::string> get(const std::string& name);
// The value of `name` when it is set and valid UTF-8, else none.
std::optional<std::string> get_utf8(const std::string& name);
// Sets `name` to `value`, replacing any value. False when the environment
// cannot take it (a NUL in either text, "=" in the name, an empty name).
bool set(const std::string& name, const std::string& value);
// Sets `name` only when it is not set yet.
bool set_if_absent(const std::string& name, const std::string& value);

// The user's home directory: $HOME when it is non-empty, else the password
// database's entry for the user; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

using Variables = std::vector<std::pair<std::string, std::string>>;

// Parses the text of a `.env` file: lines of NAME=VALUE, with an optional
// "export " before the name, "#" comments, blank lines, and values that are
// bare (trailing comment and blanks removed), 'single-quoted' (taken as is) or
// "double-quoted" (with \n, \t, \r, \", \\ and \$ escapes; may span lines).
// None when any line is malformed.
std::optional<Variables> parse_env_text(std::string_view text);

// The first regular file named `.env` in `start` or, failing that, in its
// parent folders, nearest first.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start);

// Loads the nearest `.env` above the current directory into the environment;
// variables already set keep their values. A missing, unreadable or malformed
// file changes nothing and is not reported.
void load_dotenv();

}  // namespace drusk::env
