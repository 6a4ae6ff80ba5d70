// Writing the tree objects of a work directory's folders: deepest first, each
// depth in parallel, every child's kind read from the disk as it is now.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"

namespace drusk {

enum class DiskType { Missing, Dir, File, Other };

// What each of `children` of folder `dir` (path keys, links followed) is on
// disk now.
std::vector<DiskType> disk_types(const std::string& dir, const std::vector<const std::string*>& children);

// Calls `write(i)` for every folder `dirs[i]` (path keys), deepest first, and
// hands each id to `keep(i, id)` once its whole depth is written: a writer
// reads the ids of deeper folders only. The first failure, in the order the
// folders are written, is the one returned, and nothing after its depth is
// written.
Status write_deepest_first(const std::vector<const std::string*>& dirs,
                           const std::function<Result<std::string>(size_t)>& write,
                           const std::function<void(size_t, std::string&&)>& keep);

}  // namespace drusk
