#include "drusk_lib/object/path_views.h"

#include <algorithm>

#include <tbb/blocked_range.h>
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

// Whether `text` is the hexadecimal text of `digest` (as to_hex writes it).
bool is_text_of(std::string_view text, const Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  if (text.size() != 2 * digest.size()) return false;
  for (size_t i = 0; i < digest.size(); ++i)
    if (text[2 * i] != kHex[digest[i] >> 4] || text[2 * i + 1] != kHex[digest[i] & 15]) return false;
  return true;
}

bool has_id(const PathView& v) { return v.text_id() ? v.text_id()->has_value() : v.digest()->has_value(); }

// Whether the ids of both (each known) have the same text.
bool same_id(const PathView& a, const PathView& b) {
  const auto *a_text = a.text_id(), *b_text = b.text_id();
  if (a_text && b_text) return **a_text == **b_text;
  if (!a_text && !b_text) return **a.digest() == **b.digest();
  return a_text ? is_text_of(**a_text, **b.digest()) : is_text_of(**b_text, **a.digest());
}

DiffStatus compare_ids(const PathView& a, const PathView& b) {
  const bool a_has = has_id(a), b_has = has_id(b);
  if (!a_has && !b_has) return DiffStatus::Unchanged;
  if (!a_has || !b_has) return DiffStatus::Modified;
  return same_id(a, b) ? DiffStatus::Unchanged : DiffStatus::Modified;
}

DiffStatus compare(const PathView* a, const PathView* b) {
  if (a && b) return compare_ids(*a, *b);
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

// Merges first[i0, i1) with second[j0, j1), which hold the same paths' entries,
// handing each path and its status to `emit` in path order.
template <class Emit>
void merge_range(const PathViews& first, size_t i, size_t i_end, const PathViews& second, size_t j, size_t j_end,
                 Emit emit) {
  while (i < i_end || j < j_end) {
    // A path of both sides is viewed in the first.
    std::string_view path;
    if (j >= j_end || (i < i_end && first[i].path <= second[j].path))
      path = first[i].path;
    else
      path = second[j].path;
    // Each side holds at most a folder and a file of this path, in that order.
    const PathView *first_dir = nullptr, *first_file = nullptr, *second_dir = nullptr, *second_file = nullptr;
    for (; i < i_end && first[i].path == path; ++i) (first[i].is_dir ? first_dir : first_file) = &first[i];
    for (; j < j_end && second[j].path == path; ++j) (second[j].is_dir ? second_dir : second_file) = &second[j];
    const DiffStatus status =
        first_file || second_file ? compare(first_file, second_file) : compare(first_dir, second_dir);
    emit(path, status);
  }
}

// Where the first view of `path` or a later one is.
size_t lower_bound_of(const PathViews& views, std::string_view path) {
  return static_cast<size_t>(std::lower_bound(views.begin(), views.end(), path,
                                              [](const PathView& v, std::string_view p) { return v.path < p; }) -
                             views.begin());
}

}  // namespace

PathStatuses diff_view_statuses(const PathViews& first, const PathViews& second) {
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
  // Each slice is merged twice: once to count its statuses, then into its
  // place in the result, so no second copy of them is ever held (with
  // hundreds of thousands of paths, it would be part of the status's peak).
  const size_t slices = first_cuts.size() - 1;
  std::vector<size_t> starts(slices + 1, 0);
  auto merge_slice = [&](size_t k, auto emit) {
    merge_range(first, first_cuts[k], first_cuts[k + 1], second, second_cuts[k], second_cuts[k + 1], emit);
  };
  parallel_for_each_index(
      slices, [&](size_t k) { merge_slice(k, [&](std::string_view, DiffStatus) { ++starts[k + 1]; }); }, 2);
  for (size_t k = 0; k < slices; ++k) starts[k + 1] += starts[k];
  PathStatuses result(starts.back());
  parallel_for_each_index(
      slices,
      [&](size_t k) {
        size_t at = starts[k];
        merge_slice(k, [&](std::string_view path, DiffStatus status) { result[at++] = PathStatus(path, status); });
      },
      2);
  return result;
}

StatusList diff_views(const PathViews& first, const PathViews& second) {
  const PathStatuses statuses = diff_view_statuses(first, second);
  StatusList result(statuses.size());
  parallel_for_ranges(statuses.size(), 4096, [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) result[i] = {std::string(statuses[i].first), statuses[i].second};
  });
  return result;
}

}  // namespace drusk
