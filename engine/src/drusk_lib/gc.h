// Garbage collection: object files that no reachable commit needs go to the
// system Trash (Drusk::garbage_collect in mod.h).
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "error/error.h"

namespace drusk {

class Drusk;

struct GarbageCollectState {
  std::vector<std::filesystem::path> object_files;  // every regular file under the object directory
  std::unordered_set<std::string> reachable_ids;    // reachable commits and their trees and files

  // Hands the whole list to the Trash in one request; FailedToCollectGarbage
  // (after an error line) when the Trash refuses.
  Status remove_unreachable_objects(const std::vector<std::filesystem::path>& unreachable) const;
};

// The collection itself, for callers that already hold the commit and switch
// locks (history editing); Drusk::garbage_collect takes them first.
Status collect_garbage(const Drusk& drusk);

}  // namespace drusk
