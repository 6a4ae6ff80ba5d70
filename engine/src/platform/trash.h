// The system Trash: moves files to the user's Trash so that they can still be
// restored. GIO first; where GIO refuses (it does on some file systems, tmpfs
// for one) the freedesktop home Trash is filled by hand, so a refused request
// never deletes anything.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace drusk::trash {

namespace fs = std::filesystem;

// The answer of one request: success, or an error with a display text.
using TrashResult = tl::expected<void, std::string>;
using TrashFn = std::function<TrashResult(const std::vector<fs::path>&)>;

// Moves every path to the Trash, in order, in one request. The first path that
// can be trashed neither by GIO nor by the fallback ends the request with an
// error; paths trashed before it stay in the Trash, it and the rest stay put.
TrashResult move_to_trash(const std::vector<fs::path>& paths);

// The user's home Trash folder: $XDG_DATA_HOME/Trash, else
// $HOME/.local/share/Trash (read afresh on every call).
fs::path home_trash_dir();

// The fallback on its own: moves one path into `trash_dir` (files/ and
// info/NAME.trashinfo of the freedesktop layout), choosing a free name. The
// original is removed only after its copy is complete.
TrashResult move_to_home_trash(const fs::path& path, const fs::path& trash_dir);

// Test seam: while set, move_to_trash calls `fn` instead of the platform.
// An empty function restores the platform.
void set_trash_for_testing(TrashFn fn);

}  // namespace drusk::trash
