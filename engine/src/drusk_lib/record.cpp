#include "drusk_lib/record.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <deque>
#include <map>
#include <unordered_set>

#include "drusk_lib/index.h"
#include "drusk_lib/mod.h"
#include "drusk_lib/object/diff.h"
#include "drusk_lib/object/record_map.h"
#include "drusk_lib/object/tree.h"
#include "drusk_lib/status.h"
#include "platform/clock.h"
#include "utils/dispose.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"
#include "utils/hash_object/temp_file.h"
#include "utils/memory_release.h"
#include "utils/parallel.h"

namespace drusk {

namespace {

// The commit time from the engine clock (so tests can fix it).
DateTime commit_time() {
  using namespace std::chrono;
  auto since = clock::now().time_since_epoch();
  auto secs = floor<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  auto time = DateTime::from_parts(secs.count(), static_cast<std::uint32_t>(nanos));
  return time ? *time : DateTime::now();
}

// The changed files hash_input could not store. Each is hashed again, alone,
// to learn why: one that can be read but not stored (a full disk) fails the
// commit, naming the file; one that cannot be read, or that changed while it
// was read, keeps the id the active commit has for it (none for a new file,
// which then stays out of the tree) and goes into `untrusted`, so its index
// entry sends it to the next status. A file that changed is not read a third
// time: one that another program keeps saving may read whole on that try, and
// its failure would then be taken for a full disk.
Status keep_ids_of_unread(const Drusk& drusk, const std::vector<const std::string*>& stored,
                          const std::vector<std::optional<Digest>>& digests, RecordMap& record,
                          std::unordered_set<std::string>& untrusted) {
  const fs::path objects = drusk.object_dir();
  std::optional<ObjectMap> active_map;
  bool active_read = false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (digests[i]) continue;
    const fs::path path(*stored[i]);
    if (!record.has_file(path.native())) continue;
    if (auto again = hash_object(path, ObjectKind::Blob, true, objects)) {
      record.set_file_id(path.native(), std::move(again->second));
      continue;
    } else if (!changed_while_read(again.error()) && hash_object(path, ObjectKind::Blob, false, objects)) {
      return fail(again.error().at_path(path.string()));
    }
    if (!active_read) {
      active_read = true;
      if (auto active = drusk.get_active_commit())
        if (auto map = drusk.build_object_map(*active)) active_map = std::move(*map);
    }
    std::optional<std::string> before;
    if (active_map)
      if (auto old = active_map->blobs.find(path.string()); old != active_map->blobs.end()) before = old->second.hash;
    LOG_WARN("{} cannot be read: the commit keeps {}", path.string(),
             before ? "the content it had" : "it out");
    record.set_file_id(path.native(), std::move(before));
    untrusted.insert(path.string());
  }
  return {};
}

// Whether the changes of `status` need a commit. Any one change can make it
// so: they are looked at a few hundred at a time and the first batch that
// does ends it, so a large first commit copies no list of its changes.
bool commit_needed(const StatusMap& status) {
  constexpr size_t kBatch = 256;
  StatusMap some;
  for (const auto& item : status) {
    if (item.second == DiffStatus::Unchanged) continue;
    some.insert(item);
    if (some.size() < kBatch) continue;
    if (check_if_need_commit(some).first) return true;
    some.clear();
  }
  return check_if_need_commit(some).first;
}

// What a failure after the branch moved must say: the commit is there.
DruskError recorded_but(const DruskError& error, const std::string& id, const std::string& branch,
                        const char* not_updated) {
  return error.with_note("(commit " + id + " was recorded on " + branch + ", but " + not_updated +
                         " was not updated)");
}

}  // namespace

std::string new_leaf_branch_name(const Drusk& drusk, std::optional<std::size_t> parent_index) {
  const fs::path heads = drusk.repo_dir() / "refs" / "heads";
  for (;;) {
    const std::int64_t seconds = clock::unix_seconds();
    std::string name = "leaf-" + std::to_string(seconds);
    if (parent_index) name += "-" + std::to_string(*parent_index);
    if (!status_readable(heads / name)) return name;
    clock::wait_past_second(seconds);
  }
}

Result<CommitAndSwitchLocks> take_commit_and_switch_locks(const Drusk& drusk) {
  auto commit = Lock::create(drusk.get_lockfile("COMMIT"));
  DRUSK_TRY(commit);
  auto switching = Lock::create(drusk.get_lockfile("SWITCH"));
  DRUSK_TRY(switching);
  return CommitAndSwitchLocks{std::move(*commit), std::move(*switching)};
}

Result<std::string> Drusk::create_commit(const std::string& message, const std::string& author) const {
  log::Span span("create_commit", {{"message", message}, {"author", author}});
  LOG_TRACE("start create_commit");
  auto id = commit(message, author);
  if (id) LOG_TRACE("end commit_and_rebase_to_lastest w/o rebase");
  return id;
}

