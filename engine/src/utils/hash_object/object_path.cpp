/*
 * Maps an id to the path of its object file and back: the first two bytes name a folder and the
 * rest name the file in it. The forward functions validate the id before joining and answer
 * InvalidHashString with the id as text; the reverse one compares path components and joins the
 * last two. All of it works on the text of paths alone, without touching the disk, so a result
 * does not say that an object exists.
 */
#include "utils/hash_object/object_path.h"

#include <iterator>
#include <vector>

#include "utils/file.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_dot_name(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

bool is_object_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<fs::path> get_object_path(const fs::path& object_dir, std::string_view id) {
  // Anything that could leave the object directory, or name the directory
  // itself or one of its folders, is refused rather than joined.
  if (id.size() < 3) return fail(ErrorKind::InvalidHashString, std::string(id));
  // A '/' must be caught before the join: "ab/etc" would split into "ab" and "/etc", and appending
  // an absolute path replaces object_dir.
  if (id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos)
    return fail(ErrorKind::InvalidHashString, std::string(id));
  // The size check above makes id[2] readable. For the bytes 61 C3 A9, A9 & C0 is 80, so the cut
  // would split a character.
  if (is_utf8_continuation(static_cast<unsigned char>(id[2])))
    return fail(ErrorKind::InvalidHashString, std::string(id));
  const std::string_view folder = id.substr(0, 2);
  const std::string_view file = id.substr(2);
  if (is_dot_name(folder) || is_dot_name(file)) return fail(ErrorKind::InvalidHashString, std::string(id));
  return object_dir / fs::path(std::string(folder)) / fs::path(std::string(file));
}

Result<fs::path> object_path_checked(const fs::path& object_dir, std::string_view id) {
  if (!is_object_id(id)) return fail(ErrorKind::InvalidHashString, std::string(id));
  return get_object_path(object_dir, id);
}

Result<std::string> object_path_text(const fs::path& object_dir, std::string_view id) {
  if (!is_object_id(id)) return fail(ErrorKind::InvalidHashString, std::string(id));
  std::string path = object_dir.native();
  if (!path.empty() && path.back() != '/') path += '/';  // as the / of a path adds it
  path.append(id.substr(0, 2)).append("/").append(id.substr(2));
  return path;
}

// The match is lexical: "./objects/ab/cd" is not inside "objects".
std::optional<std::string> try_reconstruct_object_hash(const fs::path& object_dir, const fs::path& path) {
  // Component-wise prefix test, so "objects2/..." is not inside "objects".
  auto dir_it = object_dir.begin();
  auto path_it = path.begin();
  for (; dir_it != object_dir.end(); ++dir_it, ++path_it) {
    // Tested before the comparison: "objects/" ends in an empty component, while path_it already
    // stands at the object's folder.
    if (dir_it->empty() && std::next(dir_it) == object_dir.end()) break;  // trailing separator
    if (path_it == path.end() || *dir_it != *path_it) return std::nullopt;
  }
  std::vector<std::string> parts;
  for (; path_it != path.end(); ++path_it) {
    std::string part = path_it->string();
    if (part.empty()) continue;  // from a trailing separator
    if (!is_valid_utf8(part)) continue;
    parts.push_back(std::move(part));
  }
  if (parts.size() != 2 || parts[0].size() != 2) return std::nullopt;
  return parts[0] + parts[1];
}

}  // namespace drusk
