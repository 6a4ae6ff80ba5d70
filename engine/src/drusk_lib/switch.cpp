#include "drusk_lib/switch.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <tuple>
#include <optional>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "drusk_lib/export.h"
#include "drusk_lib/index.h"
#include "drusk_lib/mod.h"
#include "drusk_lib/object/commit_trees.h"
#include "drusk_lib/object/diff.h"
#include "drusk_lib/object/file_times.h"
#include "drusk_lib/object/object_sizes.h"
#include "drusk_lib/object/path_key.h"
#include "drusk_lib/object/tree.h"
#include "drusk_lib/object/workdir_scan.h"
#include "drusk_lib/status.h"
#include "utils/dispose.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"
#include "utils/lock.h"

namespace drusk {

namespace {

bool is_dir_now(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file_now(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// `test(i)` for every i below `count`, on the pool; the answers in order, so
// the caller handles them one after another as a plain loop would.
template <class Test>
std::vector<char> test_each(size_t count, Test test) {
  std::vector<char> answers(count);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 256), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) answers[i] = test(i) ? 1 : 0;
  });
  return answers;
}

// Whether `path` is `root` (without trailing separators) joined with one or
// more components none of which is empty, "." or "..": such a path is inside
// the work directory for certain, without taking it apart as zip_entry_name does.
bool plainly_inside(std::string_view path, std::string_view root) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  if (path.size() <= root.size() + 1 || path.substr(0, root.size()) != root || path[root.size()] != '/')
    return false;
  std::string_view rest = path.substr(root.size() + 1);
  for (;;) {
    const size_t end = rest.find('/');
    const std::string_view part = rest.substr(0, end);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

// Every path the switch will create or write must stay inside the work
// directory, whatever names a (possibly foreign) tree object holds. The paths
// that do not, in map order: the first is the one reported. It only reads, so
// it runs beside the comparison.
std::vector<const std::string*> paths_outside(const ObjectMap& target, const fs::path& workdir) {
  const std::string root = workdir.string();
  std::vector<const std::string*> paths;
  paths.reserve(target.blobs.size() + target.children.size());
  for (const auto& [path, blob] : target.blobs) paths.push_back(&path);
  for (const auto& [path, children] : target.children)
    if (!same_path(path, root)) paths.push_back(&path);
  const auto bad = test_each(paths.size(), [&](size_t i) {
    return !plainly_inside(*paths[i], root) && !zip_entry_name(*paths[i], workdir);
  });
  std::vector<const std::string*> outside;
  for (size_t i = 0; i < paths.size(); ++i)
    if (bad[i]) outside.push_back(paths[i]);
  return outside;
}

Status check_paths_inside(const std::vector<const std::string*>& outside, const fs::path& workdir) {
  for (const std::string* path : outside) DRUSK_TRY(zip_entry_name(*path, workdir));
  return {};
}

// A file that is gone from the target. Folders are handled afterwards.
void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) LOG_WARN("remove {} failed, err: {}", path.string(), ec.message());
}

// A folder that is gone from the target: only removed once empty, so ignored
// files inside it (which no commit records) are kept, with their folder.
void remove_folder(const fs::path& path) {
  std::error_code ec;
  if (fs::is_empty(path, ec) && !ec) {
    fs::remove(path, ec);
    if (ec) LOG_WARN("remove {} failed, err: {}", path.string(), ec.message());
    return;
  }
  if (ec) {
    LOG_WARN("remove {} failed, err: {}", path.string(), ec.message());
    return;
  }
  LOG_INFO("keep folder {}: it holds files that are not recorded", path.string());
}

// A symbolic link standing at `path` or at any folder between the work
// directory and it would let a write land outside the project. Each such link
// is removed (the link itself, never what it points to); the path's own
// status is read without following links.
Status remove_links_on_the_way(const fs::path& path, const fs::path& workdir) {
  auto rel = path.lexically_relative(workdir);
  if (rel.empty() || *rel.begin() == "..") return fail(ErrorKind::InvalidTreePath, path.string());
  fs::path at = workdir;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    at /= part;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(at, ec);
    if (ec || !fs::exists(st)) return {};  // nothing further down exists either
    if (fs::is_symlink(st)) {
      LOG_WARN("replace the link {} by the committed content", at.string());
      fs::remove(at, ec);
      if (ec) return fail_io(ec);
      return {};
    }
  }
  return {};
}