Result<std::string> Drusk::commit(const std::string& message, const std::string& author) const {
  log::Span span("commit", {{"message", message}, {"author", author}});
  DRUSK_TRY(check_commit_text(message, "commit message"));
  DRUSK_TRY(check_commit_text(author, "commit author"));
  auto lock = Lock::create(get_lockfile("COMMIT"));
  DRUSK_TRY(lock);
  // Under the lock no one else writes objects: what a killed writer left goes.
  remove_stale_object_temps(object_dir());

  // Files changed after this moment may hold other content than what is hashed.
  const DateTime read_since = file_clock_now();
  auto status = workdir_status_and_scan(false);
  DRUSK_TRY(status);
  auto& [status_map, scan] = *status;
  if (!commit_needed(status_map)) {
    LOG_INFO("workdir is clean, no need to commit");
    return fail(ErrorKind::WorkdirIsClean);
  }
  // The folder as the commit records it, every path held once by the scan.
  std::optional<RecordMap> held;
  RecordMap& record = held.emplace(std::move(scan));

  // A first commit of a large folder stores every file: what is only needed
  // to store them (the status, the paths, their digests) is let go as soon
  // as it has been used, before the trees and the index are made. The paths
  // to store are the map's own keys; a changed path the map does not hold
  // (none is expected) is copied.
  // The changes are taken in the status's order; which are regular files,
  // and their keys, are looked up in parallel.
  std::vector<const std::string*> changed;
  for (const auto& [path, state] : status_map)
    if (state == DiffStatus::Added || state == DiffStatus::Modified) changed.push_back(&path);
  std::vector<const std::string*> keys(changed.size());
  std::vector<char> regular(changed.size());
  parallel_for_ranges(changed.size(), 64, [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      std::error_code ec;
      regular[i] = fs::is_regular_file(*changed[i], ec);
      if (regular[i]) keys[i] = record.key_of(*changed[i]);
    }
  });
  std::vector<const std::string*> to_store;
  std::deque<std::string> strays;
  for (size_t i = 0; i < changed.size(); ++i)
    if (regular[i]) to_store.push_back(keys[i] ? keys[i] : &strays.emplace_back(*changed[i]));
  std::vector<const std::string*>().swap(changed);
  std::vector<const std::string*>().swap(keys);
  std::vector<char>().swap(regular);
  dispose_in_background(std::move(status_map));
  LOG_DEBUG("{} blobs to add", to_store.size());
  const fs::path objects = object_dir();
  std::unordered_set<std::string> untrusted;
  {
    const auto digests = hash_each(to_store, ObjectKind::Blob, true, objects);
    LOG_TRACE("blobs hashed");

    LOG_TRACE("updating blobs hash in workdir_map");
    for (std::size_t i = 0; i < to_store.size(); ++i)
      if (digests[i]) record.set_file_id(*to_store[i], *digests[i]);
    DRUSK_TRY(keep_ids_of_unread(*this, to_store, digests, record, untrusted));
    LOG_TRACE("blobs hash updated");
  }
  std::vector<const std::string*>().swap(to_store);
  std::deque<std::string>().swap(strays);

  LOG_TRACE("recalculating all trees hash");
  DRUSK_TRY(record.write_trees(objects));
  LOG_TRACE("trees hash recalculated");

  const std::optional<std::string>* root = record.tree_id(workdir.string());
  if (!root) return fail(ErrorKind::RootTreeNotFoundInTreeMap);
  if (!*root) return fail(ErrorKind::ObjectHashIsNone);
  const std::string root_tree = **root;
  LOG_DEBUG("root tree hash: {}", root_tree);

  std::vector<std::string> parents;
  if (auto active = get_active_commit()) parents.push_back(*active);
  LOG_DEBUG("parents: {}", parents);

  // Everything the index needs is read and checked now (a path too long to
  // stat, a time the index cannot hold): what fails here fails before the
  // commit exists.
  IndexOptions index_options;
  index_options.read_since = read_since;
  index_options.untrusted = &untrusted;
  index_options.leave_out_unrecorded = true;
  const IgnoreRules rules = ignore_rules_of_files(*this, ignore_files_of_scan(record.scan()));
  index_options.rules = &rules;
  // The hashing and the tree writes made and freed their buffers on other
  // threads: those pages go back before the index entries are made beside
  // the map, the commit's peak.
  release_free_memory();
  auto index = prepare_index(record.folder_items(), record.file_items(), index_options);
  DRUSK_TRY(index);
  // The index holds all that is left to write: the map goes before it is written.
  held.reset();

  auto created = Commit::hash_object(root_tree, parents, commit_time(), author, message, objects, true);
  DRUSK_TRY(created);
  LOG_DEBUG("new commit hashed: {}", created->hash);
  // Everything the new commit reaches is on the disk before a reference can
  // name it.
  DRUSK_TRY(sync_file_system(objects));

  std::string branch;
  if (is_detached()) {
    LOG_INFO("detached head, create a new reference");
    branch = new_leaf_branch_name(*this);
  } else {
    LOG_INFO("not detached head, update local head");
    auto head = get_head();
    DRUSK_TRY(head);
    branch = *head;
  }
  LOG_DEBUG("head_ref: {}", branch);
  // Without an active commit (a first commit) the new one becomes active
  // through the head alone, so the head names the branch before the branch
  // exists: a process killed in between leaves a head that names nothing, as
  // before. The other way round the commit would be recorded with neither
  // head nor active commit on it, and the folder would show every file as new.
  if (parents.empty()) DRUSK_TRY(set_head(branch));
  DRUSK_TRY(update_reference(ReferenceType::LocalHead, branch, created->hash));
  // The branch holds the commit now: a later failure must not read as a
  // commit that failed, or the user commits the same change again.
  if (auto set = set_head(branch); !set) return fail(recorded_but(set.error(), created->hash, branch, "the head"));
  if (auto saved = save_active_commit(created->hash); !saved)
    return fail(recorded_but(saved.error(), created->hash, branch, "the active commit"));
  if (auto written = write_prepared_index(*index); !written)
    return fail(recorded_but(written.error(), created->hash, branch, "the index"));
  return created->hash;
}

}  // namespace drusk
