#include "commands/app_data/kv_store.h"

#include "commands/utils/io.h"

namespace velmorant {

tl::expected<void, std::string> KvStore::load() {
  auto text = read_file_text(path_);
  if (!text) return tl::unexpected(os_error_text(text.error()));
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return tl::unexpected(std::string("not a JSON object"));
  for (auto& [key, value] : parsed.items()) map_[key] = value;
  return {};
}

std::optional<nlohmann::json> KvStore::get(const std::string& key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return *it;
}

tl::expected<void, std::string> KvStore::save() const {
  if (auto made = create_dir_all(path_.parent_path()); !made) return tl::unexpected(os_error_text(made.error()));
  std::string text;
  try {
    text = map_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  auto written = write_file_replacing(path_, text, path_.parent_path());
  if (!written) return tl::unexpected(os_error_text(written.error()));
  return {};
}

}  // namespace velmorant
