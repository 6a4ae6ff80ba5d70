// Where an object lives under the object directory, and the reverse: the id
// an object file's path names.
//
// Ids read from files (references, commit texts, indexes) can be anything.
// Code that turns such an id into a path should use object_path_checked: it
// accepts only the 64 lowercase hexadecimal characters of a real id and
// answers InvalidHashString otherwise. get_object_path splits any id by bytes
// and refuses only ids that could name no object file inside the object
// directory (too short, a separator, "." or "..").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace drusk {

// True for the text form of an id: exactly 64 lowercase hexadecimal characters.
bool is_object_id(std::string_view id);

// object_dir / first two bytes of `id` / the remaining bytes. InvalidHashString
// (carrying `id` as its text) when `id` has fewer than 3 bytes, holds a '/' or a NUL byte, splits inside a
// multi-byte UTF-8 character or would give a "." or ".." component.
Result<std::filesystem::path> get_object_path(const std::filesystem::path& object_dir, std::string_view id);

// As get_object_path, but InvalidHashString unless is_object_id(id).
Result<std::filesystem::path> object_path_checked(const std::filesystem::path& object_dir,
                                                  std::string_view id);

// The text of object_path_checked's path, joined without building a path
// object: for code that names thousands of objects one after the other, where
// that costs more than the file operation.
Result<std::string> object_path_text(const std::filesystem::path& object_dir, std::string_view id);

// The id named by an object file's path: none when `path` is not inside
// `object_dir`, or the part below it is not two components (non-UTF-8 ones
// dropped) of which the first is 2 bytes long. The second component is not
// checked: a stray objects/ab/notes.txt gives "abnotes.txt".
std::optional<std::string> try_reconstruct_object_hash(const std::filesystem::path& object_dir,
                                                       const std::filesystem::path& path);

}  // namespace drusk
