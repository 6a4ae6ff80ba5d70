#include "drusk_lib/status.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <tbb/blocked_range.h>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/commit_trees.h"
#include "drusk_lib/object/path_key.h"
#include "drusk_lib/object/workdir_scan.h"
#include "platform/log.h"
#include "utils/file.h"
#include "utils/memory_release.h"
#include "utils/parallel.h"

namespace drusk {

namespace {

// Tests every path of `result` in parallel; each slice of paths collects its
// "Checking if" lines, which are written slice by slice afterwards.
template <class Map, class Mark>
std::vector<typename Map::value_type*> apply_ignore_parallel(Map& result, const IgnoreCheck& ignored,
                                                             Mark mark_unchanged) {
  std::vector<typename Map::value_type*> items;
  items.reserve(result.size());
  for (auto& item : result) items.push_back(&item);
  constexpr size_t kSlice = 2048;
  constexpr size_t kLineBeyondPath = 80;  // "Checking if … is ignored: …" without the path
  // The lines of a few slices at a time are held, then written: a large
  // folder's lines are never all in memory at once.
  constexpr size_t kSlicesAtOnce = 16;
  const size_t slices = (items.size() + kSlice - 1) / kSlice;
  std::vector<std::string> lines(std::min(slices, kSlicesAtOnce));
  std::vector<char> hit(items.size());
  CheckOutput out;
  for (size_t first = 0; first < slices; first += kSlicesAtOnce) {
    const size_t count = std::min(kSlicesAtOnce, slices - first);
    parallel_for_each_index(
        count,
        [&](size_t k) {
          const size_t s = first + k;
          // Room for about a line per path, so the text is not grown by doubling.
          size_t room = 0;
          for (size_t i = s * kSlice; i < std::min(items.size(), (s + 1) * kSlice); ++i)
            room += items[i]->first.size() + kLineBeyondPath;
          lines[k].clear();
          lines[k].reserve(room);
          CheckOutput kept(&lines[k]);
          for (size_t i = s * kSlice; i < std::min(items.size(), (s + 1) * kSlice); ++i)
            hit[i] = ignored(items[i]->first, kept);
        },
        2);
    for (size_t k = 0; k < count; ++k) out.append(lines[k]);
  }
  for (size_t i = 0; i < items.size(); ++i)
    if (hit[i]) mark_unchanged(items[i]->second);
  return items;
}

}  // namespace

void apply_ignore(StatusMap& result, const IgnoreCheck& ignored) {
  apply_ignore_parallel(result, ignored, [](DiffStatus& s) { s = DiffStatus::Unchanged; });
}

std::vector<const StatusMap::value_type*> apply_ignore_and_list_changes(StatusMap& result,
                                                                        const IgnoreCheck& ignored) {
  const auto items = apply_ignore_parallel(result, ignored, [](DiffStatus& s) { s = DiffStatus::Unchanged; });
  std::vector<const StatusMap::value_type*> changes;
  for (const auto* item : items)
    if (item->second != DiffStatus::Unchanged) changes.push_back(item);
  return changes;
}

void apply_ignore(StatusList& result, const IgnoreCheck& ignored) {
  apply_ignore_parallel(result, ignored, [](DiffStatus& s) { s = DiffStatus::Unchanged; });
}

void apply_ignore(PathStatuses& result, const IgnoreCheck& ignored) {
  apply_ignore_parallel(result, ignored, [](DiffStatus& s) { s = DiffStatus::Unchanged; });
}

void apply_ignore(DetailedMap& result, const IgnoreCheck& ignored) {
  apply_ignore_parallel(result, ignored, [](DiffDetail& d) { d.status = DiffStatus::Unchanged; });
}

nlohmann::json need_commit_json(bool need, const StatusMap& changes) {
  nlohmann::json paths = nlohmann::json::object();
  for (const auto& [path, status] : changes) paths[path] = diff_status_name(status);
  return nlohmann::json::array({need, std::move(paths)});
}

StatusMap Drusk::apply_ignore_to_diff_result(const StatusMap& result) const {
  const IgnoreRules rules = parse_ignore_rules();
  StatusMap applied = result;
  apply_ignore(applied, IgnoreCheck(workdir.native(), rules));
  return applied;
}

DetailedMap Drusk::apply_ignore_to_detailed_diff_result(const DetailedMap& result) const {
  const IgnoreRules rules = parse_ignore_rules();
  DetailedMap applied = result;
  apply_ignore(applied, IgnoreCheck(workdir.native(), rules));
  return applied;
}

namespace {

// The .druskignore files of the two folders a work-directory walk leaves out.
std::vector<std::string> repository_ignore_files(const Drusk& drusk) {
  const std::string root = drusk.workdir.native();
  std::vector<std::string> files;
  collect_ignore_files(join_key(root, ".drusk"), files);
  collect_ignore_files(join_key(root, ".velmorant"), files);
  return files;
}

// The rules of the .druskignore files a work-directory walk found (`files`)
// and of those the two folders it leaves out hold (`repository_files`).
IgnoreRules ignore_rules_with(const Drusk& drusk, std::vector<std::string> files,
                              const std::vector<std::string>& repository_files) {
  files.insert(files.end(), repository_files.begin(), repository_files.end());
  files.push_back(join_key(join_key(drusk.workdir.native(), ".drusk"), "DRUSKIGNORE"));
  return load_ignore_files(files);
}

// The same, walking those two folders here.
IgnoreRules ignore_rules_with(const Drusk& drusk, std::vector<std::string> files) {
  return ignore_rules_with(drusk, std::move(files), repository_ignore_files(drusk));
}

}  // namespace

// Its .druskignore files are the blobs of that name in the work-directory map
// (the same walk, links and special files left out alike); only the two
// folders the map leaves out are walked.
IgnoreRules ignore_rules_of_map(const Drusk& drusk, const ObjectMap& workdir_map) {
  std::vector<std::string> files;
  for (const auto& [path, blob] : workdir_map.blobs)
    if (blob.name == ".druskignore") files.push_back(path);
  return ignore_rules_with(drusk, std::move(files));
}

IgnoreRules ignore_rules_of_files(const Drusk& drusk, std::vector<std::string> files) {
  return ignore_rules_with(drusk, std::move(files));
}

std::vector<std::string> ignore_files_of_scan(const WorkdirScan& scan) {
  std::vector<std::string> files;
  if (scan.root_name && !scan.root_is_dir && *scan.root_name == ".druskignore") files.push_back(scan.root);
  for (const ScannedFolder& folder : scan.folders)
    for (const ScannedChild& child : folder.children)
      if (child.fate == ScannedChild::Fate::Recorded && !child.is_dir && child.name() == ".druskignore")
        files.push_back(child.path);
  return files;
}

namespace {

struct WorkdirComparison {
  StatusList status;
  WorkdirScan scan;  // settled
};

// How a status spreads its work, judged by the size of the folder's index
// (a folder without one has never been recorded, and has no trees to read).
enum class FolderSize {
  Tiny,   // a few hundred files: one thread does it all, sooner than threads started for it
  Small,  // a few thousand: the commit's trees are read while the folder is listed
  Large,  // the trees are read after the listing, so the two are never held at once
};

FolderSize folder_size(const Drusk& drusk) {
  constexpr std::uintmax_t kTinyIndex = 64u << 10;
  constexpr std::uintmax_t kSmallIndex = 4u << 20;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(drusk.repo_dir() / "DRUSKINDEX", ec);
  if (ec) return FolderSize::Large;
  return size < kTinyIndex ? FolderSize::Tiny : size < kSmallIndex ? FolderSize::Small : FolderSize::Large;
}

// The statuses of a comparison of paths below the root (ViewPaths::BelowRoot
// on both sides) made whole again. Every path a Deleted status names (the
// only ones that may point into the commit side) is copied whole and the
// status points at its copy; any other points into `scan`, where its path is
// the end of its child's key (the root's is the root).
std::vector<std::string> whole_paths(PathStatuses& compared, const WorkdirScan& scan) {
  const std::string& root = scan.root;
  const size_t prefix = root_prefix_size(root);
  size_t deleted = 0;
  for (const PathStatus& status : compared) deleted += status.second == DiffStatus::Deleted;
  std::vector<std::string> owned;
  owned.reserve(deleted);  // never moved: the statuses view the copies
  for (PathStatus& status : compared) {
    const std::string_view below = status.first;
    if (status.second == DiffStatus::Deleted) {
      owned.push_back(below.empty() ? root : join_key(root, below));
      status.first = owned.back();
    } else {
      status.first = below.empty() ? std::string_view(root)
                                   : std::string_view(below.data() - prefix, below.size() + prefix);
    }
  }
  return owned;
}

// Which paths a comparison gives.
enum class Paths { All, Changed };

// The status of the work directory against the active commit, from flat
// sorted lists of both sides: no map is built for it. With Paths::Changed
// only the paths whose status is not Unchanged are given (in the same order),
// so an unchanged folder's paths are never copied.
Result<WorkdirComparison> compare_workdir(const Drusk& drusk, bool refresh_index, Paths paths = Paths::All) {
  log::Span span("workdir_status");
  LOG_TRACE("start workdir_status");
  // A small folder's status waits mostly for the file system: its trees are
  // read while the folder is listed.
  const FolderSize size = folder_size(drusk);
  std::optional<CommitSideAhead> ahead;
  if (size == FolderSize::Small) ahead.emplace(drusk);
  // The repository's own folders are searched for ignore files meanwhile
  // (a look-up per object-store folder: as long as the rest of a small status).
  std::vector<std::string> repository_files;
  std::jthread repository_search;
  if (size == FolderSize::Tiny)
    repository_files = repository_ignore_files(drusk);
  else
    repository_search = std::jthread([&] { repository_files = repository_ignore_files(drusk); });
  auto scan = scan_workdir(drusk, size == FolderSize::Tiny ? WalkThread::Caller : WalkThread::Own);
  if (!scan) return fail(scan.error());
  // The index and the listings of a large folder, made and freed on the
  // walking threads, are gone: their pages go back before the commit side is
  // read (a smaller folder's are too few to be worth the calls).
  if (size == FolderSize::Large) release_free_memory();
  DRUSK_TRY(settle_workdir_scan(drusk, *scan, refresh_index));
  // Both sides' paths are compared without the root: a commit's side then
  // holds no copy of it in every key.
  PathViews workdir_views = scan_views(*scan, nullptr, ViewPaths::BelowRoot);
  // The statuses point into the scan, and a path only the commit lists into
  // the commit side, which is let go once those few are copied.
  PathStatuses compared;
  std::vector<std::string> commit_only;
  std::optional<CommitSide> commit_side;
  auto active = drusk.get_active_commit();
  if (active) {
    auto read = CommitSide::read(drusk, *active, ahead ? &*ahead : nullptr);
    if (!read) return fail(read.error());
    commit_side.emplace(std::move(*read));
    compared = diff_view_statuses(workdir_views, commit_side->sorted());
    commit_only = whole_paths(compared, *scan);
  } else {
    LOG_INFO("no active commit, return all files as added");
    compared.reserve(workdir_views.size());
    // All but the root folder (the only path that is empty below the root).
    for (const PathView& view : workdir_views)
      if (!view.is_dir || !view.path.empty()) compared.emplace_back(view.path, DiffStatus::Added);
    whole_paths(compared, *scan);
  }
  // Neither side's views nor the commit's trees are needed any more: they
  // go before the ignore test, which holds its lines for a while.
  commit_side.reset();
  PathViews().swap(workdir_views);
  if (repository_search.joinable()) repository_search.join();
  const IgnoreRules rules = ignore_rules_with(drusk, ignore_files_of_scan(*scan), repository_files);
  apply_ignore(compared, IgnoreCheck(drusk.workdir.native(), rules));
  StatusList result;
  if (paths == Paths::All) {
    result.resize(compared.size());
    parallel_for_ranges(compared.size(), 4096, [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) result[i] = {std::string(compared[i].first), compared[i].second};
    });
  } else {
    for (const auto& [path, status] : compared)
      if (status != DiffStatus::Unchanged) result.emplace_back(std::string(path), status);
  }
  LOG_TRACE("end workdir_status");
  return WorkdirComparison{std::move(result), std::move(*scan)};
}

}  // namespace

