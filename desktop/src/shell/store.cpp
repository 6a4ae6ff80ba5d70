/*
 * Keeps JSON objects in memory, one per normalized file path, and writes one back only when save
 * is called for it. The registry's get, set and save each take the mutex and then go through open,
 * which resolves the path and loads the file on first use. A value passed to set therefore lives
 * only in memory until a save for the same path.
 */
#include "shell/store.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "commands/app_data/kv_store.h"
#include "shell/file_util.h"

namespace velmorant::shell {

namespace fs = std::filesystem;
using nlohmann::json;

ShellStatus KeyValueStore::load() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return shell_error("No such file or directory (os error 2)");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_store_object(text.str());
  if (!parsed) return shell_error("the store file " + path_.string() + " is malformed: " + parsed.error());
  // A key already in the map takes the file's value; keys the file lacks stay.
  for (auto& [key, value] : parsed->items()) map_[key] = std::move(value);
  return {};
}

std::optional<json> KeyValueStore::get(const std::string& key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return *it;
}

void KeyValueStore::insert(const std::string& key, json value) { map_[key] = std::move(value); }

ShellStatus KeyValueStore::save() const {
  std::error_code ec;
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
  if (ec) return shell_error(os_error_text(ec));
  // With the replace handler, invalid UTF-8 in a string is written as U+FFFD; the default handler
  // would make dump throw.
  return write_file_atomic(path_, map_.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The caller must hold mutex_, as this reads stores_ and may add to it.
ShellResult<KeyValueStore*> StoreRegistry::open(const std::string& path) {
  if (path.empty()) return shell_error("store path is empty");
  // The system would cut the path at the NUL and open another file.
  if (path.find('\0') != std::string::npos) return shell_error("store path must not contain a NUL character");
  fs::path p(path);
  if (p.is_relative()) {
    if (!base_) return shell_error("App data directory not found");
    p = *base_ / p;
  }
  // "a/./b.json" and "a/x/../b.json" both become "a/b.json" and so share one map. This works on
  // the text alone; symbolic links are not resolved.
  p = p.lexically_normal();
  auto it = stores_.find(p);
  if (it == stores_.end()) {
    it = stores_.emplace(p, KeyValueStore(p)).first;
    (void)it->second.load();  // a new store starts empty when the file is absent
  }
  // std::map does not move its elements when others are added, so the pointer outlives later calls
  // to open.
  return &it->second;
}

ShellResult<json> StoreRegistry::get(const std::string& path, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto store = open(path);
  if (!store) return shell_error(store.error());
  // An absent key and a stored null both come back as null.
  return (*store)->get(key).value_or(json(nullptr));
}

ShellStatus StoreRegistry::set(const std::string& path, const std::string& key, json value) {
  std::lock_guard lock(mutex_);
  auto store = open(path);
  if (!store) return shell_error(store.error());
  (*store)->insert(key, std::move(value));
  return {};
}

ShellStatus StoreRegistry::save(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto store = open(path);
  if (!store) return shell_error(store.error());
  return (*store)->save();
}

}  // namespace velmorant::shell
