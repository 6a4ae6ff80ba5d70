/*
 * Compares two sets of folders and files by path and object id, giving each path a status of
 * added, deleted, modified or unchanged. The quick comparisons turn each side into sorted path
 * views, let the view diff walk them, and copy the resulting paths into a map; the detailed one
 * looks paths up directly in the hash maps and also reads size and time from the object files.
 * When the second side is a folder scan, the same statuses can also fill index items and the times
 * of unchanged files. The views and items refer to strings in the maps compared, so those maps
 * must stay alive and unmodified while they are used. Further helpers decide from a finished set
 * of statuses whether a commit is needed, and write results as JSON or debug text.
 */
#include "drusk_lib/object/diff.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "drusk_lib/object/path_key.h"
#include "drusk_lib/object/path_views.h"
#include "drusk_lib/object/tree.h"
#include "drusk_lib/object/workdir_scan.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"
#include "utils/parallel.h"

namespace drusk {

namespace fs = std::filesystem;

const char* diff_status_name(DiffStatus status) {
  switch (status) {
    case DiffStatus::Added: return "Added";
    case DiffStatus::Deleted: return "Deleted";
    case DiffStatus::Modified: return "Modified";
    case DiffStatus::Unchanged: return "Unchanged";
  }
  // Reached only by a value outside the enumerators.
  return "Unchanged";
}

// The match is exact, including case: "added" gives none. The names must stay the same as those in
// diff_status_name, or a written status can't be read back.
std::optional<DiffStatus> diff_status_from_name(std::string_view name) {
  if (name == "Added") return DiffStatus::Added;
  if (name == "Deleted") return DiffStatus::Deleted;
  if (name == "Modified") return DiffStatus::Modified;
  if (name == "Unchanged") return DiffStatus::Unchanged;
  return std::nullopt;
}

void to_json(nlohmann::json& json, DiffStatus status) { json = diff_status_name(status); }

void to_json(nlohmann::json& json, const DiffMeta& meta) {
  json = nlohmann::json{{"object_path", meta.object_path},
                        {"is_dir", meta.is_dir},
                        {"size", meta.size},
                        {"mtime", meta.mtime.to_rfc3339()}};
}

// Written as an array of three whose positions carry the meaning: status, first side, second side.
// A missing side becomes null, so the length stays three.
void to_json(nlohmann::json& json, const DiffDetail& detail) {
  json = nlohmann::json::array();
  json.push_back(detail.status);
  json.push_back(detail.first ? nlohmann::json(*detail.first) : nlohmann::json());
  json.push_back(detail.second ? nlohmann::json(*detail.second) : nlohmann::json());
}

// Size and time are those of the object file as stored, not of a file in the work directory. A
// missing id, an id without an object path, a failed stat and a time that DateTime refuses all end
// as none, so a caller can't tell them apart.
std::optional<DiffMeta> object_meta(const fs::path& object_dir, const std::optional<std::string>& id, bool is_dir) {
  if (!id) return std::nullopt;
  auto path = get_object_path(object_dir, *id);
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return std::nullopt;
  auto mtime = DateTime::from_parts(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  if (!mtime) return std::nullopt;
  return DiffMeta{path->string(), is_dir, static_cast<std::uint64_t>(st.st_size), *mtime};
}

StatusMap to_status_map(StatusList&& list) {
  StatusMap map;
  map.reserve(list.size());
  // The paths are moved out, which is why the list is cleared afterwards. If a path occurs twice,
  // emplace keeps the first status.
  for (auto& [path, status] : list) map.emplace(std::move(path), status);
  list.clear();
  return map;
}

namespace {

template <class Statuses>
std::pair<bool, StatusMap> need_commit_of(const Statuses& status) {
  // An unchanged path can neither be a change nor make a commit needed, so
  // the folder is only looked at for the others (in parallel).
  std::vector<const typename Statuses::value_type*> items;
  // Pointers to the entries are gathered so the parallel loop can index them, even for a hash map;
  // `status` must not change until the function returns.
  for (const auto& item : status)
    if (item.second != DiffStatus::Unchanged) items.push_back(&item);
  // One char per entry, not vector<bool>, whose packed bits would make threads writing
  // neighbouring entries race. Entries start at 0, so a path whose stat fails counts as neither
  // file nor folder.
  std::vector<char> files(items.size()), dirs(items.size());
  parallel_for_ranges(items.size(), 64, [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      struct stat st {};
      if (::stat(items[i]->first.c_str(), &st) != 0) continue;
      files[i] = S_ISREG(st.st_mode);
      dirs[i] = S_ISDIR(st.st_mode);
    }
  });
  bool need = false;
  StatusMap changes;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& [path, s] = *items[i];
    const bool is_file = files[i];
    const bool is_dir = dirs[i];
    if (is_file) {
      changes.emplace(path, s);
      need = true;
    } else if (s == DiffStatus::Deleted) {
      // No regular file stands at the path now, so a dot in the last component decides whether it
      // is listed as a change: a deleted "src/a.txt" is listed, a deleted "src/lib" is not. Both
      // still make a commit needed.
      auto name = last_component(path);
      if (name && is_valid_utf8(*name) && name->find('.') != std::string_view::npos) changes.emplace(path, s);
    }
    if (s == DiffStatus::Deleted) need = true;
    // An added folder makes a commit needed without being listed itself. A folder that is only
    // modified does neither.
    if (s == DiffStatus::Added && is_dir) need = true;
  }
  return {need, std::move(changes)};
}

// Gives text such as {"a": Added, "b": Deleted}, or {} when empty. Quotes inside a path are not
// escaped, and a StatusMap is printed in its hash order, so the text is for reading, not parsing.
template <class Statuses>
std::string debug_text_of(const Statuses& status) {
  std::string out = "{";
  bool first = true;
  for (const auto& [path, s] : status) {
    if (!first) out.append(", ");
    first = false;
    out.push_back('"');
    out.append(lossy_utf8(path));
    out.append("\": ");
    out.append(diff_status_name(s));
  }
  out.push_back('}');
  return out;
}

}  // namespace

