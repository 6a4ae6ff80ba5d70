/*
 * Keeps the project tags as one JSON array that is read and rewritten as a whole. The first
 * get_project_tags call creates the default tags with new ids and empty names; rename_project_tag
 * then changes one name in the stored list. Both hold the same registry lock from before their
 * first look at the file until they return. parse_tags and write_tags convert the stored text,
 * while to_json builds a JSON value from the same records.
 */
#include "commands/vcs/tags.h"

#include <sys/stat.h>

#include <mutex>

#include "commands/utils/io.h"
#include "commands/utils/strict_json.h"
#include "commands/utils/uuid.h"
#include "commands/vcs/registry_lock.h"

namespace velmorant::tags {

namespace {

// Each colour yields one default tag, in this order. Existing registries keep the colours in their
// file, so a change here only affects newly created ones.
constexpr const char* kDefaultColors[] = {"#E0E9FF", "#FEE7CD", "#CAEFFC", "#FBEDC3",
                                          "#C4F2EC", "#FFE3E2", "#EFE6FE"};

// Serialises creation and renames, so no first-time set of tags or rename,
// in this process or another one on the same registry, is lost or answered
// with ids that were not stored.
std::mutex& tags_mutex() {
  static std::mutex m;
  return m;
}

RegistryLock lock_tags(const fs::path& app_data_dir) {
  // RegistryLock can be neither copied nor moved, so it must be returned directly as a temporary.
  // The lock file lies beside project_tags, not in it, because the lock is taken before that
  // folder exists.
  return RegistryLock(tags_mutex(), app_data_dir / ".project_tags.lock");
}

fs::path tags_dir(const fs::path& app_data_dir) { return app_data_dir / "project_tags"; }

tl::expected<std::vector<ProjectTag>, std::string> read_tags(const fs::path& file) {
  auto text = read_file_text(file);
  if (!text) return tl::unexpected(os_error_text(text.error()));
  if (!is_valid_utf8(*text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return parse_tags(*text);
}

// Replaces the whole list, so the caller must hold the lock since reading it; otherwise another
// writer's change could be overwritten.
tl::expected<void, std::string> store_tags(const fs::path& app_data_dir, const std::vector<ProjectTag>& tags) {
  auto written = write_file_replacing(tags_dir(app_data_dir) / "index.json", write_tags(tags), tags_dir(app_data_dir));
  if (!written) return tl::unexpected(os_error_text(written.error()));
  return {};
}

}  // namespace

std::string write_tags(const std::vector<ProjectTag>& tags) {
  // The ordered type keeps id, name, color as inserted; plain json would sort color first.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& t : tags) {
    nlohmann::ordered_json j;
    j["id"] = t.id;
    j["name"] = t.name;
    j["color"] = t.color;
    list.push_back(std::move(j));
  }
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One malformed item fails the whole list, so a caller never gets a partial set. An empty array is
// valid and gives no tags.
tl::expected<std::vector<ProjectTag>, std::string> parse_tags(const std::string& text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return tl::unexpected(parsed.error());
  if (!parsed->is_array()) return tl::unexpected(invalid_type(*parsed, "a sequence"));
  std::vector<ProjectTag> tags;
  for (const auto& item : *parsed) {
    if (!item.is_object()) return tl::unexpected(invalid_type(item, "struct ProjectTag"));
    ProjectTag tag;
    // Fields are checked in this order, so the first bad one supplies the error.
    for (auto [field, target] : {std::pair{"id", &tag.id}, {"name", &tag.name}, {"color", &tag.color}}) {
      auto value = required_string(item, field);
      if (!value) return tl::unexpected(value.error());
      *target = *value;
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

nlohmann::json to_json(const std::vector<ProjectTag>& tags) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : tags) list.push_back({{"id", t.id}, {"name", t.name}, {"color", t.color}});
  return list;
}

tl::expected<std::vector<ProjectTag>, std::string> get_project_tags(const fs::path& app_data_dir) {
  fs::path file = tags_dir(app_data_dir) / "index.json";
  RegistryLock lock = lock_tags(app_data_dir);
  struct stat st;
  // An existing file that cannot be parsed returns its error and is not replaced by defaults,
  // which would discard the stored ids.
  if (::stat(file.c_str(), &st) == 0) return read_tags(file);
  if (auto made = create_dir_all(tags_dir(app_data_dir)); !made) return tl::unexpected(os_error_text(made.error()));
  std::vector<ProjectTag> tags;
  for (const char* color : kDefaultColors) tags.push_back({new_uuid(), "", color});
  // The new ids are handed out only once stored.
  if (auto ok = store_tags(app_data_dir, tags); !ok) return tl::unexpected(ok.error());
  return tags;
}

tl::expected<void, std::string> rename_project_tag(const fs::path& app_data_dir, const std::string& id,
                                                   const std::string& name) {
  RegistryLock lock = lock_tags(app_data_dir);
  // Creates nothing: without a stored file the read error is returned.
  auto tags = read_tags(tags_dir(app_data_dir) / "index.json");
  if (!tags) return tl::unexpected(tags.error());
  for (auto& tag : *tags) {
    if (tag.id == id) {
      tag.name = name;
      return store_tags(app_data_dir, *tags);
    }
  }
  return tl::unexpected(std::string(kTagNotFound));
}

}  // namespace velmorant::tags
