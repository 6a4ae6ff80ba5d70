// Small file helpers of the shell.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "commands/shell_seam.h"

namespace velmorant::shell {

// "No such file or directory (os error 2)": the system text and its number.
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

// Replaces the file whole: writes a temporary file beside it, then renames.
ShellStatus write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
ShellResult<std::string> read_file(const std::filesystem::path& path);

std::string base64_encode(std::string_view bytes);
// None when the text is not Base64.
ShellResult<std::string> base64_decode(std::string_view text);

// The directory holding the running program.
std::filesystem::path executable_dir();

}  // namespace velmorant::shell
