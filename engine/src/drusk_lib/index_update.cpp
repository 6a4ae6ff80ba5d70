// Drusk::update_index: the index entries of an object map, their status read
// from the disk, and the one rule that keeps a racy entry from being trusted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <functional>
#include <mutex>
#include <span>
#include <unordered_set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "drusk_lib/index.h"
#include "drusk_lib/mod.h"
#include "drusk_lib/object/file_times.h"
#include "drusk_lib/object/object_sizes.h"
#include "drusk_lib/object/path_key.h"
#include "platform/log.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// The time an entry records for a status. A file stamped before 1678 or after
// 2262 has a time the index cannot hold; it must not block every commit, so its
// entry gets the time no file has and every status hashes it again.
DateTime entry_time_of(std::int64_t seconds, std::uint32_t nanos, const std::string& path) {
  auto mtime = DateTime::from_parts(seconds, nanos);
  if (mtime && index_can_hold(*mtime)) return *mtime;
  LOG_DEBUG("modification time the index cannot hold: {}", lossy_utf8(path));
  return no_file_time();
}

// The items of one kind of a map, sorted by key, for an index written in a
// stable order.
template <class Map>
std::vector<IndexItem> map_items(const Map& map) {
  std::vector<IndexItem> items;
  items.reserve(map.size());
  for (const auto& [key, object] : map) items.push_back(IndexItem{&key, nullptr, object.hash ? &*object.hash : nullptr});
  return items;
}

void sort_items(std::vector<IndexItem>& items) {
  tbb::parallel_sort(items.begin(), items.end(), [](const IndexItem& a, const IndexItem& b) { return *a.key < *b.key; });
}

// Whether each of `items` is ignored, tested in parallel slices; each slice
// keeps its "Checking if" lines, which go to `out` slice by slice, so the
// output is that of one test after another. A few slices run at a time, so
// the lines held at once stay about two megabytes whatever the number of
// paths (they are held while a commit's index entries are made, its peak).
std::vector<char> ignored_in_order(const std::vector<IndexItem>& items, const IgnoreCheck& ignored, CheckOutput& out) {
  constexpr size_t kSlice = 1024;
  constexpr size_t kSlicesAtOnce = 16;
  const size_t slices = (items.size() + kSlice - 1) / kSlice;
  std::vector<std::string> lines(std::min(slices, kSlicesAtOnce));
  std::vector<char> hit(items.size());
  for (size_t first = 0; first < slices; first += kSlicesAtOnce) {
    const size_t count = std::min(kSlicesAtOnce, slices - first);
    tbb::parallel_for(size_t(0), count, [&](size_t k) {
      const size_t s = first + k;
      lines[k].clear();
      CheckOutput kept(&lines[k]);
      for (size_t i = s * kSlice; i < std::min(items.size(), (s + 1) * kSlice); ++i)
        hit[i] = ignored(*items[i].key, kept);
    });
    for (size_t k = 0; k < count; ++k) out.append(lines[k]);
  }
  return hit;
}

// Status reads of work paths, each looked up from an open folder instead of
// from the root: most of a stat is the walk down the path. Whatever fails
// this way is read again by full path, so errors are those of a plain stat;
// a path too long for one is never read this way.
constexpr size_t kShortPath = PATH_MAX - 1;

// Paths in sorted order, each from its open parent folder, which neighbours
// mostly share; one per thread.
class FolderStats {
 public:
  FolderStats() = default;
  ~FolderStats() { close(); }
  FolderStats(const FolderStats&) = delete;
  FolderStats& operator=(const FolderStats&) = delete;

