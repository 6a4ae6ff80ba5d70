// A small key-value file: one compact JSON object, read and written whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace velmorant {

// The object held by a store file's text, or why the file counts as malformed:
// not one JSON object, or nested deeper than any value the program stores.
tl::expected<nlohmann::json, std::string> parse_store_object(const std::string& text);

class KvStore {
 public:
  explicit KvStore(std::filesystem::path path) : path_(std::move(path)) {}
  // Adds the file's members; fails when the file is missing or not an object.
  tl::expected<void, std::string> load();
  std::optional<nlohmann::json> get(const std::string& key) const;
  void insert(const std::string& key, nlohmann::json value) { map_[key] = std::move(value); }
  // Writes the whole map, creating missing parent folders; system error text.
  tl::expected<void, std::string> save() const;

 private:
  std::filesystem::path path_;
  nlohmann::json map_ = nlohmann::json::object();
};

}  // namespace velmorant
