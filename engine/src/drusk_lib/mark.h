// Colour marks attached to commits: one JSON file per mark in .drusk/marks and
// one marker file per marked commit in .drusk/marks/commits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "error/error.h"

namespace drusk {

struct Mark {
  std::string name;
  std::string color;

  // folder / (name + ".json")
  static std::filesystem::path path(const std::filesystem::path& folder, const std::string& name);
  // Writes the mark file into `folder`, replacing it whole.
  Status save(const std::filesystem::path& folder) const;

  // Reads a mark file's text: an object with the string members `name` and
  // `color` (any order, others ignored, none twice) or the array [name, color].
  // The error is the parse error's text.
  static tl::expected<Mark, std::string> parse(std::string_view text);

  bool operator==(const Mark&) const = default;
};

// The JSON value the user interface receives.
void to_json(nlohmann::json& j, const Mark& mark);

// True when `name` can be used as one file name inside the marks folders: not
// empty, not "." or "..", no "/" and no NUL. Names and commit ids come from
// outside, and must never reach a file outside the repository directory.
bool is_safe_file_name(std::string_view name);

}  // namespace drusk
