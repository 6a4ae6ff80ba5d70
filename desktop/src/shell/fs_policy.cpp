#include "shell/fs_policy.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace velmorant::shell {

namespace fs = std::filesystem;

fs::path normalised(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) p = path.lexically_normal();
  return p;
}

bool is_inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

FsPolicy::FsPolicy(std::optional<fs::path> app_data, std::optional<fs::path> app_cache)
    : app_data_(std::move(app_data)), app_cache_(std::move(app_cache)) {}

void FsPolicy::allow(const fs::path& path) {
  std::lock_guard lock(mutex_);
  picked_.push_back(normalised(path));
}

std::vector<fs::path> FsPolicy::roots() const {
  std::vector<fs::path> out;
  std::error_code ec;
  if (app_data_) out.push_back(normalised(*app_data_));
  if (app_cache_) out.push_back(normalised(*app_cache_));
  fs::path tmp = fs::temp_directory_path(ec);
  if (!ec) out.push_back(normalised(tmp));
  {
    std::lock_guard lock(mutex_);
    out.insert(out.end(), picked_.begin(), picked_.end());
  }
  // Registered projects: each record in the registry names its folder.
  if (app_data_) {
    for (const auto& entry : fs::directory_iterator(*app_data_ / "projects", ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      auto record = nlohmann::json::parse(text.str(), nullptr, false);
      if (record.is_object() && record.contains("location") && record["location"].is_string()) {
        std::string location = record["location"];
        if (!location.empty() && fs::path(location).is_absolute()) out.push_back(normalised(location));
      }
    }
  }
  return out;
}

ShellResult<fs::path> FsPolicy::check(const std::string& path) const {
  fs::path p(path);
  if (path.empty() || !p.is_absolute()) return shell_error("path must be absolute: " + path);
  fs::path n = normalised(p);
  for (const fs::path& root : roots())
    if (is_inside(n, root)) return n;
  return shell_error("access to " + path + " is not allowed");
}

}  // namespace velmorant::shell
