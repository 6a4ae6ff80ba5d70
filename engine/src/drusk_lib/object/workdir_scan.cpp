/*
 * Turns a work directory into a list of folders and children with path keys, taking a file's id
 * from the index where size, mode and time allow it. scan_workdir gathers the raw listings from
 * the walk and loads the index, then joins the two in parallel, marking each child with a fate
 * instead of logging or failing on it. settle_workdir_scan must run next, on one thread: it
 * reports those fates and hashes the files whose id is still in doubt. scan_views then gives
 * sorted views that point into the scan, so the scan must outlive them unchanged.
 */
#include "drusk_lib/object/workdir_scan.h"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/parallel.h"

#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "platform/log.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// No line feed anywhere, no carriage return at the end (the tree reader drops it).
bool fits_tree_line(std::string_view name) {
  // The empty test guards back(), which must not be called on an empty string. "a\rb" fits, "a\r"
  // does not.
  return name.find('\n') == std::string_view::npos && (name.empty() || name.back() != '\r');
}

}  // namespace

std::optional<std::string> ScannedChild::id_text() const {
  if (!id) return std::nullopt;
  return to_hex(*id);
}

Result<WorkdirScan> scan_workdir(const Drusk& drusk, WalkThread walk_thread) {
  WorkdirScan scan;
  scan.root = drusk.workdir.native();
  const std::string& root = scan.root;
  // The length to cut off a key, separator included: 3 for both "/w" and "/w/", so "/w/a" becomes
  // "a" either way. The index is looked up by such relative paths.
  const size_t rel_start = root.size() + ((root.empty() || root.back() == '/') ? 0 : 1);
  auto relative = [&](std::string_view path) -> std::string_view {
    if (path.size() >= rel_start && path.substr(0, root.size()) == root) return path.substr(rel_start);
    return path;
  };
  // Only a direct child of the root counts; a folder of the same name deeper down is scanned like
  // its neighbours.
  auto repository_folder = [&](const std::string& dir, const std::string& name) {
    return (name == ".drusk" || name == ".velmorant") && dir == root;
  };

  // The index (set once it is read) is only read from here on, so its
  // look-ups need no lock.
  const Index* index = nullptr;
  // Fills only the slots from `from` up to `to` of `out`, which already has its full size, so
  // slices can run at the same time without a lock. The type is tested before the name: a link
  // with an unusable name is merely left out, while a file or folder with one fails the scan
  // later.
  auto scan_range = [&](const std::string& dir, std::vector<DirChild>& listed, std::vector<ScannedChild>& out,
                        size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      DirChild& child = listed[i];
      ScannedChild& s = out[i];
      const std::string& name = child.name;
      s.path = join_key(dir, name);
      s.name_size = static_cast<std::uint32_t>(name.size());
      if (child.type == WalkType::Dir && repository_folder(dir, name)) {
        s.fate = ScannedChild::Fate::Repository;
        continue;
      }
      if (child.type == WalkType::Symlink || child.type == WalkType::Other) {
        s.fate = child.type == WalkType::Symlink ? ScannedChild::Fate::Link : ScannedChild::Fate::Special;
        continue;
      }
      // A tree text holds one name per line, in UTF-8: a name it cannot hold
      // would make a commit that can never be read back.
      if (!is_valid_utf8(name) || !fits_tree_line(name)) {
        s.fate = ScannedChild::Fate::BadName;
        continue;
      }
      s.is_dir = child.type == WalkType::Dir;
      // A file whose status could not be read stays recorded, with no id and an unknown time.
      if (s.is_dir || !child.has_stat) continue;
      s.mtime = time_in_nanos(child.st.mtime_seconds, child.st.mtime_nanos);
      auto entry = index->lookup.find(relative(s.path));
      if (entry == index->lookup.end()) continue;
      const Entry& e = *entry->second;
      if (maybe_unchanged(e, child.st.st_mode, child.st.st_size, child.st.mtime_seconds)) {
        // The entry has no usable time but the size agrees, so only the content can decide: with
        // 120 bytes on both sides the id is kept provisionally for settle_workdir_scan to check,
        // with 121 against 120 there is no id.
        s.id = e.hash;
      } else if (e.mtime == no_file_time() && !S_ISDIR(child.st.st_mode) && child.st.st_size == e.size) {
        s.recheck = true;
        s.id = e.hash;
      }
    }
  };
  // A large folder is one listing; its children are worked out in slices.
  auto scan_children = [&](const std::string& dir, std::vector<DirChild>& listed) {
    std::vector<ScannedChild> out(listed.size());
    constexpr size_t kSlice = 1024;
    if (listed.size() <= 2 * kSlice) {
      scan_range(dir, listed, out, 0, listed.size());
    } else {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, listed.size(), kSlice), [&](const tbb::blocked_range<size_t>& r) {
        scan_range(dir, listed, out, r.begin(), r.end());
      });
    }
    return out;
  };

  // The walk writes no log line while it runs, so it goes on on a thread of
  // its own while this one reads the index; the children are worked out once
  // both are done.
  struct Listed {
    std::string dir;
    std::vector<DirChild> children;
  };
  // Guards `listed` and `walk_errors`, since the walk calls back from several threads.
  std::mutex lock;
  std::vector<Listed> listed;
  std::vector<std::pair<std::string, std::error_code>> walk_errors;
  WalkCallbacks callbacks;
  callbacks.stat_files = true;  // for the index's reuse test, while each folder is open
  // This stops the descent only; the folder itself is still listed among the root's children and
  // gets the Repository fate there.
  callbacks.skip = [&](const std::string& dir, const DirChild& child) { return repository_folder(dir, child.name); };
  callbacks.visit = [&](std::string dir, std::vector<DirChild> children) {
    std::lock_guard<std::mutex> hold(lock);
    listed.push_back(Listed{std::move(dir), std::move(children)});
  };
  callbacks.on_error = [&](const std::string& path, std::error_code ec) {
    std::lock_guard<std::mutex> hold(lock);
    walk_errors.emplace_back(path, ec);
  };
  WalkType root_type = WalkType::Other;
  bool root_seen = false;
  std::optional<Result<Index>> read;
  {
    auto walk = [&] { root_seen = walk_dirs(root, callbacks, &root_type); };
    // Joins when the block ends, also if reading the index throws, so the walk's results can be
    // read below without the lock.
    std::jthread walker;
    if (walk_thread == WalkThread::Own)
      walker = std::jthread(walk);
    else
      walk();
    read.emplace(read_index_file(drusk.workdir));
  }  // the walk is over here, whatever the reading gave
  // Index errors win: the walk errors collected so far are then not logged.
  if (!*read) return fail(read->error());
  // Must be set before scan_children runs, as scan_range follows the pointer unchecked. It points
  // into `read`, which lives until the function returns.
  index = &**read;
  scan.index_source = index->source;
  // Sized up front so that each step writes its own slot, keeping the order of the listings.
  scan.folders.resize(listed.size());
  // The work is per child, so the choice to stay in place rests on the children, not the folders.
  size_t children = 0;
  for (const Listed& l : listed) children += l.children.size();
  parallel_for_each_index(
      listed.size(),
      [&](size_t i) {
        scan.folders[i].children = scan_children(listed[i].dir, listed[i].children);
        scan.folders[i].dir = std::move(listed[i].dir);
        std::vector<DirChild>().swap(listed[i].children);  // the listing is not needed any more
      },
      in_place_when(children < 2048));
  listed.clear();
  for (const auto& [path, ec] : walk_errors)
    LOG_ERROR("Error while walking dir: IO error for operation on {}: {}", lossy_utf8(path), ec.message());

  // A file as root gives a name and no folders. A root that is missing or of another type leaves
  // root_name empty, and the scan still succeeds.
  if (root_seen && (root_type == WalkType::Dir || root_type == WalkType::File)) {
    auto name = last_component(root);
    if (!name || !is_valid_utf8(*name)) return fail(ErrorKind::InvalidTreePath, debug_quoted(lossy_utf8(root)));
    scan.root_name = std::string(*name);
    scan.root_is_dir = root_type == WalkType::Dir;
  }
  return scan;
}

