// Which files the pages may read and write: the application-data and cache
// directories, the temporary directory, folders picked in a dialog and the
// folders of registered projects.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/shell_seam.h"

namespace velmorant::shell {

class FsPolicy {
 public:
  FsPolicy(std::optional<std::filesystem::path> app_data, std::optional<std::filesystem::path> app_cache);

  // The normalised path when the pages may touch it, else the refusal text.
  ShellResult<std::filesystem::path> check(const std::string& path) const;
  // As check, for removing or renaming the entry itself: a symbolic link at the
  // end is not resolved, so that the link goes, not what it points to.
  ShellResult<std::filesystem::path> check_entry(const std::string& path) const;
  // A folder or file the user picked in a dialog; one that is not a usable
  // path opens nothing.
  void allow(const std::string& path);

 private:
  std::vector<std::filesystem::path> roots() const;
  ShellResult<std::filesystem::path> inside_roots(std::filesystem::path normal, const std::string& path) const;

  std::optional<std::filesystem::path> app_data_;
  std::optional<std::filesystem::path> app_cache_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> picked_;
};

inline constexpr const char* kNulInPath = "path must not contain a NUL character";

// Empty when the text may name a file: absolute, and no NUL (the system would
// see only the part before it, and so another file); else the refusal text.
std::string path_text_fault(const std::string& path);

// Resolves symbolic links of the existing part; ".." and "." are removed.
std::filesystem::path normalised(const std::filesystem::path& path);
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace velmorant::shell
