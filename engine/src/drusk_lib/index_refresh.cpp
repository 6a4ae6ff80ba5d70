// IndexRefresh: entries a status hashed again and found unchanged go back to
// the index with their files' times, so the next status trusts them.
#include <sys/stat.h>

#include "drusk_lib/index.h"
#include "platform/log.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// File systems stamp writes with a coarse clock that lags the fine one by a
// few milliseconds: a write made after a moment may carry a stamp this much
// earlier.
constexpr std::uint32_t kCoarseLagNanos = 100'000'000;

}  // namespace

IndexRefresh::IndexRefresh(std::optional<IndexFileStamp> source) : source_(source) {
  const DateTime now = file_clock_now();
  before_second_ = now.nanos < kCoarseLagNanos ? now.unix_seconds() - 1 : now.unix_seconds();
}

void IndexRefresh::add(std::string_view relative, const std::string& path, std::string_view recorded_id) {
  Candidate& c = candidates_.emplace_back();
  if (!source_) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A file stamped in the second this refresh began (or later) may be
  // written again within that second after it is read: a later status
  // takes it.
  if (st.st_mtim.tv_sec >= before_second_) return;
  auto mtime = DateTime::from_parts(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  if (!mtime || !index_can_hold(*mtime) || *mtime == no_file_time()) return;
  c.relative = relative;
  c.recorded_id = recorded_id;
  c.size = static_cast<std::uint64_t>(st.st_size);
  c.mtime = *mtime;
  c.usable = true;
}

void IndexRefresh::confirm(size_t n) {
  if (n < candidates_.size()) candidates_[n].confirmed = true;
}

void IndexRefresh::write(const fs::path& root) const {
  bool any = false;
  for (const Candidate& c : candidates_) any = any || (c.usable && c.confirmed);
  if (!any || !source_) return;
  const auto lock = IndexLock::try_take(root);
  if (!lock) {
    LOG_DEBUG("index refresh skipped: another writer holds the index");
    return;
  }
  // Under the lock no writer can replace the file: it is still the one the
  // status read, or a newer index that must stay.
  auto index = read_index_file(root);
  if (!index || index->source != source_) {
    LOG_DEBUG("index refresh skipped: the index changed since it was read");
    return;
  }
  bool changed = false;
  for (const Candidate& c : candidates_) {
    if (!c.usable || !c.confirmed) continue;
    auto found = index->lookup.find(c.relative);
    if (found == index->lookup.end()) continue;
    Entry& e = index->entries[static_cast<size_t>(found->second - index->entries.data())];
    if (e.is_dir || e.mtime != no_file_time() || e.size != c.size || to_hex(e.hash) != c.recorded_id) continue;
    e.mtime = c.mtime;
    e.status = DiffStatus::Unchanged;
    changed = true;
  }
  if (!changed) return;
  if (auto written = replace_index_file(root, index->entries); !written)
    LOG_DEBUG("index refresh failed: {}", written.error().display());
}

}  // namespace drusk
