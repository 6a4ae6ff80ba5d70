/*
 * Builds, compares and cuts path texts without touching the disk. Comparison and relative lookup
 * step two Components walkers in parallel, so doubled and trailing slashes do not matter, while
 * parent_of and the root-prefix helpers work on the bytes themselves. Results returned as views
 * point into the argument or are empty, so the argument's text must outlive them.
 */
#include "drusk_lib/object/path_key.h"

#include <algorithm>

#include "utils/file.h"

namespace drusk {

namespace {

// Walks the components of a path text: empty components and "." after the
// first are skipped, as a component-wise comparison sees them.
class Components {
 public:
  explicit Components(std::string_view path) : path_(path) {
    // The walk drops every slash, so this flag is what keeps "/a" and "a" apart.
    absolute_ = !path.empty() && path[0] == '/';
  }
  bool absolute() const { return absolute_; }
  // The next component, or none at the end; `start` is where it begins.
  std::optional<std::string_view> next(size_t* start = nullptr) {
    for (;;) {
      while (pos_ < path_.size() && path_[pos_] == '/') ++pos_;
      if (pos_ >= path_.size()) return std::nullopt;
      size_t end = path_.find('/', pos_);
      if (end == std::string_view::npos) end = path_.size();
      std::string_view comp = path_.substr(pos_, end - pos_);
      size_t begin = pos_;
      pos_ = end;
      bool first = begin == 0;
      // A "." is kept only at offset 0: "./a" yields "." then "a", but "/./a" yields just "a".
      if (comp == "." && !first) continue;
      if (start) *start = begin;
      return comp;
    }
  }

 private:
  std::string_view path_;
  size_t pos_ = 0;
  bool absolute_ = false;
};

}  // namespace

size_t root_prefix_size(std::string_view root) {
  return root.size() + ((root.empty() || root.back() == '/') ? 0 : 1);
}

std::string_view key_below_root(std::string_view key, size_t prefix) {
  // Root "/w" has prefix 3, so "/w/a" gives "a". The root key itself has only 2 bytes; without the
  // clamp substr would throw.
  return key.substr(std::min(prefix, key.size()));
}

std::string join_key(std::string_view base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out.append(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  Components ca(a), cb(b);
  if (ca.absolute() != cb.absolute()) return false;
  for (;;) {
    auto x = ca.next();
    auto y = cb.next();
    if (!x || !y) return !x && !y;
    if (*x != *y) return false;
  }
}

std::optional<std::string_view> relative_to(std::string_view path, std::string_view base) {
  Components cp(path), cb(base);
  if (cp.absolute() != cb.absolute()) return std::nullopt;
  for (;;) {
    auto b = cb.next();
    size_t start = 0;
    // Advanced even when base has just ended, because start then marks where the remainder begins:
    // "/w//a/" below "/w" gives start 4 and, once trimmed, "a". Slashes inside the remainder stay.
    auto p = cp.next(&start);
    if (!b) {
      if (!p) return std::string_view();
      std::string_view rest = path.substr(start);
      while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
      return rest;
    }
    if (!p || *p != *b) return std::nullopt;
  }
}

std::optional<std::string_view> last_component(std::string_view path) {
  Components c(path);
  std::optional<std::string_view> last;
  while (auto comp = c.next()) last = comp;
  if (!last || *last == ".." || *last == ".") return std::nullopt;
  return last;
}

std::optional<std::string_view> parent_of(std::string_view path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) {
    if (p.empty() || p == "/") return std::nullopt;
    return std::string_view();
  }
  if (p == "/") return std::nullopt;
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // For "/a" the cut leaves nothing, and an empty result would mean the parent of a bare name such
  // as "a".
  if (parent.empty()) return p.substr(0, 1);  // a child of "/"
  return parent;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len != 0 && i + len <= text.size() && is_valid_utf8(text.substr(i, len))) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves one byte only, so a valid character right after a broken sequence survives: E2 82 41
      // becomes two marks and "A".
      ++i;
    }
  }
  return out;
}

}  // namespace drusk
