/*
 * Reads and writes the process environment under one mutex, and turns `.env` text into variables.
 * load_dotenv chains the steps: find_env_file walks up from the current directory, parse_env_text
 * turns the text into name and value pairs, and set_if_absent stores them one by one. Parsing
 * finishes before the first variable is stored, so malformed text changes nothing. The parsing
 * helpers share one Reader, and on success each leaves its position just after what it consumed,
 * where the next step carries on.
 */
#include "platform/env_file.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "utils/file.h"

namespace drusk::env {
namespace fs = std::filesystem;

namespace {

// Built on first use, so a caller that runs during static initialisation still finds a constructed
// mutex.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

// The C functions would cut a name short at an embedded NUL, and "=" is what separates name from
// value in the environment.
bool valid_name(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// A cursor over the text of a `.env` file.
struct Reader {
  std::string_view text;
  size_t pos = 0;

  bool done() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
  void skip_blanks() {
    while (!done() && blank(peek())) ++pos;
  }
  // Consumes the newline as well, so the position lands on the next line, or at the end of the
  // text when there is none.
  void skip_line() {
    while (!done() && peek() != '\n') ++pos;
    if (!done()) ++pos;
  }
  bool starts_with(std::string_view s) const { return text.substr(pos, s.size()) == s; }
};

// After a value: only blanks and an optional comment may follow on its line.
bool finish_line(Reader& r) {
  r.skip_blanks();
  // Lets files with CRLF line ends parse.
  if (!r.done() && r.peek() == '\r') ++r.pos;
  if (r.done()) return true;
  if (r.peek() == '#') {
    r.skip_line();
    return true;
  }
  if (r.peek() == '\n') {
    ++r.pos;
    return true;
  }
  return false;
}

// The value runs to the next single quote, even on a later line, so it cannot contain one.
std::optional<std::string> read_single_quoted(Reader& r) {
  ++r.pos;  // opening quote
  size_t end = r.text.find('\'', r.pos);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(r.text.substr(r.pos, end - r.pos));
  r.pos = end + 1;
  return value;
}

std::optional<std::string> read_double_quoted(Reader& r) {
  ++r.pos;  // opening quote
  std::string value;
  while (!r.done()) {
    char c = r.peek();
    ++r.pos;
    if (c == '"') return value;
    if (c != '\\') {
      value.push_back(c);
      continue;
    }
    if (r.done()) return std::nullopt;
    char e = r.peek();
    ++r.pos;
    switch (e) {
      case 'n': value.push_back('\n'); break;
      case 't': value.push_back('\t'); break;
      case 'r': value.push_back('\r'); break;
      case '"': case '\\': case '$': case '\'': value.push_back(e); break;
      // An unknown escape fails the value instead of keeping the backslash: "C:\dir" makes the
      // whole text malformed.
      default: return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

// Stops before the newline or comment and leaves that to finish_line. From `a#b #c` the first "#"
// is kept because it follows a letter, the second ends the value, and trimming gives `a#b`.
std::string read_bare(Reader& r) {
  size_t start = r.pos;
  while (!r.done() && r.peek() != '\n') {
    // A "#" starts a comment only after a blank.
    if (r.peek() == '#' && r.pos > 0 && blank(r.text[r.pos - 1])) break;
    ++r.pos;
  }
  std::string value(r.text.substr(start, r.pos - start));
  while (!value.empty() && (blank(value.back()) || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace

std::optional<std::string> get(const std::string& name) {
  std::lock_guard<std::mutex> lock(env_mutex());
  const char* v = ::getenv(name.c_str());
  if (!v) return std::nullopt;
  // Copied while the lock is held, because a later setenv may invalidate the pointer.
  return std::string(v);
}

std::optional<std::string> get_utf8(const std::string& name) {
  auto v = get(name);
  if (v && !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

bool set(const std::string& name, const std::string& value) {
  if (!valid_name(name) || value.find('\0') != std::string::npos) return false;
  std::lock_guard<std::mutex> lock(env_mutex());
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool set_if_absent(const std::string& name, const std::string& value) {
  if (!valid_name(name) || value.find('\0') != std::string::npos) return false;
  std::lock_guard<std::mutex> lock(env_mutex());
  // With 0 as the last argument setenv leaves an existing variable alone and still succeeds, so
  // true does not mean that `value` was stored.
  return ::setenv(name.c_str(), value.c_str(), 0) == 0;
}

std::optional<fs::path> home_dir() {
  if (auto home = get("HOME"); home && !home->empty()) return fs::path(*home);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // Holds the strings that `pw` points to, so pw_dir is copied into a path before this goes out of
  // scope. An entry too large for it makes the lookup fail.
  std::string buf(16384, '\0');
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      result->pw_dir[0] != '\0')
    return fs::path(result->pw_dir);
  return std::nullopt;
}

std::optional<Variables> parse_env_text(std::string_view text) {
  Variables vars;
  Reader r{text};
  while (!r.done()) {
    r.skip_blanks();
    if (r.done()) break;
    char c = r.peek();
    if (c == '\n' || c == '\r' || c == '#') {
      r.skip_line();
      continue;
    }
    if (r.starts_with("export ")) {
      r.pos += 7;
      r.skip_blanks();
    }
    size_t start = r.pos;
    while (!r.done() && name_char(r.peek())) ++r.pos;
    std::string name(text.substr(start, r.pos - start));
    if (name.empty()) return std::nullopt;
    r.skip_blanks();
    if (r.done() || r.peek() != '=') return std::nullopt;
    ++r.pos;
    r.skip_blanks();
    std::optional<std::string> value;
    if (!r.done() && r.peek() == '\'') {
      value = read_single_quoted(r);
    } else if (!r.done() && r.peek() == '"') {
      value = read_double_quoted(r);
    } else {
      value = read_bare(r);
    }
    if (!value || !finish_line(r)) return std::nullopt;
    vars.emplace_back(std::move(name), std::move(*value));
  }
  return vars;
}

std::optional<fs::path> find_env_file(const fs::path& start) {
  std::error_code ec;
  for (fs::path dir = start;; dir = dir.parent_path()) {
    fs::path candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) return candidate;
    // The root is its own parent, which ends the walk. A relative start such as a/b goes to a and
    // then to the empty path, where plain `.env` is tried last.
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

void load_dotenv() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  auto file = find_env_file(cwd);
  if (!file) return;
  auto text = read_text_file(*file);
  if (!text) return;
  auto vars = parse_env_text(*text);
  if (!vars) return;
  // The parser keeps duplicates in file order, so the first of two lines for one name holds.
  for (const auto& [name, value] : *vars) set_if_absent(name, value);
}

}  // namespace drusk::env
