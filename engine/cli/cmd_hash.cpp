// hash-object [-w] [-t blob|tree|commit] PATH...
//
// Prints "<id>  <path>" for every path, in the order given. The files are
// hashed in parallel, as a commit hashes them. With -w the objects are
// stored in the repository of the current folder.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli_common.h"
#include "utils/hash_object/hash_object.h"

namespace drusk::cli {

namespace fs = std::filesystem;

int cmd_hash_object(const Args& args) {
  bool write = false;
  ObjectKind kind = ObjectKind::Blob;
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (paths.empty() && arg == "-w") {
      write = true;
    } else if (paths.empty() && arg == "-t") {
      if (i + 1 == args.size()) return kBadUsage;
      auto parsed = parse_object_kind(args[++i]);
      if (!parsed) return kBadUsage;
      kind = *parsed;
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) return kBadUsage;

  fs::path object_dir;
  if (write) {
    auto drusk = open_or_report(".");
    if (!drusk) return 1;
    object_dir = drusk->object_dir();
  }

  const auto digests = hash_input(paths, kind, write, object_dir);
  int status = 0;
  for (const auto& path : paths) {
    auto it = digests.find(path);
    if (it != digests.end()) {
      std::printf("%s  %s\n", to_hex(it->second).c_str(), path.c_str());
      continue;
    }
    // hash_input only logs failures: hash the path again for its error.
    auto again = hash_object(path, kind, write, object_dir);
    if (again) {
      std::printf("%s  %s\n", again->second.c_str(), path.c_str());
    } else {
      status = report(again.error());
    }
  }
  return status;
}

}  // namespace drusk::cli
