/*
 * Turns the manifest's JSON text into a Manifest, stopping with an error at the first field that
 * does not fit. It also supplies the platform key and the trusted-comment text that belong to a
 * release.
 */
#include "shell/updater/manifest.h"

#include <nlohmann/json.hpp>

namespace velmorant::updater {

std::string trusted_comment_for(const std::string& version_text) { return "velmorant " + version_text; }

const char* current_platform() { return "linux-x86_64"; }

tl::expected<Manifest, std::string> parse_manifest(const std::string& json_text) {
  nlohmann::json j = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return tl::unexpected(std::string("manifest is not a JSON object"));
  Manifest m;
  // A value of the wrong type fails whether or not the field is required. A missing optional field
  // succeeds and leaves out empty.
  auto text_field = [&](const char* key, std::string& out, bool required) -> bool {
    auto it = j.find(key);
    if (it == j.end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("version", m.version_text, true)) return tl::unexpected(std::string("manifest has no version"));
  auto v = parse_semver(m.version_text);
  if (!v) return tl::unexpected("manifest version is not a semantic version: " + m.version_text);
  m.version = *v;
  if (!text_field("notes", m.notes, false) || !text_field("pub_date", m.pub_date, false))
    return tl::unexpected(std::string("manifest notes or pub_date is not a text"));
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object())
    return tl::unexpected(std::string("manifest has no platforms table"));
  for (auto& [name, entry] : platforms->items()) {
    // One malformed entry rejects the whole manifest, even if it is for another platform. An empty
    // table passes, so finding an entry for current_platform() is left to the caller.
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
        !entry["signature"].is_string())
      return tl::unexpected("manifest platform entry is malformed: " + name);
    m.platforms[name] = {entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
  }
  return m;
}

}  // namespace velmorant::updater
