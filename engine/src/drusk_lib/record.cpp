#include "drusk_lib/record.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "drusk_lib/index.h"
#include "drusk_lib/mod.h"
#include "drusk_lib/object/diff.h"
#include "drusk_lib/object/tree.h"
#include "platform/clock.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"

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
  auto lock = Lock::create(get_lockfile("COMMIT"));
  DRUSK_TRY(lock);

  // Files changed after this moment may hold other content than what is hashed.
  const DateTime read_since = file_clock_now();
  auto status = workdir_status();
  DRUSK_TRY(status);
  auto& [status_map, workdir_map] = *status;
  if (!check_if_need_commit(status_map).first) {
    LOG_INFO("workdir is clean, no need to commit");
    return fail(ErrorKind::WorkdirIsClean);
  }

  std::vector<fs::path> to_store;
  for (const auto& [path, state] : status_map) {
    if (state != DiffStatus::Added && state != DiffStatus::Modified) continue;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) to_store.emplace_back(path);
  }
  LOG_DEBUG("{} blobs to add", to_store.size());
  const fs::path objects = object_dir();
  auto digests = hash_input(to_store, ObjectKind::Blob, true, objects);
  LOG_TRACE("blobs hashed");

  LOG_TRACE("updating blobs hash in workdir_map");
  for (const auto& [path, digest] : digests) {
    auto it = workdir_map.blobs.find(path.string());
    if (it != workdir_map.blobs.end()) it->second.hash = to_hex(digest);
  }
  LOG_TRACE("blobs hash updated");

  LOG_TRACE("recalculating all trees hash");
  DRUSK_TRY(workdir_map.update_trees_hash(objects));
  LOG_TRACE("trees hash recalculated");

  auto root = workdir_map.trees.find(workdir.string());
  if (root == workdir_map.trees.end()) return fail(ErrorKind::RootTreeNotFoundInTreeMap);
  if (!root->second.hash) return fail(ErrorKind::ObjectHashIsNone);
  const std::string root_tree = *root->second.hash;
  LOG_DEBUG("root tree hash: {}", root_tree);

  std::vector<std::string> parents;
  if (auto active = get_active_commit()) parents.push_back(*active);
  LOG_DEBUG("parents: {}", parents);

  auto created = Commit::hash_object(root_tree, parents, commit_time(), author, message, objects, true);
  DRUSK_TRY(created);
  LOG_DEBUG("new commit hashed: {}", created->hash);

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
  // The head names the branch before the branch exists: a process killed in
  // between leaves the head naming nothing, as before this commit (the active
  // commit, when there is none yet, comes from the head). The other way round,
  // a first commit would be recorded with neither head nor active commit on
  // it, and the folder would show every file as new.
  DRUSK_TRY(set_head(branch));
  DRUSK_TRY(update_reference(ReferenceType::LocalHead, branch, created->hash));
  DRUSK_TRY(save_active_commit(created->hash));
  DRUSK_TRY(update_index(workdir_map, read_since));
  return created->hash;
}

}  // namespace drusk
