// Command bodies that are not repository, registry or window commands:
// preview copies, export cancellation and the example command.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "commands/shell_seam.h"

namespace velmorant::commands {

using Outcome = tl::expected<void, std::string>;

// <system temporary directory>/velmorant-rozo
fs::path temp_dir_path();

tl::expected<std::string, std::string> create_temp_file(const std::string& temp_file_name,
                                                        const std::string& object_path);
Outcome cleanup_temp_file(const std::string& temp_file_path);
// Removes the preview folder; called by the window-close handler.
Outcome cleanup_temp_dir();

void example_command(const CallContext& ctx);

}  // namespace velmorant::commands
