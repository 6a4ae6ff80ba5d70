// The key-value store plug-in: JSON objects kept in files, addressed by path.
// Every window shares one map per file for the life of the process.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/shell_seam.h"

namespace velmorant::shell {

class KeyValueStore {
 public:
  explicit KeyValueStore(std::filesystem::path path) : path_(std::move(path)) {}

  // Reads the file whole and adds its members; fails when it is missing or not
  // a JSON object (the map is then unchanged).
  ShellStatus load();
  std::optional<nlohmann::json> get(const std::string& key) const;
  void insert(const std::string& key, nlohmann::json value);
  // Writes the whole map as a compact object, creating missing parent folders;
  // through a temporary file and a rename, so a failed save keeps the old file.
  ShellStatus save() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  nlohmann::json map_ = nlohmann::json::object();
};

// The stores of the process by absolute path; a store is loaded from its file
// the first time a path is used (a missing or malformed file gives an empty map).
class StoreRegistry {
 public:
  explicit StoreRegistry(std::optional<std::filesystem::path> base) : base_(std::move(base)) {}

  ShellResult<nlohmann::json> get(const std::string& path, const std::string& key);
  ShellStatus set(const std::string& path, const std::string& key, nlohmann::json value);
  ShellStatus save(const std::string& path);

 private:
  ShellResult<KeyValueStore*> open(const std::string& path);

  std::optional<std::filesystem::path> base_;  // relative paths are under it
  std::mutex mutex_;
  std::map<std::filesystem::path, KeyValueStore> stores_;
};

}  // namespace velmorant::shell
