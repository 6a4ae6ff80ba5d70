// The index DRUSKINDEX: for every path of the work directory as it was last
// recorded or restored, its object id, size and modification time, so that a
// file whose size and second still match is not hashed again. Compact JSON
// with sorted keys; read whole in one pass. Drusk::update_index is declared in
// drusk_lib/mod.h.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tl/expected.hpp>

#include "drusk_lib/commit/time.h"
#include "drusk_lib/ignore.h"
#include "drusk_lib/object/diff.h"
#include "error/error.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

class Drusk;
class ObjectSizes;

// The 32 bytes of an object id (its text form is to_hex of them).
using HashBytes = Digest;

struct Entry {
  std::string path;  // relative to the root, "/" between components; "" for the root
  bool is_dir = false;
  std::uint64_t size = 0;  // the object file's size; 0 for a directory
  DateTime mtime;          // of the work-directory file or folder, full precision
  DiffStatus status = DiffStatus::Unchanged;
  HashBytes hash{};

  bool operator==(const Entry&) const = default;
};

// Which file a DRUSKINDEX read was: a writer replaces the file by a rename,
// so another file is another index.
struct IndexFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_nanos = 0;
  std::int64_t ctime_nanos = 0;
  bool operator==(const IndexFileStamp&) const = default;
};
// The stamp of the file at `path` now, none when it cannot be read.
std::optional<IndexFileStamp> index_file_stamp(const std::filesystem::path& path);

// Relative path -> entry (a later entry with the same path wins): one flat
// table of positions, built without a node per entry; the views point into
// the entries it was built from.
class EntryLookup {
 public:
  using value_type = std::pair<std::string_view, const Entry*>;
  using const_iterator = const value_type*;

  EntryLookup() = default;
  explicit EntryLookup(const std::vector<Entry>& entries);

  const_iterator find(std::string_view path) const;
  // The entry of `path`; std::out_of_range when there is none.
  const Entry* at(std::string_view path) const;
  size_t count(std::string_view path) const { return find(path) != end() ? 1 : 0; }
  // Every path once, in the order of its first entry.
  const_iterator begin() const { return items_.data(); }
  const_iterator end() const { return items_.data() + items_.size(); }
  size_t size() const { return items_.size(); }

 private:
  std::vector<value_type> items_;
  std::vector<std::uint32_t> slots_;  // position in items_ + 1, 0 when free; a power of two long
};

// Movable only: the lookup points into `entries`.
struct Index {
  std::vector<Entry> entries;
  EntryLookup lookup;
  // The file it was read from, when it was read whole from one file.
  std::optional<IndexFileStamp> source;

  Index() = default;
  explicit Index(std::vector<Entry> list);  // builds the lookup
  Index(Index&&) = default;
  Index& operator=(Index&&) = default;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
};

// The lookup of `entries` (a later entry with the same path wins).
EntryLookup entries_to_map(const std::vector<Entry>& entries);

// The JSON text of DRUSKINDEX. Io (nothing written) for a path that is not
// UTF-8 or a time outside signed 64-bit nanoseconds since 1970.
Result<std::string> index_to_json(const std::vector<Entry>& entries);
// The same text handed to `write` in pieces of about a megabyte, in order,
// so no whole copy of it is ever held; every entry is checked before the
// first piece goes out. The first failure of `write` ends it.
Status write_index_json(const std::vector<Entry>& entries, const std::function<Status(std::string_view)>& write);
// Whether index_to_json can write `time` (signed 64-bit nanoseconds since 1970:
// from 1677-09-21 to 2262-04-11).
bool index_can_hold(const DateTime& time);
// The failure index_to_json gives for `entries`, if any.
Status check_index_entries(const std::vector<Entry>& entries);
// The entries of a DRUSKINDEX text, or the reader's message (problem, line, column).
tl::expected<std::vector<Entry>, std::string> index_from_json(std::string_view text);
// The entries of the large DRUSKINDEX open as `fd` in the writer's own form,
// read and parsed a block at a time so its whole text is never held; none
// when the file is small, cannot be read, is not UTF-8 or is in any other
// form: index_from_json of the whole text then gives the result (and the
// messages) that count.
std::optional<std::vector<Entry>> read_index_blocks(int fd);

// Writes `entries` as root/.drusk/DRUSKINDEX through a temporary file in
// .drusk and a rename, so the old index stays whole when anything fails; Io
// naming DRUSKINDEX when it fails. Every writer holds the index lock while it
// replaces the file.
Status write_index_file(const std::filesystem::path& root, const std::vector<Entry>& entries);
// The same for a caller that holds the index lock already.
Status replace_index_file(const std::filesystem::path& root, const std::vector<Entry>& entries);
inline Status write_index_file(const std::filesystem::path& root, const Index& index) {
  return write_index_file(root, index.entries);
}

