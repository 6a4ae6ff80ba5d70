/*
 * Keeps colour marks on disk as small JSON files and ties a commit to one through a marker file,
 * named by the commit id, whose text is the mark's name. Finding a commit's mark therefore takes
 * two reads, the marker and then the mark file it names; nothing is cached between calls. Names
 * and ids become path components, so the methods that take them check them with is_safe_file_name
 * before touching the disk.
 */
#include "drusk_lib/mark.h"

#include <unistd.h>

#include <cerrno>
#include <set>

#include <nlohmann/json.hpp>

#include "drusk_lib/mod.h"
#include "utils/file.h"

namespace drusk {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct DefaultMark {
  const char* name;
  const char* color;
};

constexpr DefaultMark kDefaultMarks[] = {
    {"red", "#ff0000"},
    {"green", "#00ff00"},
    {"yellow", "#ffff00"},
};

// Thrown by the duplicate check inside the JSON parser's callback.
struct DuplicateField {
  std::string name;
};

tl::expected<Mark, std::string> mark_from_object(const json& value) {
  Mark mark;
  // The first letter tells the two fields apart below: 'n' fills name, the other fills color. A
  // value lacking both is reported as missing `name`.
  for (const char* field : {"name", "color"}) {
    auto it = value.find(field);
    if (it == value.end()) return tl::unexpected(std::string("missing field `") + field + "`");
    if (!it->is_string()) return tl::unexpected(std::string("invalid type for field `") + field + "`, expected a string");
    (field[0] == 'n' ? mark.name : mark.color) = it->get<std::string>();
  }
  return mark;
}

tl::expected<Mark, std::string> mark_from_array(const json& value) {
  // The length is checked first because indexing a const json array past its end is undefined.
  if (value.size() != 2) return tl::unexpected("invalid length " + std::to_string(value.size()) + ", expected 2 elements");
  if (!value[0].is_string() || !value[1].is_string())
    return tl::unexpected(std::string("invalid type for an element, expected a string"));
  return Mark{value[0].get<std::string>(), value[1].get<std::string>()};
}

// The stored form: two-space indented JSON, `name` then `color`, no final line feed.
tl::expected<std::string, std::string> serialize(const Mark& mark) {
  try {
    // Put together by hand because a json object sorts its keys and would write color before name;
    // dump() adds the quotes and escapes.
    return "{\n  \"name\": " + json(mark.name).dump() + ",\n  \"color\": " + json(mark.color).dump() + "\n}";
  } catch (const json::exception& e) {  // text that is not UTF-8
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace

bool is_safe_file_name(std::string_view name) {
  // A NUL would end the C string a system call receives, so "red\0x" would reach the file "red".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

fs::path Mark::path(const fs::path& folder, const std::string& name) { return folder / (name + ".json"); }

Status Mark::save(const fs::path& folder) const {
  if (!is_safe_file_name(name)) return fail(ErrorKind::FailedToSaveMark, name);
  auto text = serialize(*this);
  if (!text) {
    LOG_ERROR("failed to serialize mark: {}", text.error());
    return fail(ErrorKind::FailedToSaveMark, name);
  }
  return write_file_atomic(path(folder, name), *text);
}

tl::expected<Mark, std::string> Mark::parse(std::string_view text) {
  try {
    // The callback sees every key of the top-level object; a field given twice is refused.
    std::set<std::string> seen;
    auto check_duplicates = [&seen](int depth, json::parse_event_t event, json& parsed) {
      // Keys of the outermost object come at depth 1 and nested ones deeper:
      // {"name":"a","x":{"name":"b"}} passes this check, {"name":"a","name":"b"} throws at the
      // second key. The parser alone would keep the last value without an error.
      if (depth == 1 && event == json::parse_event_t::key) {
        const auto& key = parsed.get_ref<const std::string&>();
        if ((key == "name" || key == "color") && !seen.insert(key).second) throw DuplicateField{key};
      }
      // Returning false would drop the element from the parsed value.
      return true;
    };
    json value = json::parse(text, check_duplicates);
    if (value.is_object()) return mark_from_object(value);
    if (value.is_array()) return mark_from_array(value);
    return tl::unexpected(std::string("invalid type, expected struct Mark"));
  } catch (const DuplicateField& d) {
    return tl::unexpected("duplicate field `" + d.name + "`");
  } catch (const json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

void to_json(json& j, const Mark& mark) { j = json{{"name", mark.name}, {"color", mark.color}}; }

fs::path Drusk::marks_dir() const { return repo_dir() / "marks"; }
// Shares the marks folder without a clash: a mark called "commits" is stored as commits.json.
fs::path Drusk::marked_commit_dir() const { return repo_dir() / "marks" / "commits"; }

Status Drusk::init_marks() const {
  fs::path folder = marks_dir();
  if (!status_readable(folder)) DRUSK_TRY(create_dir_all(folder));
  for (const auto& d : kDefaultMarks) {
    // A mark file already there is left as it is, so a red.json given another colour keeps it.
    if (status_readable(Mark::path(folder, d.name))) continue;
    DRUSK_TRY(Mark{d.name, d.color}.save(folder));
  }
  return {};
}

std::optional<Mark> Drusk::get_commit_mark(const std::string& commit_id) const {
  if (!is_safe_file_name(commit_id)) return std::nullopt;
  fs::path marker = marked_commit_dir() / commit_id;
  if (!status_readable(marker)) return std::nullopt;
  auto name = read_text_file(marker);
  // The marker's text is about to become a file name, so it gets the same check as a caller's:
  // "../x" gives no mark instead of a read outside the folder.
  if (!name || !is_safe_file_name(*name)) return std::nullopt;
  auto text = read_text_file(Mark::path(marks_dir(), *name));
  if (!text) return std::nullopt;
  auto mark = Mark::parse(*text);
  if (!mark) {
    LOG_ERROR("failed to deserialize mark: {}", mark.error());
    return std::nullopt;
  }
  return *mark;
}

Status Drusk::mark_commit(const std::string& mark_name, const std::string& commit_id) const {
  if (!is_safe_file_name(mark_name)) return fail(ErrorKind::FailedToSaveMark, mark_name);
  if (!is_safe_file_name(commit_id)) return fail(ErrorKind::InvalidHashString, commit_id);
  fs::path folder = marked_commit_dir();
  if (!status_readable(folder)) DRUSK_TRY(create_dir_all(folder));
  // The commit id is the file name, so a commit has at most one marker.
  return write_file_atomic(folder / commit_id, mark_name);
}

Status Drusk::unmark_commit(const std::string& commit_id) const {
  if (!is_safe_file_name(commit_id)) return fail(ErrorKind::InvalidHashString, commit_id);
  fs::path marker = marked_commit_dir() / commit_id;
  // Unmarking a commit without a marker succeeds. Only the marker goes; the mark file stays for
  // other commits.
  if (!status_readable(marker)) return {};
  if (::unlink(marker.c_str()) != 0) return fail_errno(errno);
  return {};
}

}  // namespace drusk