std::pair<bool, StatusMap> check_if_need_commit(const StatusMap& status) { return need_commit_of(status); }
std::pair<bool, StatusMap> check_if_need_commit(const StatusList& status) { return need_commit_of(status); }
std::string debug_text(const StatusMap& status) { return debug_text_of(status); }
std::string debug_text(const StatusList& status) { return debug_text_of(status); }

namespace {

// Two unknown ids count as equal; one known and one unknown count as a modification.
DiffStatus compare_ids(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a && !b) return DiffStatus::Unchanged;
  if (!a || !b) return DiffStatus::Modified;
  return *a == *b ? DiffStatus::Unchanged : DiffStatus::Modified;
}

template <class Object>
void detailed_pass(const fs::path& object_dir, const std::unordered_map<std::string, Object>& first,
                   const std::unordered_map<std::string, Object>& second, DetailedMap& result) {
  // A path only in `first` is Added and one only in `second` is Deleted, so `first` plays the
  // newer side. Swapping the arguments swaps the two statuses.
  for (const auto& [path, a] : first) {
    auto it = second.find(path);
    if (it == second.end())
      result[path] = DiffDetail{DiffStatus::Added, a.get_meta(object_dir), std::nullopt};
    else
      result[path] = DiffDetail{compare_ids(a.hash, it->second.hash), a.get_meta(object_dir),
                                it->second.get_meta(object_dir)};
  }
  for (const auto& [path, b] : second)
    if (!first.count(path)) result[path] = DiffDetail{DiffStatus::Deleted, std::nullopt, b.get_meta(object_dir)};
}

}  // namespace

void handle_detailed_diff_iteration(const fs::path& object_dir, const std::unordered_map<std::string, Tree>& first,
                                    const std::unordered_map<std::string, Tree>& second, DetailedMap& result) {
  detailed_pass(object_dir, first, second, result);
}
void handle_detailed_diff_iteration(const fs::path& object_dir, const std::unordered_map<std::string, Blob>& first,
                                    const std::unordered_map<std::string, Blob>& second, DetailedMap& result) {
  detailed_pass(object_dir, first, second, result);
}

