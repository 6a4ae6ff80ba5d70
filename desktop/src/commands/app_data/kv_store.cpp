/*
 * Keeps a store file's members in memory as one JSON object, which loading merges into and saving
 * writes out whole. A failed load leaves the map untouched, because parsing is finished before the
 * merge starts. Changes reach the file only through a save.
 */
#include "commands/app_data/kv_store.h"

#include "commands/utils/io.h"
#include "commands/utils/nesting.h"

namespace velmorant {

tl::expected<nlohmann::json, std::string> parse_store_object(const std::string& text) {
  // Counted before parsing: the parser keeps its own stack, but copying or
  // writing the value afterwards recurses.
  if (auto too_deep = stored_nesting_error(text)) return tl::unexpected(std::move(*too_deep));
  // The false argument turns parse exceptions off; bad text gives a discarded value instead.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return tl::unexpected(std::string("not a JSON object"));
  return parsed;
}

tl::expected<void, std::string> KvStore::load() {
  auto text = read_file_text(path_);
  if (!text) return tl::unexpected(os_error_text(text.error()));
  auto parsed = parse_store_object(*text);
  if (!parsed) return tl::unexpected(parsed.error());
  // A value from the file replaces one already held under its key, while keys absent from the file
  // stay.
  for (auto& [key, value] : parsed->items()) map_[key] = std::move(value);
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
    // Invalid UTF-8 is written as replacement characters instead of making the dump throw.
    text = map_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  auto written = write_file_replacing(path_, text, path_.parent_path());
  if (!written) return tl::unexpected(os_error_text(written.error()));
  return {};
}

}  // namespace velmorant
