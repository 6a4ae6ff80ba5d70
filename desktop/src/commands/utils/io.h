// Small file and text helpers shared by the command bodies.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace velmorant {

namespace fs = std::filesystem;

// What a command answers for a failure of the operating system:
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int err);

// Text of bytes that should be UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes);
bool is_valid_utf8(const std::string& bytes);

// The text without leading and trailing ASCII white space.
std::string trim(const std::string& s);

// Replaces `target` whole: writes a temporary file in `temp_dir` (same file
// system), then renames it over `target`, so a reader never sees half a file
// and a crash leaves the old content. Mode 0666 before the umask.
// no_replace: fail with EEXIST instead of replacing an existing entry.
tl::expected<void, std::error_code> write_file_replacing(const fs::path& target, const std::string& content,
                                                         const fs::path& temp_dir, bool no_replace = false);

// mkdir -p with mode 0777 before the umask; an existing non-folder in the
// way fails with EEXIST ("File exists").
tl::expected<void, std::error_code> create_dir_all(const fs::path& path);

tl::expected<std::string, std::error_code> read_file_text(const fs::path& path);

// A value from a page that becomes one path component: not empty, not "." or
// "..", no separator, no NUL.
bool is_plain_file_name(const std::string& name);

}  // namespace velmorant
