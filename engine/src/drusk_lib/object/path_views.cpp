#include "drusk_lib/object/path_views.h"

#include <algorithm>
#include <iterator>

#include <tbb/parallel_sort.h>

#include "utils/parallel.h"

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

namespace {

// Merges first[i0, i1) with second[j0, j1), which hold the same paths' entries.
void merge_range(const PathViews& first, size_t i, size_t i_end, const PathViews& second, size_t j, size_t j_end,
                 StatusList& out) {
  while (i < i_end || j < j_end) {
    std::string_view path;
    if (j >= j_end || (i < i_end && first[i].path < second[j].path))
      path = first[i].path;
    else
      path = second[j].path;
    // Each side holds at most a folder and a file of this path, in that order.
    const PathView *first_dir = nullptr, *first_file = nullptr, *second_dir = nullptr, *second_file = nullptr;
    for (; i < i_end && first[i].path == path; ++i) (first[i].is_dir ? first_dir : first_file) = &first[i];
    for (; j < j_end && second[j].path == path; ++j) (second[j].is_dir ? second_dir : second_file) = &second[j];
    const DiffStatus status =
        first_file || second_file ? compare(first_file, second_file) : compare(first_dir, second_dir);
    out.emplace_back(std::string(path), status);
  }
}

// Where the first view of `path` or a later one is.
size_t lower_bound_of(const PathViews& views, std::string_view path) {
  return static_cast<size_t>(std::lower_bound(views.begin(), views.end(), path,
                                              [](const PathView& v, std::string_view p) { return v.path < p; }) -
                             views.begin());
}

}  // namespace

StatusList diff_views(const PathViews& first, const PathViews& second) {
  // Cut both sides at the same paths into slices merged in parallel; a cut
  // never falls between the two entries of one path.
  constexpr size_t kSlice = 4096;
  std::vector<size_t> first_cuts{0}, second_cuts{0};
  for (size_t cut = kSlice; cut < first.size(); cut += kSlice) {
    if (first[cut].path == first[cut - 1].path) continue;
    first_cuts.push_back(cut);
    second_cuts.push_back(lower_bound_of(second, first[cut].path));
  }
  first_cuts.push_back(first.size());
  second_cuts.push_back(second.size());
  std::vector<StatusList> slices(first_cuts.size() - 1);
  parallel_for_each_index(
      slices.size(),
      [&](size_t k) {
        merge_range(first, first_cuts[k], first_cuts[k + 1], second, second_cuts[k], second_cuts[k + 1], slices[k]);
      },
      2);
  size_t total = 0;
  for (const StatusList& slice : slices) total += slice.size();
  StatusList result;
  result.reserve(total);
  for (StatusList& slice : slices) std::move(slice.begin(), slice.end(), std::back_inserter(result));
  return result;
}

}  // namespace drusk
