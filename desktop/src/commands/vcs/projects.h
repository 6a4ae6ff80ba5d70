// The project registry: one record file per project in <app data>/projects,
// plus the MODIFIED_FLAG file in each project's repository directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace velmorant::projects {

namespace fs = std::filesystem;

template <class T>
using Outcome = tl::expected<T, std::string>;  // a failure carries its message

inline constexpr const char* kAlreadyLinked = "该文件夹已关联，无需重复关联";
inline constexpr const char* kNotAFile = "Not a file";
inline constexpr const char* kInvalidProjectId = "Invalid project id";

struct ProjectOriginFile {
  std::string location;
  std::optional<std::string> name;
  std::string description;
  std::optional<std::vector<std::string>> tag_ids;
};

// The compact stored form, keys in declaration order.
std::string write_origin_file(const ProjectOriginFile& record);
Outcome<ProjectOriginFile> parse_origin_file(const std::string& text);
// A record file as the registry loads it: a regular file, UTF-8, well formed.
Outcome<ProjectOriginFile> read_origin_file(const std::filesystem::path& path);

struct Project {
  std::string id;
  std::optional<std::uint64_t> last_modified;
  std::optional<std::uint64_t> created_at;
  std::string location;
  std::string name;
  bool location_existing = false;
  std::string description;
  std::optional<std::vector<std::string>> tag_ids;

  static Outcome<fs::path> modified_flag_file(const std::string& directory);
  static void update_last_modified_timestamp(const std::string& directory);
  static std::optional<std::uint64_t> get_last_modified_timestamp(const std::string& directory);
};

nlohmann::json to_json(const Project& project);

std::optional<std::uint64_t> get_file_modified_timestamp(const fs::path& path);
// Creation (birth) time as the file system reports it.
std::optional<std::uint64_t> get_file_created_timestamp(const fs::path& path);

Outcome<std::string> add_project_record(const fs::path& app_data_dir, const std::string& location,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& id);
Outcome<Project> read_project_origin_file(const fs::path& path);
Outcome<std::vector<Project>> get_projects(const fs::path& app_data_dir);
Outcome<Project> get_project(const fs::path& app_data_dir, const std::string& id);
Outcome<void> delete_project(const fs::path& app_data_dir, const std::string& id, bool keep_commit);
Outcome<std::string> rename_project(const fs::path& app_data_dir, const std::string& id, const std::string& name,
                                    const std::optional<std::string>& path);
Outcome<std::string> update_project_tag_ids(const fs::path& app_data_dir, const std::string& id,
                                            const std::vector<std::string>& tag_ids);
Outcome<std::string> get_project_covers_folder(const fs::path& app_data_dir);

}  // namespace velmorant::projects
