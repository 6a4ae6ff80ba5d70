// Opening paths, copying files and folders, running command lines and
// removing old log files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace velmorant::utils::common {

namespace fs = std::filesystem;
using Outcome = tl::expected<void, std::string>;

// Opens the path with its default application (xdg-open) and waits for it.
Outcome open(const std::string& path);
Outcome copy_file(const std::string& source, const std::string& target);
Outcome copy_dir(const std::string& source_path, const std::string& target_path);
Outcome _copy_dir(const fs::path& source, const fs::path& target);
Outcome excute_command_line(const std::string& command, const std::vector<std::string>& args);
Outcome excute_command_line_async(const std::string& command, const std::vector<std::string>& args);
// Removes the entries of `log_dir` last modified more than `days` days ago.
Outcome cleanup_log_files(const fs::path& log_dir, std::uint64_t days);

// The program `open` runs; tests may point it elsewhere.
inline const char* kOpenProgram = "xdg-open";

}  // namespace velmorant::utils::common
