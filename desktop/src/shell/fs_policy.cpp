#include "shell/fs_policy.h"

#include "commands/vcs/projects.h"

namespace velmorant::shell {

namespace fs = std::filesystem;

std::string path_text_fault(const std::string& path) {
  if (path.find('\0') != std::string::npos) return kNulInPath;
  if (path.empty() || !fs::path(path).is_absolute()) return "path must be absolute: " + path;
  return {};
}

namespace {

// The folder a project record names, when the registry would load the record:
// a damaged one (unreadable, malformed, a location holding a NUL or not
// absolute) opens nothing.
std::optional<fs::path> project_location(const fs::path& record_file) {
  auto record = projects::read_origin_file(record_file);
  if (!record || !path_text_fault(record->location).empty()) return std::nullopt;
  return fs::path(record->location);
}

}  // namespace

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

void FsPolicy::allow(const std::string& path) {
  if (!path_text_fault(path).empty()) return;
  fs::path n = normalised(path);
  std::lock_guard lock(mutex_);
  picked_.push_back(std::move(n));
}

std::vector<fs::path> FsPolicy::roots() const {
  std::vector<fs::path> out;
  // An empty or relative root would hold every path, or whatever the working
  // directory happens to be.
  auto add = [&out](const fs::path& root) {
    if (path_text_fault(root.string()).empty()) out.push_back(normalised(root));
  };
  std::error_code ec;
  if (app_data_) add(*app_data_);
  if (app_cache_) add(*app_cache_);
  fs::path tmp = fs::temp_directory_path(ec);
  if (!ec) add(tmp);
  {
    std::lock_guard lock(mutex_);
    out.insert(out.end(), picked_.begin(), picked_.end());
  }
  // Registered projects: each record in the registry names its folder.
  if (app_data_) {
    for (const auto& entry : fs::directory_iterator(*app_data_ / "projects", ec))
      if (auto location = project_location(entry.path())) out.push_back(normalised(*location));
  }
  return out;
}

ShellResult<fs::path> FsPolicy::check(const std::string& path) const {
  if (std::string fault = path_text_fault(path); !fault.empty()) return shell_error(fault);
  return inside_roots(normalised(path), path);
}

ShellResult<fs::path> FsPolicy::check_entry(const std::string& path) const {
  if (std::string fault = path_text_fault(path); !fault.empty()) return shell_error(fault);
  fs::path p(path);
  if (p.filename().empty()) p = p.parent_path();  // "folder/"
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return check(path);
  return inside_roots(normalised(p.parent_path()) / name, path);
}

ShellResult<fs::path> FsPolicy::inside_roots(fs::path normal, const std::string& path) const {
  for (const fs::path& root : roots())
    if (is_inside(normal, root)) return normal;
  return shell_error("access to " + path + " is not allowed");
}

}  // namespace velmorant::shell