// Whether remove_links_on_the_way(path) would find a link, or a part of the
// way is missing, or the folder at `path` is not one: only then does the
// folder pass of the switch have anything to do for `path`.
bool folder_needs_work(const fs::path& path, const fs::path& workdir) {
  auto rel = path.lexically_relative(workdir);
  if (rel.empty() || *rel.begin() == "..") return true;
  fs::path at = workdir;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return true;
  }
  return !is_dir_now(path);
}

// folder_needs_work for each of `folders` (the target's), in one look at
// each: a folder needs nothing when its parent needs nothing and it is a
// folder itself, not a link. That holds when every folder's parent is the
// work directory or another of them; a tree where it does not is tested
// folder by folder.
std::vector<char> folders_needing_work(const std::vector<const std::string*>& folders,
                                       const fs::path& workdir) {
  const std::string root = workdir.string();
  constexpr size_t kRootParent = SIZE_MAX, kIsRoot = SIZE_MAX - 1;
  std::unordered_map<std::string_view, size_t> place;
  place.reserve(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) place.emplace(*folders[i], i);
  std::vector<size_t> parent(folders.size());
  bool related = true;
  for (size_t i = 0; i < folders.size() && related; ++i) {
    const std::string_view path = *folders[i];
    if (same_path(path, root)) {
      parent[i] = kIsRoot;
      continue;
    }
    if (!plainly_inside(path, root)) {
      related = false;
      continue;
    }
    const std::string_view up = path.substr(0, path.rfind('/'));
    if (same_path(up, root)) {
      parent[i] = kRootParent;
      continue;
    }
    auto found = place.find(up);
    if (found != place.end())
      parent[i] = found->second;
    else
      related = false;
  }
  if (!related)
    return test_each(folders.size(), [&](size_t i) { return folder_needs_work(*folders[i], workdir); });
  const auto not_a_folder = test_each(folders.size(), [&](size_t i) {
    if (parent[i] == kIsRoot) return !is_dir_now(*folders[i]);
    struct stat st {};
    return ::lstat(folders[i]->c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
  });
  // 0: needs nothing, 1: needs work, 2: not worked out yet.
  std::vector<char> needs(folders.size(), 2);
  std::vector<size_t> way;
  for (size_t i = 0; i < folders.size(); ++i) {
    size_t at = i;
    while (needs[at] == 2 && parent[at] < kIsRoot) {
      way.push_back(at);
      at = parent[at];
    }
    // `at` is worked out, the root, or a folder right below the work directory.
    if (needs[at] == 2) needs[at] = not_a_folder[at];
    for (auto it = way.rbegin(); it != way.rend(); ++it) needs[*it] = needs[parent[*it]] || not_a_folder[*it];
    way.clear();
  }
  return needs;
}

Status write_added_file(const fs::path& path, const Blob& blob, const fs::path& objects,
                        const fs::path& workdir) {
  DRUSK_TRY(remove_links_on_the_way(path, workdir));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail_io(ec);
  if (is_dir_now(path)) {  // a folder in the work directory, a file in the target
    fs::remove(path, ec);
    if (ec) return fail_io(ec);
  }
  return blob.write_to_workdir(objects, path);
}

// Every object the switch will copy must be there before anything changes,
// so a damaged store fails the switch with the folder left as it was.
Status check_objects_present(const std::vector<std::pair<fs::path, const Blob*>>& writes,
                             const fs::path& objects) {
  // Looked up in parallel first; any not found then goes through the test
  // below in order, which reports the first.
  const auto found = test_each(writes.size(), [&](size_t i) {
    const Blob& blob = *writes[i].second;
    if (!blob.hash) return true;
    auto object = get_object_path(objects, *blob.hash);
    std::error_code ec;
    return object && fs::is_regular_file(fs::status(*object, ec));
  });
  for (size_t i = 0; i < writes.size(); ++i) {
    if (found[i]) continue;
    const auto& [path, blob] = writes[i];
    if (!blob->hash) continue;
    auto object = get_object_path(objects, *blob->hash);
    DRUSK_TRY(object);
    std::error_code ec;
    if (fs::is_regular_file(fs::status(*object, ec))) continue;
    LOG_ERROR("object {} of {} is missing or not a file", *blob->hash, path.string());
    const std::error_code code = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(
        DruskError::io_message(code, "object " + *blob->hash + " of " + path.string() + " is missing"));
  }
  return {};
}

// What the switch finds in the way, before it changes anything: a folder of
// the target where the work directory has a file that stays (an ignored one),
// or a file of the target where the work directory has a folder that still
// holds something the switch does not remove (ignored files, links). The
// error names the path in the way.
Status check_conflicts(const ObjectMap& target, const StatusMap& changes,
                       const std::vector<std::pair<fs::path, const Blob*>>& writes, const fs::path& workdir) {
  auto removed = [&](const std::string& path) {
    auto it = changes.find(path);
    return it != changes.end() && it->second == DiffStatus::Deleted;
  };
  const std::string root = workdir.string();
  std::vector<const std::string*> folders;
  folders.reserve(target.children.size());
  for (const auto& [folder, members] : target.children) folders.push_back(&folder);
  const auto file_there = test_each(folders.size(), [&](size_t i) {
    if (same_path(*folders[i], root)) return false;
    struct stat st {};
    return ::lstat(folders[i]->c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
  });
  for (size_t i = 0; i < folders.size(); ++i) {
    if (!file_there[i]) continue;
    const std::string& folder = *folders[i];
    if (removed(folder)) continue;
    LOG_ERROR("{} must become a folder, but the file there stays", folder);
    return fail(DruskError::io_at(std::make_error_code(std::errc::not_a_directory), folder));
  }
  const auto folder_there = test_each(writes.size(), [&](size_t i) { return is_dir_now(writes[i].first); });
  for (size_t i = 0; i < writes.size(); ++i) {
    if (!folder_there[i]) continue;
    const fs::path& path = writes[i].first;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (removed(it->path().string())) continue;
      LOG_ERROR("{} must become a file, but {} in that folder stays", path.string(), it->path().string());
      return fail(DruskError::io_at(std::make_error_code(std::errc::directory_not_empty), path.string()));
    }
    if (ec) return fail(DruskError::io_at(ec, path.string()));
  }
  return {};
}

constexpr std::string_view kIgnoreFile = ".druskignore";

// The .druskignore files the work directory can hold once switched: those
// it holds now and those the target writes (a name holding a separator is
// written at the path the key gives). Which of them are there after the
// writes is all a walk of the folder would find.
std::vector<std::string> ignore_file_candidates(std::vector<std::string> files_now, const ObjectMap& target) {
  for (const auto& [path, blob] : target.blobs) {
    const bool named = blob.name == kIgnoreFile ||
                       (blob.name.find('/') != std::string::npos && last_component(path) == kIgnoreFile);
    if (named) files_now.push_back(path);
  }
  std::sort(files_now.begin(), files_now.end());
  files_now.erase(std::unique(files_now.begin(), files_now.end()), files_now.end());
  return files_now;
}

// The candidates that are regular files now, links not followed.
std::vector<std::string> ignore_files_now(std::vector<std::string> candidates) {
  std::erase_if(candidates, [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  });
  return candidates;
}

// Waits for the tasks of a group (run in `arena`) when its scope is left, so
// none outlives what it reads (a failure returns early); what they threw is
// dropped then.
struct WaitOnLeaving {
  tbb::task_arena& arena;
  tbb::task_group& group;
  ~WaitOnLeaving() {
    try {
      arena.execute([&] { group.wait(); });
    } catch (...) {
    }
  }
};

}  // namespace

