// Switching the work directory to a commit (Drusk::switch_commit in mod.h).
#pragma once

#include <filesystem>
#include <vector>

namespace drusk {

// The folders to remove, deepest first, so each is empty (or holds only what
// must stay) when its turn comes.
std::vector<std::filesystem::path> deepest_first(std::vector<std::filesystem::path> folders);

}  // namespace drusk