  // Whether `path` (absolute) was read into `st`, links followed as stat
  // does; false: read it by path.
  bool stat(const std::string& path, struct stat& st) {
    if (path.size() > kShortPath) return false;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return false;
    const std::string_view parent(path.data(), slash);
    if (parent != parent_) {
      close();
      parent_.assign(parent);
      fd_ = ::open(parent_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return fd_ >= 0 && ::fstatat(fd_, path.c_str() + slash + 1, &st, 0) == 0;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string parent_;
  int fd_ = -1;
};

// The entries of `items`, appended to `entries`, their status read in
// parallel straight into place; the first failure in list order is the one
// returned. With `leave_out_gone`, a work path that no longer exists gets no
// entry instead of failing.
// Each item has an id and a key below `root`. With `known`, a file it holds
// takes its time from there and is not read.
Status stat_entries(const std::vector<IndexItem>& items, bool is_dir, const std::string& root,
                    const fs::path& objects, const ObjectSizes* sizes, const FileTimes* known, bool leave_out_gone,
                    std::vector<Entry>& entries) {
  const size_t base = entries.size();
  entries.resize(base + items.size());
  std::vector<char> gone(items.size());
  std::mutex lock;
  std::optional<std::pair<size_t, DruskError>> first_failure;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, items.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
    FolderStats folder;
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const std::string& path = *items[i].key;
      std::string hex;
      const std::string& id = items[i].id_text ? *items[i].id_text : (hex = to_hex(*items[i].id));
      Entry& e = entries[base + i];
      auto make = [&]() -> Status {
        std::uint64_t size = 0;
        if (!is_dir) {
          struct stat object_st {};
          if (auto known = sizes ? sizes->find(id) : std::nullopt) {
            object_st.st_size = static_cast<off_t>(*known);
          } else {
            auto object_file = get_object_path(objects, id);
            if (!object_file) return fail(object_file.error());
            if (::stat(object_file->c_str(), &object_st) != 0)
              return fail(
                  DruskError::io_at(std::error_code(errno, std::generic_category()), object_file->string()));
          }
          size = static_cast<std::uint64_t>(object_st.st_size);
        }
        std::int64_t seconds = 0;
        std::uint32_t nanos = 0;
        if (const std::int64_t* seen = known ? known->find(items[i].key) : nullptr) {
          constexpr std::int64_t kSecond = 1'000'000'000;
          seconds = *seen / kSecond - (*seen % kSecond < 0 ? 1 : 0);
          nanos = static_cast<std::uint32_t>(*seen - seconds * kSecond);
        } else {
          struct stat st {};
          if (!folder.stat(path, st) && ::stat(path.c_str(), &st) != 0) {
            const int err = errno;
            if (leave_out_gone && (err == ENOENT || err == ENOTDIR)) {
              gone[i] = 1;
              return {};
            }
            return fail(DruskError::io_at(std::error_code(err, std::generic_category()), path));
          }
          seconds = st.st_mtim.tv_sec;
          nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
        }
        auto bytes = convert_hash_string_to_bytes(id);
        if (!bytes) return fail(bytes.error());
        e.path.assign(*relative_to(path, root));
        e.is_dir = is_dir;
        e.size = size;
        e.mtime = entry_time_of(seconds, nanos, path);
        e.status = DiffStatus::Unchanged;
        e.hash = *bytes;
        return {};
      };
      if (auto made = make(); !made) {
        std::lock_guard<std::mutex> hold(lock);
        if (!first_failure || i < first_failure->first) first_failure.emplace(i, std::move(made).error());
      }
    }
  });
  if (first_failure) {
    entries.resize(base);
    return fail(std::move(first_failure->second));
  }
  size_t kept = base;
  for (size_t i = 0; i < items.size(); ++i) {
    if (gone[i]) continue;
    if (kept != base + i) entries[kept] = std::move(entries[base + i]);
    ++kept;
  }
  entries.resize(kept);
  return {};
}

// A file stamped after `since` (and not later than now) may have changed after
// its id was taken, while a commit was reading the folder: its entry is not
// trusted. A stamp equal to `since` belongs to a write made before it.
void distrust_changed_since(std::span<Entry> entries, const DateTime& since) {
  const DateTime now = file_clock_now();
  for (Entry& e : entries) {
    if (e.is_dir || e.mtime <= since || e.mtime > now) continue;
    LOG_DEBUG("changed while the commit read the folder: {}", lossy_utf8(e.path));
    e.mtime = no_file_time();
  }
}

// The reuse test compares whole seconds, so a file rewritten with the same size
// within the second its entry records would keep its old id for good, and the
// next switch would overwrite the edit. An entry stamped in the current second
// therefore gets a time no file has at once, so the next status hashes the file
// again. The second a moment ago counts as current too: file systems stamp with
// a coarse clock that lags the fine one by a few milliseconds.
void distrust_current_second(std::span<Entry> entries) {
  constexpr std::int64_t kCoarseLagNanos = 100'000'000;
  const DateTime now = file_clock_now();
  const std::int64_t second = now.unix_seconds();
  const std::int64_t lagging = now.nanos < kCoarseLagNanos ? second - 1 : second;
  for (Entry& e : entries) {
    if (e.is_dir) continue;
    const std::int64_t s = e.mtime.unix_seconds();
    if (s < lagging || s > second) continue;
    LOG_DEBUG("stamped in the current second: {}", lossy_utf8(e.path));
    e.mtime = no_file_time();
  }
}