Result<std::pair<StatusMap, ObjectMap>> Drusk::workdir_status(bool refresh_index) const {
  auto compared = compare_workdir(*this, refresh_index);
  if (!compared) return fail(compared.error());
  // The two results share nothing: both are made at once.
  StatusMap status;
  ObjectMap map;
  parallel_pair(compared->status.size() < 4096, [&] { status = to_status_map(std::move(compared->status)); },
                [&] { map = ObjectMap::from_scan(std::move(compared->scan)); });
  return std::make_pair(std::move(status), std::move(map));
}

Result<std::pair<StatusMap, WorkdirScan>> Drusk::workdir_status_and_scan(bool refresh_index) const {
  auto compared = compare_workdir(*this, refresh_index);
  if (!compared) return fail(compared.error());
  return std::make_pair(to_status_map(std::move(compared->status)), std::move(compared->scan));
}

Result<DetailedMap> Drusk::diff_commits(const std::string& source_commit_id, const std::string& target_commit_id) const {
  log::Span span("diff_commits", {{"source_commit_id", source_commit_id}, {"target_commit_id", target_commit_id}});
  auto source = build_object_map(source_commit_id);
  if (!source) return fail(source.error());
  auto target = build_object_map(target_commit_id);
  if (!target) return fail(target.error());
  DetailedMap result = source->detailed_diff(*target, object_dir());
  const IgnoreRules rules = parse_ignore_rules();
  apply_ignore(result, IgnoreCheck(workdir.native(), rules));
  return result;
}

Result<std::pair<bool, StatusMap>> Drusk::need_commit() const {
  log::Span span("need_commit");
  LOG_TRACE("start need_commit");
  if (status_readable(get_lockfile("SWITCH"))) {
    LOG_WARN("Switching commit...");
    return std::make_pair(false, StatusMap());
  }
  // Only the debug line shows the unchanged paths: without it they are not copied out.
  const bool all_paths = log::enabled(log::Level::Debug, __FILE__);
  auto status = compare_workdir(*this, true, all_paths ? Paths::All : Paths::Changed);
  if (!status) return fail(status.error());
  const StatusList& result = status->status;
  LOG_DEBUG("workdir_status: {}", debug_text(result));
  auto [need, changes] = check_if_need_commit(result);
  LOG_DEBUG("need_commit: {}", need);
  LOG_TRACE("end need_commit");
  return std::make_pair(need, std::move(changes));
}

}  // namespace drusk
