// IndexRefresh: entries a status hashed again and found unchanged go back to
// the index with their files' times, so the next status trusts them.
#include <sys/stat.h>

#include "drusk_lib/index.h"
#include "platform/log.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// File systems stamp writes with a coarse clock that lags the fine one by a
// few milliseconds: a write made after `now` may carry a stamp this much
// earlier.
constexpr std::uint32_t kCoarseLagNanos = 100'000'000;

}  // namespace

IndexRefresh::IndexRefresh(Index& index) : index_(index) {
  const DateTime now = file_clock_now();
  before_second_ = now.nanos < kCoarseLagNanos ? now.unix_seconds() - 1 : now.unix_seconds();
}

void IndexRefresh::add(const Entry& entry, const struct stat& st) {
  // A file stamped in the second this status began (or later) may be written
  // again within that second after it was read; it waits for a later status.
  if (st.st_mtim.tv_sec >= before_second_) return;
  auto mtime = DateTime::from_parts(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  if (!mtime || !index_can_hold(*mtime) || *mtime == no_file_time()) return;
  candidates_.push_back(Candidate{&index_.entries[static_cast<size_t>(&entry - index_.entries.data())], *mtime});
}

void IndexRefresh::confirm(size_t n) {
  if (n < candidates_.size()) candidates_[n].confirmed = true;
}

void IndexRefresh::write(const fs::path& root) {
  bool any = false;
  for (const Candidate& c : candidates_) any = any || c.confirmed;
  if (!any || !index_.source) return;
  const auto lock = IndexLock::try_take(root);
  if (!lock) {
    LOG_DEBUG("index refresh skipped: another writer holds the index");
    return;
  }
  // Under the lock no writer can replace the file: it is still the one read,
  // or a newer index that must stay.
  const fs::path path = root / ".drusk" / "DRUSKINDEX";
  if (index_file_stamp(path) != index_.source) {
    LOG_DEBUG("index refresh skipped: the index changed since it was read");
    return;
  }
  for (const Candidate& c : candidates_) {
    if (!c.confirmed) continue;
    Entry& e = *c.entry;
    e.is_dir = false;
    e.mtime = c.mtime;
    e.status = DiffStatus::Unchanged;
  }
  if (auto written = replace_index_file(root, index_.entries); !written)
    LOG_DEBUG("index refresh failed: {}", written.error().display());
}

}  // namespace drusk
