/*
 * Saves and loads the index file under .drusk and decides from file status alone whether a
 * recorded id can be reused. Writing takes the repository lock, streams the entries into a
 * temporary file and commits that over the old index. Reading tries the block reader first, falls
 * back to parsing the whole text, and stamps the file on both sides so the result knows which file
 * it came from. Loaded entries are paired with a hash table that points into them, so the entry
 * list must stay unchanged while the table is used.
 */
#include "drusk_lib/index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <ctime>
#include <functional>
#include <stdexcept>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "platform/log.h"
#include "utils/file.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

fs::path index_path(const fs::path& root) { return root / ".drusk" / "DRUSKINDEX"; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The lookup is built from the member `entries`, which is declared first and so already holds the
// moved list. Moving an Index later keeps the vector's buffer, so the pointers stay good.
Index::Index(std::vector<Entry> list) : entries(std::move(list)), lookup(entries_to_map(entries)) {}

EntryLookup entries_to_map(const std::vector<Entry>& entries) {
  log::Span span("entries_to_map");
  LOG_TRACE("start entries_to_map");
  EntryLookup lookup(entries);
  LOG_TRACE("end entries_to_map");
  return lookup;
}

// Open addressing with linear probing. Capacity is at least twice the entry count, so a free slot
// always ends a probe: 8 entries get 16 slots, 10 get 32.
EntryLookup::EntryLookup(const std::vector<Entry>& entries) {
  size_t capacity = 16;
  while (capacity < entries.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  items_.reserve(entries.size());
  const size_t mask = capacity - 1;
  for (const Entry& e : entries) {
    const std::string_view path = e.path;
    for (size_t slot = std::hash<std::string_view>{}(path) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t held = slots_[slot];
      // Slots hold position + 1, so that 0 can mean free; the first item stores 1.
      if (held == 0) {
        items_.emplace_back(path, &e);
        slots_[slot] = static_cast<std::uint32_t>(items_.size());
        break;
      }
      // A repeated path keeps its first position in the iteration order but points to the later
      // entry.
      if (items_[held - 1].first == path) {
        items_[held - 1].second = &e;
        break;
      }
    }
  }
}

EntryLookup::const_iterator EntryLookup::find(std::string_view path) const {
  // A default-made lookup has no slots, and the mask below would wrap around.
  if (slots_.empty()) return end();
  const size_t mask = slots_.size() - 1;
  for (size_t slot = std::hash<std::string_view>{}(path) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    if (held == 0) return end();
    if (items_[held - 1].first == path) return &items_[held - 1];
  }
}

const Entry* EntryLookup::at(std::string_view path) const {
  auto found = find(path);
  if (found == end()) throw std::out_of_range("no index entry for the path");
  return found->second;
}

// Each call opens the folder anew, and flock treats separate opens as rivals even within one
// process. Code that already holds the lock must therefore call replace_index_file, as
// write_index_file would wait on it forever.
std::optional<IndexLock> IndexLock::take(const fs::path& root, bool wait) {
  const fs::path repo = root / ".drusk";
  const int fd = ::open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int rc;
  // A signal can interrupt the wait, so only EINTR retries; a lock held elsewhere ends a
  // non-waiting attempt with none.
  while ((rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return IndexLock(fd);
}

std::optional<IndexLock> IndexLock::wait(const fs::path& root) { return take(root, true); }
std::optional<IndexLock> IndexLock::try_take(const fs::path& root) { return take(root, false); }

IndexLock::~IndexLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

std::optional<IndexFileStamp> index_file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  auto nanos = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return IndexFileStamp{st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

Status write_index_file(const fs::path& root, const std::vector<Entry>& entries) {
  const auto lock = IndexLock::wait(root);
  return replace_index_file(root, entries);
}

Status replace_index_file(const fs::path& root, const std::vector<Entry>& entries) {
  const fs::path path = index_path(root);
  // The temporary file is made once every entry has been checked.
  std::optional<AtomicFileWriter> file;
  // Opens the temporary file on the first piece, so an entry that fails the checks leaves no file
  // behind.
  auto write = [&](std::string_view piece) -> Status {
    if (!file) {
      auto opened = AtomicFileWriter::open(path);
      if (!opened) return fail(opened.error().at_path(path.string()));
      file.emplace(std::move(*opened));
    }
    if (auto written = file->append(piece); !written) return fail(written.error().at_path(path.string()));
    return {};
  };
  DRUSK_TRY(write_index_json(entries, write));
  if (auto done = file->commit(); !done) return fail(done.error().at_path(path.string()));
  return {};
}

Result<Index> read_index_file(const fs::path& root) {
  const fs::path path = index_path(root);
  // The file read is the one stamped before and after, unless a writer
  // replaced it in between.
  const auto before = index_file_stamp(path);
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    auto entries = read_index_blocks(fd);
    ::close(fd);
    if (entries) {
      const auto after = index_file_stamp(path);
      Index index(std::move(*entries));
      // With differing stamps `source` stays empty, because the entries can't be tied to one file.
      if (before && before == after) index.source = before;
      return index;
    }
  }
  auto text = read_text_file(path);
  if (!text) return fail(text.error());
  const auto after = index_file_stamp(path);
  auto entries = index_from_json(*text);
  if (!entries) {
    // The parser's message goes only to the log; the caller gets just the error kind.
    LOG_ERROR("Error while loading index: {}", entries.error());
    return fail(ErrorKind::InvalidIndexFile);
  }
  // Entries own their paths, so the text is released before the lookup is allocated, lowering peak
  // memory.
  text->clear();
  text->shrink_to_fit();
  Index index(std::move(*entries));
  if (before && before == after) index.source = before;
  return index;
}

DateTime file_clock_now() {
  // The fine clock: file systems stamp writes with the coarse clock, which
  // lags it, or with the fine one (after a stamp was read), never ahead of it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return DateTime::from_parts(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)).value_or(DateTime{});
}

bool maybe_unchanged(const Entry& entry, const Drusk& drusk) {
  const std::string path = join_key(drusk.workdir.native(), entry.path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return maybe_unchanged(entry, st);
}

const DateTime& no_file_time() {
  // One nanosecond before 1970.
  static const DateTime kNoFileTime = *DateTime::from_parts(-1, 999999999);
  return kNoFileTime;
}

bool maybe_unchanged(const Entry& entry, const struct stat& st) {
  return maybe_unchanged(entry, st.st_mode, static_cast<std::uint64_t>(st.st_size),
                         static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

bool maybe_unchanged(const Entry& entry, mode_t mode, std::uint64_t size, std::int64_t mtime_seconds) {
  // The sentinel is tested explicitly, since only whole seconds are compared below and a file
  // stamped in the last second before 1970 could otherwise match it.
  if (S_ISDIR(mode) || entry.mtime == no_file_time()) return false;
  // Fractions are ignored: 10.2 s and 10.9 s count as the same time.
  return mtime_seconds == entry.mtime.unix_seconds() && size == entry.size;
}

Result<HashBytes> convert_hash_string_to_bytes(std::string_view text) {
  // Checked first, so that every pair below has its second digit.
  if (text.size() % 2 != 0) return fail(ErrorKind::InvalidHashString, "Odd number of digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    for (size_t k = i; k < i + 2; ++k) {
      if (hex_value(text[k]) < 0) {
        // Show the whole character the offending byte starts (or belongs to).
        size_t start = k;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t end = start + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        return fail(ErrorKind::InvalidHashString, "Invalid character '" + lossy_utf8(text.substr(start, end - start)) +
                                                      "' at position " + std::to_string(start));
      }
    }
    // Both digits were validated above, so hex_value can't return -1 here; "a1" gives 10 * 16 + 1
    // = 161.
    bytes.push_back(static_cast<std::uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
  }
  // Length is tested last, so a bad character is reported ahead of a wrong length; 62 valid digits
  // report 31.
  if (bytes.size() != 32) return fail(ErrorKind::InvalidHashString, "hash_bytes length: " + std::to_string(bytes.size()));
  HashBytes out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace drusk
