#include "drusk_lib/object/path_views.h"

#include <tbb/parallel_sort.h>

namespace drusk {

namespace {

bool view_less(const PathView& a, const PathView& b) {
  if (a.path != b.path) return a.path < b.path;
  if (a.is_dir != b.is_dir) return a.is_dir;
  return a.order < b.order;
}

bool same_entry(const PathView& a, const PathView& b) { return a.is_dir == b.is_dir && a.path == b.path; }

DiffStatus compare_ids(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a && !b) return DiffStatus::Unchanged;
  if (!a || !b) return DiffStatus::Modified;
  return *a == *b ? DiffStatus::Unchanged : DiffStatus::Modified;
}

DiffStatus compare(const PathView* a, const PathView* b) {
  if (a && b) return compare_ids(*a->id, *b->id);
  return a ? DiffStatus::Added : DiffStatus::Deleted;
}

}  // namespace

void sort_views(PathViews& views) {
  for (size_t i = 0; i < views.size(); ++i) views[i].order = static_cast<std::uint32_t>(i);
  tbb::parallel_sort(views.begin(), views.end(), view_less);
  // Of equal entries the last given is the last after sorting.
  size_t kept = 0;
  for (size_t i = 0; i < views.size(); ++i) {
    if (i + 1 < views.size() && same_entry(views[i], views[i + 1])) continue;
    views[kept++] = views[i];
  }
  views.resize(kept);
}

StatusMap diff_views(const PathViews& first, const PathViews& second) {
  StatusMap result;
  result.reserve(first.size() + second.size() / 8 + 16);
  size_t i = 0, j = 0;
  while (i < first.size() || j < second.size()) {
    std::string_view path;
    if (j >= second.size() || (i < first.size() && first[i].path < second[j].path))
      path = first[i].path;
    else
      path = second[j].path;
    // Each side holds at most a folder and a file of this path, in that order.
    const PathView *first_dir = nullptr, *first_file = nullptr, *second_dir = nullptr, *second_file = nullptr;
    for (; i < first.size() && first[i].path == path; ++i) (first[i].is_dir ? first_dir : first_file) = &first[i];
    for (; j < second.size() && second[j].path == path; ++j) (second[j].is_dir ? second_dir : second_file) = &second[j];
    const DiffStatus status =
        first_file || second_file ? compare(first_file, second_file) : compare(first_dir, second_dir);
    result.emplace(std::string(path), status);
  }
  return result;
}

}  // namespace drusk