// The lock every writer of DRUSKINDEX holds while it replaces the file: an
// advisory lock on the repository folder, so the system drops it with the
// process that held it and a kill never leaves it behind.
class IndexLock {
 public:
  // Waits for the lock; none (and no failure: the writer goes on without it)
  // when the folder cannot be opened or locked.
  static std::optional<IndexLock> wait(const std::filesystem::path& root);
  // Takes the lock only when no one holds it.
  static std::optional<IndexLock> try_take(const std::filesystem::path& root);

  ~IndexLock();
  IndexLock(IndexLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  IndexLock& operator=(IndexLock&&) = delete;
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  explicit IndexLock(int fd) : fd_(fd) {}
  static std::optional<IndexLock> take(const std::filesystem::path& root, bool wait);
  int fd_ = -1;
};

// Entries that a status hashed again (their time was no_file_time()) and
// found unchanged. Once their files' times lie safely in the past they are
// written back with those times, as update_index would write them now, so
// later statuses trust them without hashing. The write is opportunistic: it
// never waits for the index lock nor takes the commit lock, and it gives up
// silently when DRUSKINDEX is no longer the file the status read.
class IndexRefresh {
 public:
  // Made before any of the files is read again, for the index file the
  // status read (none: nothing is refreshed).
  explicit IndexRefresh(std::optional<IndexFileStamp> source);
  // The file at `path` (`relative` below the root), whose entry records
  // `recorded_id`, is about to be hashed again: its status is read now,
  // before its content is.
  void add(std::string_view relative, const std::string& path, std::string_view recorded_id);
  // The n-th added file hashed to the id its entry records.
  void confirm(size_t n);
  // Writes the refreshed index when there is anything to refresh.
  void write(const std::filesystem::path& root) const;

 private:
  struct Candidate {
    std::string relative;
    std::string recorded_id;
    std::uint64_t size = 0;
    DateTime mtime;
    bool usable = false;  // its time lies safely in the past
    bool confirmed = false;
  };
  std::optional<IndexFileStamp> source_;
  std::int64_t before_second_;  // files stamped before this second are past
  std::vector<Candidate> candidates_;
};

// How Drusk::prepare_index treats the map it is given.
struct IndexOptions {
  // When the caller started reading the files whose ids the map holds: a file
  // changed since then (and not later than now) is not trusted.
  std::optional<DateTime> read_since;
  // Map keys of files whose content may differ from the id the map gives
  // them (a commit that could not read them, a switch that could not write
  // them): their entries get a time no file has, so they are hashed again.
  const std::unordered_set<std::string>* untrusted = nullptr;
  // A commit records no file without an id, and none that has gone by now:
  // such paths get no entry instead of failing the update.
  bool leave_out_unrecorded = false;
  // The ignore rules, when the caller has them already (a commit read them
  // with its work-directory map); else they are loaded.
  const IgnoreRules* rules = nullptr;
  // The lengths of the map's object files when the caller read them ahead;
  // an object it does not hold is read here.
  const ObjectSizes* object_sizes = nullptr;
};

// A path Drusk::prepare_index may make an entry for (a key of a work-directory
// map) and its object's id: as bytes or as the text the map holds, neither
// when not known. Views: the caller's map must outlive it.
struct IndexItem {
  const std::string* key = nullptr;
  const HashBytes* id = nullptr;
  const std::string* id_text = nullptr;  // wins over `id`
};

// The entries of an index, checked, nothing written yet: whatever can fail
// before the file is written has been tried.
struct PreparedIndex {
  std::vector<Entry> entries;
};
// Reads root/.drusk/DRUSKINDEX: Io when missing, unreadable or not UTF-8;
// InvalidIndexFile (after the error line) when it is not a valid index.
Result<Index> read_index_file(const std::filesystem::path& root);

// Now, as late as any file-system stamp of a write made before this call.
DateTime file_clock_now();

// The time an entry gets when its file must be hashed again before its id is
// trusted (stamped in the second it was recorded, changed while it was read,
// not readable, not writable): no file has it, and maybe_unchanged never
// passes for it; status hashes such a file and keeps the id when it matches.
const DateTime& no_file_time();

// Whether the entry's id may be reused: its path is not a directory now, and
// its size and whole-second modification time match.
bool maybe_unchanged(const Entry& entry, const Drusk& drusk);
// The same test against a status already read (links followed).
bool maybe_unchanged(const Entry& entry, const struct stat& st);
// The same test against the parts of a status it reads.
bool maybe_unchanged(const Entry& entry, mode_t mode, std::uint64_t size, std::int64_t mtime_seconds);

// 64 hexadecimal digits (either case) as bytes; InvalidHashString with the
// reason "Odd number of digits", "Invalid character 'c' at position N" or
// "hash_bytes length: N".
Result<HashBytes> convert_hash_string_to_bytes(std::string_view text);

}  // namespace drusk