std::vector<fs::path> deepest_first(std::vector<fs::path> folders) {
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    auto da = depth(a), db = depth(b);
    return da != db ? da > db : a < b;
  });
  return folders;
}

Status Drusk::switch_commit(const std::string& commit_hash, bool* skipped,
                            std::vector<std::string>* unwritten) const {
  log::Span span("switch_commit", {{"commit_hash", commit_hash}});
  if (skipped) *skipped = false;
  if (unwritten) unwritten->clear();
  auto lock = Lock::create(get_lockfile("SWITCH"));
  if (!lock) {
    LOG_WARN("Failed to acquire lock, skip switching, err: {}", lock.error().display());
    if (skipped) *skipped = true;
    return {};
  }
  // The target's trees are read while the folder is listed: one waits on the
  // object store, the other on the work directory. Of its folders only which
  // there are is asked.
  ObjectMapAhead target_ahead(*this, commit_hash, MapMembers::FoldersOnly);
  // The work directory is compared as scanned: no map is made of it.
  auto scan = scan_workdir(*this);
  DRUSK_TRY(scan);
  DRUSK_TRY(settle_workdir_scan(*this, *scan));
  // The scan's side of the comparison is made while the target may still be read.
  std::optional<ScanSide> scan_side;
  scan_side.emplace(*scan);
  auto target = build_object_map(commit_hash, &target_ahead);
  DRUSK_TRY(target);
  const fs::path objects = object_dir();
  // The index written at the end records the length of every object of the
  // target; those are read on the pool while the switch does the rest, in an
  // arena of their own, so a wait of the switch on one of its own parallel
  // loops never takes up the reading.
  ObjectSizes sizes;
  tbb::task_arena reading_arena;
  tbb::task_group reading;
  const WaitOnLeaving reading_done{reading_arena, reading};
  reading_arena.execute([&] { reading.run([&] { sizes = ObjectSizes::read(*target, objects); }); });
  // The index written at the end takes the target's paths in the order the
  // comparison sorted them, and the files the switch leaves alone keep the
  // status the scan read: their entries take its times.
  TargetIndexItems index_items;
  StatusMap changes;
  std::vector<const std::string*> outside;
  tbb::parallel_invoke([&] { outside = paths_outside(*target, workdir); },
                       [&] { changes = diff_with_scan(*target, *scan_side, &index_items); });
  scan_side.reset();  // it points into the scan, let go below
  DRUSK_TRY(check_paths_inside(outside, workdir));
  // The rules come from the scan just made, as a status takes them: the
  // folder is not walked a second time. The paths the loops below act on are
  // the changes left, in their order: each leaves an unchanged path alone.
  std::vector<std::string> ignore_files = ignore_files_of_scan(*scan);
  const std::vector<const StatusMap::value_type*> acting = apply_ignore_and_list_changes(
      changes, IgnoreCheck(workdir.native(), ignore_rules_of_files(*this, ignore_files)));
  ignore_files = ignore_file_candidates(std::move(ignore_files), *target);
  // Only the target is needed from here on.
  dispose_in_background(std::move(*scan));

  std::vector<const StatusMap::value_type*> modified_paths;
  for (const auto* change : acting)
    if (change->second == DiffStatus::Modified) modified_paths.push_back(change);
  const auto modified_file =
      test_each(modified_paths.size(), [&](size_t i) { return is_file_now(modified_paths[i]->first); });
  std::vector<std::pair<fs::path, const Blob*>> writes;
  size_t next_modified = 0;
  for (const auto* change : acting) {
    const auto& [path, state] = *change;
    const bool added = state == DiffStatus::Added && !target->children.count(path);
    const bool modified = state == DiffStatus::Modified && modified_file[next_modified++];
    if (!added && !modified) continue;
    auto blob = target->blobs.find(path);
    if (blob == target->blobs.end()) return fail(ErrorKind::ObjectHashIsNone);
    writes.emplace_back(path, &blob->second);
  }
  DRUSK_TRY(check_objects_present(writes, objects));
  DRUSK_TRY(check_conflicts(*target, changes, writes, workdir));

  // Removals first, so a path that changes from file to folder (or back) is
  // free when the target's version is written.
  std::vector<fs::path> gone_folders;
  for (const auto* change : acting) {
    const auto& [path, state] = *change;
    if (state != DiffStatus::Deleted) continue;
    if (is_dir_now(path))
      gone_folders.push_back(path);
    else
      remove_file(path);
  }
  for (const auto& folder : deepest_first(std::move(gone_folders))) remove_folder(folder);

  // Every folder of the commit, empty ones included. A folder whose way holds
  // only folders (found in parallel first) needs nothing, and what is done
  // for the others (links removed, folders created) never changes that.
  std::vector<const std::string*> folders;
  folders.reserve(target->children.size());
  for (const auto& [path, children] : target->children) folders.push_back(&path);
  const auto needs_work = folders_needing_work(folders, workdir);
  for (size_t i = 0; i < folders.size(); ++i) {
    if (!needs_work[i]) continue;
    const std::string& path = *folders[i];
    DRUSK_TRY(remove_links_on_the_way(path, workdir));
    if (is_dir_now(path)) continue;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(DruskError::io_at(ec, path));
  }

  // The files to write, each its own path, so they are written in parallel.
  // Every folder on the way exists and holds no link by now; a path that is
  // itself a link or a folder is left to the one-by-one pass after, which
  // logs what it replaces. Failures are then handled in the order of the
  // changes, as one write after another would.
  struct Write {
    const std::string* path;
    const Blob* blob;  // null: the target cannot supply the file
    bool added;
    bool skipped = false;   // a modified path that is no regular file now
    bool deferred = false;  // a link or a folder stands at the path
    bool written = false;
    std::optional<DruskError> error;
  };
  std::vector<Write> jobs;
  for (const auto* change : acting) {
    const auto& [path, state] = *change;
    const bool added = state == DiffStatus::Added;
    if (!added && state != DiffStatus::Modified) continue;
    if (added && target->children.count(path)) continue;  // a folder, created above
    auto blob = target->blobs.find(path);
    Write job{};
    job.path = &path;
    job.blob = blob == target->blobs.end() ? nullptr : &blob->second;
    job.added = added;
    jobs.push_back(std::move(job));
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, jobs.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      Write& job = jobs[i];
      struct stat st {};
      const bool present = ::lstat(job.path->c_str(), &st) == 0;
      // A folder where the target has a changed file is no regular file:
      // nothing to write, as the pass after would find.
      if (!job.added && present && S_ISDIR(st.st_mode)) {
        job.skipped = true;
        continue;
      }
      if (present && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))) {
        job.deferred = true;
        continue;
      }
      if (!job.added && !(present && S_ISREG(st.st_mode))) {
        job.skipped = true;
        continue;
      }
      if (!job.blob) continue;  // reported below
      if (auto copied = job.blob->copy_to_workdir(objects, *job.path); !copied)
        job.error = copied.error();
      else
        job.written = true;
    }
  });
  // A modified file that cannot be overwritten keeps the user's content; its
  // index entry must not call it unchanged, or the next switch overwrites it.
  std::unordered_set<std::string> kept;
  for (Write& job : jobs) {
    const std::string& path = *job.path;
    if (job.deferred) {
      if (!job.added && !is_file_now(path)) continue;
      if (!job.blob) return fail(ErrorKind::ObjectHashIsNone);
      if (job.added) {
        if (auto written = write_added_file(path, *job.blob, objects, workdir); !written)
          return fail(written.error().at_path(path));
        continue;
      }
      DRUSK_TRY(remove_links_on_the_way(path, workdir));
      job.error.reset();
      if (auto written = job.blob->write_to_workdir(objects, path); !written) job.error = written.error();
    } else {
      if (job.skipped) continue;
      if (!job.blob) return fail(ErrorKind::ObjectHashIsNone);
      LOG_TRACE("write_to_workdir on {}", path);
      if (job.error && job.added) return fail(job.error->at_path(path));
    }
    if (job.error) {
      LOG_WARN("write {} failed, err: {}", path, job.error->display());
      kept.insert(path);
    }
  }

  // Nothing below reads the changes (nor the lists pointing into them): they
  // are let go before the index is made, which needs the room.
  dispose_in_background(std::move(changes));

  DRUSK_TRY(save_active_commit(commit_hash));
  IndexOptions index_options;
  index_options.untrusted = &kept;
  const IgnoreRules rules_now = ignore_rules_of_files(*this, ignore_files_now(ignore_files));
  index_options.rules = &rules_now;
  reading_arena.execute([&] { reading.wait(); });
  index_options.object_sizes = &sizes;
  index_options.known_times = &index_items.unchanged_times;
  auto index = prepare_index(std::move(index_items.dirs), std::move(index_items.files), index_options);
  DRUSK_TRY(index);
  DRUSK_TRY(write_prepared_index(*index));
  if (unwritten) {
    unwritten->assign(kept.begin(), kept.end());
    std::sort(unwritten->begin(), unwritten->end());
  }
  dispose_in_background(std::make_tuple(std::move(*target), std::move(*index)));
  return {};
}

}  // namespace drusk