// Map keys of `untrusted` that get entries: their content may differ from the
// id the map gives them.
void distrust_paths(std::span<Entry> entries, const std::unordered_set<std::string>& untrusted,
                    const std::string& root) {
  if (untrusted.empty()) return;
  for (Entry& e : entries)
    if (!e.is_dir && untrusted.count(join_key(root, e.path))) e.mtime = no_file_time();
}

// The entries of `dirs` and `files` (in any order); `object_sizes` gives the
// objects' lengths read ahead, if any, once the files that get entries are known.
Result<PreparedIndex> prepare_entries(const Drusk& drusk, std::vector<IndexItem> dirs, std::vector<IndexItem> files,
                                      const IndexOptions& options,
                                      const std::function<const ObjectSizes*()>& object_sizes) {
  const std::string root = drusk.workdir.native();
  const fs::path object_dir = drusk.object_dir();
  const IgnoreRules loaded = options.rules ? IgnoreRules() : drusk.parse_ignore_rules();
  const IgnoreRules& rules = options.rules ? *options.rules : loaded;
  const IgnoreCheck ignored(root, rules);
  CheckOutput out;

  // Which paths get entries, with the tests that need no disk (the ignore
  // test in parallel slices, its lines written in order); then their status,
  // in parallel. Directories first, then files. The paths that get entries
  // stay in the sorted list, compacted in place.
  auto pending = [&](std::vector<IndexItem>& sorted) -> Status {
    sort_items(sorted);
    const std::vector<char> skip = ignored_in_order(sorted, ignored, out);
    size_t kept = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (skip[i]) continue;
      if (!sorted[i].id && !sorted[i].id_text) {
        if (options.leave_out_unrecorded) continue;
        return fail(ErrorKind::ObjectHashIsNone);
      }
      if (!relative_to(*sorted[i].key, root)) {
        LOG_ERROR("Error while stripping prefix: prefix not found");
        continue;
      }
      sorted[kept++] = sorted[i];
    }
    sorted.resize(kept);
    return {};
  };
  std::vector<Entry> entries;
  entries.reserve(dirs.size() + files.size());
  DRUSK_TRY(pending(dirs));
  DRUSK_TRY(stat_entries(dirs, true, root, object_dir, nullptr, nullptr, options.leave_out_unrecorded, entries));
  std::vector<IndexItem>().swap(dirs);
  const size_t first_file = entries.size();
  DRUSK_TRY(pending(files));
  const ObjectSizes* sizes = files.empty() ? nullptr : object_sizes();
  DRUSK_TRY(stat_entries(files, false, root, object_dir, sizes, options.known_times, options.leave_out_unrecorded,
                         entries));
  std::vector<IndexItem>().swap(files);
  out.flush();
  const std::span<Entry> file_entries(entries.begin() + static_cast<std::ptrdiff_t>(first_file), entries.end());
  if (options.read_since) distrust_changed_since(file_entries, *options.read_since);
  if (options.untrusted) distrust_paths(file_entries, *options.untrusted, root);
  distrust_current_second(file_entries);

  DRUSK_TRY(check_index_entries(entries));
  return PreparedIndex{std::move(entries)};
}

}  // namespace

Result<PreparedIndex> Drusk::prepare_index(const ObjectMap& map, const IndexOptions& options) const {
  std::vector<IndexItem> dirs = map_items(map.trees);
  std::vector<IndexItem> files = map_items(map.blobs);
  // The objects' lengths, unless the caller read them ahead.
  std::optional<ObjectSizes> read_here;
  auto sizes = [&]() -> const ObjectSizes* {
    if (options.object_sizes) return options.object_sizes;
    read_here.emplace(ObjectSizes::read(map, object_dir()));
    return &*read_here;
  };
  return prepare_entries(*this, std::move(dirs), std::move(files), options, sizes);
}

Result<PreparedIndex> Drusk::prepare_index(std::vector<IndexItem> dirs, std::vector<IndexItem> files,
                                           const IndexOptions& options) const {
  return prepare_entries(*this, std::move(dirs), std::move(files), options,
                          [&]() -> const ObjectSizes* { return options.object_sizes; });
}

Status Drusk::write_prepared_index(const PreparedIndex& prepared) const {
  return write_index_file(workdir, prepared.entries);
}

Result<Index> Drusk::update_index(const ObjectMap& map, std::optional<DateTime> read_since) const {
  IndexOptions options;
  options.read_since = read_since;
  auto prepared = prepare_index(map, options);
  DRUSK_TRY(prepared);
  DRUSK_TRY(write_prepared_index(*prepared));
  return Index(std::move(prepared->entries));
}

}  // namespace drusk
