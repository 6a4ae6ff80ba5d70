// Path texts used as keys of object maps and ignore rules. Every key is built
// from the work-directory root exactly as the handle holds it, joined with
// names by "/", so keys from different sources compare equal byte for byte;
// the helpers here compare whole components where a caller may pass a path
// spelled another way (a doubled or trailing separator).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drusk {

// `base` joined with `name` (one "/" between them, none added when `base`
// already ends in one).
std::string join_key(std::string_view base, std::string_view name);

// How many leading bytes of a key below `root` are the root and the "/"
// after it (join_key adds none when `root` ends in one).
size_t root_prefix_size(std::string_view root);
// Key `key` (the root itself or a key join_key made below it) without its
// first `prefix` bytes (root_prefix_size): empty, at its end, for the root.
// A view into `key`.
std::string_view key_below_root(std::string_view key, size_t prefix);

// True when both name the same components (empty components ignored).
bool same_path(std::string_view a, std::string_view b);

// `path` relative to `base` when it lies under it (component by component),
// the empty text for `base` itself, none otherwise.
std::optional<std::string_view> relative_to(std::string_view path, std::string_view base);

// The last component (none for "/", an empty text, "." or a path ending in "..").
std::optional<std::string_view> last_component(std::string_view path);

// The path without its last component (none when it has no parent).
std::optional<std::string_view> parent_of(std::string_view path);

// `text` with every invalid UTF-8 sequence shown as U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace drusk
