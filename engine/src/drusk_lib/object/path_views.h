// Flat views of the paths of one side of a comparison (a work-directory scan,
// a commit's trees, an object map) and the comparison itself: both sides
// sorted once, then one merge, with no per-path look-ups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drusk_lib/object/diff.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

// A path's id is its text, or 32 bytes standing for their hexadecimal text
// (a work-directory scan keeps its ids so). A comparison of many files holds
// one per path of each side, so it is kept to 32 bytes.
struct PathView {
  std::string_view path;  // an object-map key

 private:
  const void* id_ = nullptr;  // the id, as text when text_; points into the side's owner

 public:
  std::uint32_t order = 0;  // set by sort_views
  bool is_dir = false;

  PathView() = default;
  // With `id` (the id as text) null, the id is `digest` (as bytes).
  PathView(std::string_view path, const std::optional<std::string>* id, bool is_dir, std::uint32_t order = 0,
           const std::optional<Digest>* digest = nullptr)
      : path(path), id_(id ? static_cast<const void*>(id) : digest), order(order), is_dir(is_dir), text_(id != nullptr) {}

  // The id as text, null when it is held as bytes.
  const std::optional<std::string>* text_id() const {
    return text_ ? static_cast<const std::optional<std::string>*>(id_) : nullptr;
  }
  // The id as bytes, null when it is held as text.
  const std::optional<Digest>* digest() const {
    return text_ ? nullptr : static_cast<const std::optional<Digest>*>(id_);
  }

 private:
  bool text_ = false;
};
using PathViews = std::vector<PathView>;

// The status of one path of a comparison; the path points into its side.
using PathStatus = std::pair<std::string_view, DiffStatus>;
using PathStatuses = std::vector<PathStatus>;

// Sorts by path, folders before files, and keeps for each path and kind the
// last one given only (as assigning them one by one into a map would).
void sort_views(PathViews& views);

// The status of every path of either side (each sorted by sort_views), in
// path order, the first side against the second: a path that is a file on
// either side gets the files' comparison, any other the folders'. Added when
// only on the first side, Deleted when only on the second, else Unchanged for
// equal ids or none on both, Modified otherwise.
StatusList diff_views(const PathViews& first, const PathViews& second);
// The same with the paths pointing into the sides, which must outlive the
// result: a large comparison holds no copy of its paths. A path the first
// side holds points into it; only a Deleted one may point into the second.
PathStatuses diff_view_statuses(const PathViews& first, const PathViews& second);

}  // namespace drusk
