// Drusk::migrate: the legacy index and HEAD become DRUSKINDEX and DRUSKHEAD.
#include <unordered_map>

#include "drusk_lib/mod.h"
#include "platform/log.h"
#include "utils/file.h"
#include "utils/legacy_index/legacy_index.h"

namespace drusk {

namespace {

// Stage 0 and any number above 3 count as Unchanged, so an unknown stage does not fail the
// migration.
DiffStatus status_of_stage(std::uint8_t stage) {
  switch (stage) {
    case 1: return DiffStatus::Added;
    case 2: return DiffStatus::Deleted;
    case 3: return DiffStatus::Modified;
    default: return DiffStatus::Unchanged;
  }
}

// The entries keyed by path in the order a hash map of them lists them, as
// this line has always shown them.
std::string debug_text(const std::vector<Entry>& entries) {
  // The keys and pointers refer into `entries`, which must stay unchanged while the map is used.
  // When a path occurs twice, the later entry is the one shown.
  std::unordered_map<std::string_view, const Entry*> lookup;
  lookup.reserve(entries.size());
  for (const Entry& e : entries) lookup[e.path] = &e;
  std::string out = "{";
  bool first = true;
  for (const auto& [path, entry] : lookup) {
    if (!first) out.append(", ");
    first = false;
    out.append("\"" + std::string(path) + "\": Entry { path: \"" + entry->path + "\", is_dir: " +
               (entry->is_dir ? "true" : "false") + ", size: " + std::to_string(entry->size) +
               ", mtime: " + entry->mtime.to_rfc3339() + ", status: " + diff_status_name(entry->status) + " }");
  }
  out.push_back('}');
  return out;
}

}  // namespace

// Loads the old index and converts its entries one by one; ctime, dev, ino and len are not carried
// over.
Result<Index> Drusk::parse_legacy_index() const {
  log::Span span("parse_legacy_index");
  LOG_TRACE("start parse_legacy_index");
  LOG_TRACE("start load legacy index");
  auto legacy = legacy_index::Index::load(workdir);
  if (!legacy) return fail(DruskError::wrapped(legacy.error(), legacy.error()));
  LOG_TRACE("end load legacy index");
  // Must stay before the loop below, which moves the paths out of `legacy`.
  LOG_DEBUG("legacy index: {}", legacy_index::debug_text(*legacy));

  std::vector<Entry> entries;
  entries.reserve(legacy->entries.size());
  for (legacy_index::Entry& e : legacy->entries) {
    auto mtime = DateTime::from_parts(e.mtime, 0);
    // An entry whose time DateTime cannot hold is left out, and the rest are still migrated.
    if (!mtime) continue;
    entries.push_back(Entry{std::move(e.path), e.is_dir, e.size, *mtime, status_of_stage(e.stage), e.hash});
  }
  Index index(std::move(entries));
  LOG_TRACE("end parse_legacy_index");
  // Reads from `index`, since `entries` was moved into it.
  LOG_DEBUG("entries_map: {}", debug_text(index.entries));
  return index;
}

// Does nothing once DRUSKINDEX is there, so running it again keeps the index in use.
Status Drusk::migrate_index() const {
  log::Span span("migrate_index");
  LOG_TRACE("start migrate");
  if (status_readable(repo_dir() / "DRUSKINDEX")) {
    LOG_DEBUG("DRUSKINDEX already exists, skip migrate_index");
    return {};
  }
  LOG_TRACE("start parse_legacy_index");
  auto index = parse_legacy_index();
  if (!index) {
    LOG_WARN("Error while parsing legacy index: {}", index.error().display());
    // A legacy index that cannot be loaded or parsed is only a warning: an empty index is written
    // in its place, and later runs then find DRUSKINDEX and skip the legacy one.
    index = Index();
  }
  LOG_TRACE("end parse_legacy_index");
  LOG_TRACE("start write_index_file");
  DRUSK_TRY(write_index_file(workdir, *index));
  LOG_TRACE("end write_index_file");
  return {};
}

Status Drusk::migrate_head() const {
  LOG_TRACE("start migrate_head");
  const fs::path head_file = repo_dir() / "DRUSKHEAD";
  LOG_DEBUG("head_file: \"{}\"", head_file.string());
  if (status_readable(head_file)) {
    LOG_DEBUG("DRUSKHEAD already exists, skip migrate_head");
    return {};
  }
  const fs::path legacy_head = repo_dir() / "HEAD";
  LOG_DEBUG("legacy_head_file: \"{}\"", legacy_head.string());
  auto line = read_first_line(legacy_head);
  // Unlike the index, the head has no fallback: an error from reading the first line ends the
  // migration.
  if (!line) return fail(line.error());
  std::string head(trim_whitespace(*line));
  LOG_DEBUG("head: {}", head);
  DRUSK_TRY(set_head(head));
  LOG_TRACE("end migrate_head");
  return {};
}

// The index goes first, and its failure leaves the head untouched. After a failure in the head
// step a second run skips the finished index and goes on with the head.
Status Drusk::migrate() const {
  DRUSK_TRY(migrate_index());
  return migrate_head();
}

}  // namespace drusk