Status settle_workdir_scan(const Drusk& drusk, WorkdirScan& scan, bool refresh_index) {
  const std::string& root = scan.root;
  const size_t rel_start = root.size() + ((root.empty() || root.back() == '/') ? 0 : 1);
  auto relative = [&](std::string_view path) -> std::string_view {
    if (path.size() >= rel_start && path.substr(0, root.size()) == root) return path.substr(rel_start);
    return path;
  };
  // The two vectors run in step: index i is the same file in both, and in `refresh` too, which
  // confirm(i) relies on.
  std::vector<fs::path> recheck;
  std::vector<ScannedChild*> rechecked;
  for (ScannedFolder& folder : scan.folders) {
    for (ScannedChild& child : folder.children) {
      switch (child.fate) {
        case ScannedChild::Fate::Recorded:
          if (child.recheck) {
            recheck.emplace_back(child.path);
            rechecked.push_back(&child);
          }
          break;
        case ScannedChild::Fate::Repository: break;
        case ScannedChild::Fate::Link: LOG_DEBUG("symlink: {}, skip", lossy_utf8(relative(child.path))); break;
        case ScannedChild::Fate::Special: LOG_DEBUG("other: {}, skip", lossy_utf8(relative(child.path))); break;
        case ScannedChild::Fate::BadName:
          // Returns before any hashing, so ids marked for recheck remain unchecked.
          LOG_ERROR("name cannot be recorded: {}", lossy_utf8(child.path));
          return fail(ErrorKind::InvalidTreePath, debug_quoted(lossy_utf8(child.path)));
      }
    }
  }
  if (recheck.empty()) return {};
  std::optional<IndexRefresh> refresh;
  if (refresh_index) {
    refresh.emplace(scan.index_source);
    // The old id is taken here, before the loop below may clear it.
    for (const ScannedChild* child : rechecked)
      refresh->add(relative(child->path), child->path, to_hex(*child->id));
  }
  const auto digests = hash_input(recheck, ObjectKind::Blob, false, drusk.object_dir());
  for (size_t i = 0; i < recheck.size(); ++i) {
    ScannedChild& child = *rechecked[i];
    auto digest = digests.find(recheck[i]);
    child.recheck = false;
    if (digest != digests.end() && digest->second == *child.id) {
      if (refresh) refresh->confirm(i);
    } else {
      // A changed file, or one with no digest, stays recorded but its id is now unknown.
      child.id.reset();
    }
  }
  if (refresh) refresh->write(drusk.workdir);
  return {};
}

