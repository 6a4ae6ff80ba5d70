/*
 * Reads and replaces whole files, converts Base64 in memory and finds the program's directory. The
 * two file functions report a failure as a shell error whose text comes from os_error_text, so
 * callers can show it as it is. The functions share no state and need no order of calls.
 */
#include "shell/file_util.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "commands/utils/io.h"

namespace velmorant::shell {

namespace fs = std::filesystem;

std::string os_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Only these categories carry errno values; strerror would give the number of another category
  // an unrelated text.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

ShellStatus write_file_atomic(const fs::path& path, std::string_view bytes) {
  // The program's one replacing writer: a temporary of its own beside the file
  // (created new, so never a link planted there), flushed, then renamed.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto written = write_file_replacing(path, std::string(bytes), folder);
  if (!written) return shell_error(os_error_text(written.error()));
  return {};
}

ShellResult<std::string> read_file(const fs::path& path) {
  std::error_code ec;
  // On Linux a directory can be opened for reading and fails only at the read itself, so it is
  // refused beforehand.
  if (fs::is_directory(path, ec)) return shell_error(os_error_text(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return shell_error(os_error_text(errno ? errno : ENOENT));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, filled up with zero bits. The single byte M (77) gives the indices
  // 19 and 16, so TQ and two pads.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

ShellResult<std::string> base64_decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (c == '\n' || c == '\r' || c == ' ') continue;
    const char* at = std::strchr(kAlphabet, c);
    // strchr also finds the terminator of the alphabet, so a NUL needs its own test. Data after a
    // pad is refused.
    if (pad || !at || c == '\0') return shell_error("invalid Base64 data");
    acc = (acc << 6) | static_cast<unsigned>(at - kAlphabet);
    bits += 6;
    // At most 12 bits are pending here, so older bits shifted out at the top of acc do no harm.
    // TQ== gives 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the letter M.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  if (pad > 2) return shell_error("invalid Base64 data");
  return out;
}

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable link the working directory stands in.
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

}  // namespace velmorant::shell
