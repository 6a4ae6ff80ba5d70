// Project tags: seven tags with fixed colours in <app data>/project_tags/index.json.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace velmorant::tags {

namespace fs = std::filesystem;

// One stored tag. Default tags get a fresh UUID, an empty name and a "#RRGGBB" colour; a rename
// changes the name only, so the id stays a stable reference.
struct ProjectTag {
  std::string id;
  std::string name;
  std::string color;
};

inline constexpr const char* kTagNotFound = "Tag not found";

std::string write_tags(const std::vector<ProjectTag>& tags);
tl::expected<std::vector<ProjectTag>, std::string> parse_tags(const std::string& text);
nlohmann::json to_json(const std::vector<ProjectTag>& tags);

// The first call also writes the file, so it can fail on a directory that is not writable.
tl::expected<std::vector<ProjectTag>, std::string> get_project_tags(const fs::path& app_data_dir);
tl::expected<void, std::string> rename_project_tag(const fs::path& app_data_dir, const std::string& id,
                                                   const std::string& name);

}  // namespace velmorant::tags
