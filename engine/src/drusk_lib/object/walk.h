// Recursive directory walking: the root first, then everything below it,
// depth first, in the order the file system lists each folder; symbolic links
// are reported as links and never followed (except a root that is one).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace drusk {

enum class WalkType { Dir, File, Symlink, Other };

struct WalkEntry {
  const std::string& path;   // the root, or a parent's path joined with `name`
  std::string_view name;     // the last component (empty for the root)
  const std::string* parent; // the parent directory's path; null for the root
  WalkType type;
};

// Called for every entry; for a directory, returning false skips its content.
using WalkVisit = std::function<bool(const WalkEntry&)>;
// Called when a directory cannot be listed (the walk goes on).
using WalkError = std::function<void(const std::string& path, std::error_code error)>;

void walk_dir(const std::string& root, const WalkVisit& visit, const WalkError& on_error);

}  // namespace drusk