PathViews scan_views(const WorkdirScan& scan, std::vector<const ScannedChild*>* children, ViewPaths paths) {
  // Static because the root's view keeps its address after the call.
  static const std::optional<HashBytes> kNoId;
  const size_t prefix = paths == ViewPaths::BelowRoot ? root_prefix_size(scan.root) : 0;
  PathViews views;
  // One for the root; children left out make this an upper bound, used only to reserve.
  size_t total = 1;
  for (const ScannedFolder& folder : scan.folders) total += folder.children.size();
  views.reserve(total);
  if (children) {
    children->clear();
    children->reserve(total);
  }
  auto add = [&](const PathView& view, const ScannedChild* child) {
    views.push_back(view);
    if (children) children->push_back(child);
  };
  // The null child keeps `children` in step with the views as added.
  if (scan.root_name)
    add(PathView{key_below_root(scan.root, prefix), nullptr, scan.root_is_dir, 0, &kNoId}, nullptr);
  for (const ScannedFolder& folder : scan.folders)
    for (const ScannedChild& child : folder.children)
      if (child.fate == ScannedChild::Fate::Recorded)
        add(PathView{key_below_root(child.path, prefix), nullptr, child.is_dir, 0, &child.id}, &child);
  // Only the views are sorted, so a view's child is found by its `order`, not by its position.
  sort_views(views);
  return views;
}

}  // namespace drusk
