// Unpacking a verified release archive and putting the new program in place.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace velmorant::updater {

// Unpacks `archive` (tar, optionally compressed) into a new temporary folder
// beside `installed`, finds the file of the same name as `installed`, and
// renames it over `installed` in one step. On any failure the installed
// program is left as it was and the temporary folder is removed.
tl::expected<void, std::string> install_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& installed);

}  // namespace velmorant::updater