namespace {

// With `keys`: the map key of each view, by its `order`.
PathViews views_of(const ObjectMap& map, std::vector<const std::string*>* keys = nullptr) {
  PathViews views;
  views.reserve(map.trees.size() + map.blobs.size());
  for (const auto& [path, tree] : map.trees) views.push_back(PathView{path, &tree.hash, true});
  for (const auto& [path, blob] : map.blobs) views.push_back(PathView{path, &blob.hash, false});
  if (keys) {
    keys->reserve(views.size());
    // Must walk trees and then blobs, just as the views were pushed, so that keys[n] belongs to
    // the nth view. An unmodified unordered_map repeats its iteration order, which makes the two
    // walks agree.
    for (const auto& [path, tree] : map.trees) keys->push_back(&path);
    for (const auto& [path, blob] : map.blobs) keys->push_back(&path);
  }
  sort_views(views);
  return views;
}

// The folders and files of the sorted `views` of a map as index items, each
// kind in key order.
void index_items_of(const PathViews& views, const std::vector<const std::string*>& keys, TargetIndexItems& items) {
  for (const PathView& view : views) {
    const std::optional<std::string>* id = view.text_id();
    const IndexItem item{keys[view.order], nullptr, id && id->has_value() ? &**id : nullptr};
    (view.is_dir ? items.dirs : items.files).push_back(item);
  }
}

// The views of `path` in views[at, ...): its file, if one, past which `at` moves.
const PathView* file_at(const PathViews& views, size_t& at, std::string_view path) {
  // `at` only moves forward, so successive calls need ascending paths; asking for the same path
  // again finds nothing. Folder views of the path are stepped over too, since a path can be a
  // folder and a file at once.
  const PathView* file = nullptr;
  while (at < views.size() && views[at].path < path) ++at;
  for (; at < views.size() && views[at].path == path; ++at)
    if (!views[at].is_dir) file = &views[at];
  return file;
}

// Where the first view of `path` or a later one is.
size_t first_at_or_after(const PathViews& views, std::string_view path) {
  return static_cast<size_t>(std::lower_bound(views.begin(), views.end(), path,
                                              [](const PathView& v, std::string_view p) { return v.path < p; }) -
                             views.begin());
}

// The scan's time of every path of `statuses` (in path order) that is
// unchanged with a file on both sides that has an id, by the first side's key.
// Slices of the statuses are matched with both sides in parallel.
void add_unchanged_times(const PathStatuses& statuses, const PathViews& first,
                         const std::vector<const std::string*>& keys, const PathViews& scanned,
                         const std::vector<const ScannedChild*>& children, FileTimes& times) {
  constexpr size_t kSlice = 4096;
  // Rounded up: 10000 statuses give (10000 + 4095) / 4096 = 3 slices, the last covering 8192 to
  // 9999. No statuses give no slices, so statuses[from] is never read from an empty list. Each
  // slice fills its own vector, which needs no lock.
  std::vector<std::vector<std::pair<const std::string*, std::int64_t>>> found((statuses.size() + kSlice - 1) / kSlice);
  parallel_for_each_index(
      found.size(),
      [&](size_t k) {
        const size_t from = k * kSlice, to = std::min(statuses.size(), from + kSlice);
        // A slice can't know where the previous one stopped in either side, so it finds its own
        // starting places by binary search and walks on from there.
        size_t i = first_at_or_after(first, statuses[from].first);
        size_t j = first_at_or_after(scanned, statuses[from].first);
        for (size_t n = from; n < to; ++n) {
          const auto& [path, status] = statuses[n];
          const PathView* a = file_at(first, i, path);
          const PathView* b = file_at(scanned, j, path);
          if (status != DiffStatus::Unchanged || !a || !b || !a->text_id() || !a->text_id()->has_value()) continue;
          const ScannedChild* child = children[b->order];
          if (child && child->mtime != kUnknownTime) found[k].emplace_back(keys[a->order], child->mtime);
        }
      },
      2);
  // Slices are joined in index order, so the times are added in path order whichever thread
  // finished first; seal comes after the last add.
  for (const auto& slice : found)
    for (const auto& [key, time] : slice) times.add(key, time);
  times.seal();
}

}  // namespace

StatusMap ObjectMap::diff(const ObjectMap& other) const {
  // The two sides are listed and sorted side by side.
  PathViews first, second;
  parallel_pair(
      trees.size() + blobs.size() + other.trees.size() + other.blobs.size() < kSmallJob,
      [&] { first = views_of(*this); }, [&] { second = views_of(other); });
  return to_status_map(diff_views(first, second));
}

StatusMap diff_with_scan(const ObjectMap& first, const ScanSide& scan, TargetIndexItems* items) {
  // The vector is local, but the strings it points to are the map keys of `first`, so the
  // addresses handed on to `items` do not depend on it.
  std::vector<const std::string*> keys;
  const PathViews first_views = views_of(first, items ? &keys : nullptr);
  const PathViews& scan_side = scan.views;
  // The statuses point into both sides; the map of them is made (in path
  // order) while the index items are read from the same statuses.
  const PathStatuses statuses = diff_view_statuses(first_views, scan_side);
  StatusMap map;
  auto make_map = [&] {
    map.reserve(statuses.size());
    // Paths are copied into strings of their own, so the returned map does not depend on the views
    // or the scan.
    for (const auto& [path, status] : statuses) map.emplace(std::string(path), status);
  };
  if (!items) {
    make_map();
    return map;
  }
  // The two jobs may overlap because they only read the statuses and views they share: one writes
  // `map`, the other `items`.
  parallel_pair(statuses.size() < kSmallJob, make_map, [&] {
    items->dirs.reserve(first.trees.size());
    items->files.reserve(first.blobs.size());
    index_items_of(first_views, keys, *items);
    add_unchanged_times(statuses, first_views, keys, scan_side, scan.children, items->unchanged_times);
  });
  return map;
}

DetailedMap ObjectMap::detailed_diff(const ObjectMap& other, const fs::path& object_dir) const {
  DetailedMap result;
  // Folders go first and files second into the same result, so a path present in both passes keeps
  // the file entry. With a folder "a" here and a file "a" in `other`, the first pass stores Added
  // and the second replaces it with Deleted.
  handle_detailed_diff_iteration(object_dir, trees, other.trees, result);
  handle_detailed_diff_iteration(object_dir, blobs, other.blobs, result);
  return result;
}

}  // namespace drusk
