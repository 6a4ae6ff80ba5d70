#include "drusk_lib/rebase.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "drusk_lib/assets.h"
#include "drusk_lib/gc.h"
#include "drusk_lib/mod.h"
#include "drusk_lib/record.h"
#include "platform/clock.h"
#include "utils/file.h"
#include "utils/hash_object/hash_object.h"
#include "utils/hash_object/object_path.h"

namespace drusk {

namespace {

using ChildrenIndex = std::unordered_map<std::string, std::vector<std::string>>;

std::string commit_ids_debug(const std::vector<Commit>& commits) {
  std::vector<std::string> out;
  for (const auto& c : commits) out.push_back(debug_text(c));
  return fmt::format("[{}]", fmt::join(out, ", "));
}

std::string references_debug(const std::vector<Reference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(debug_text(r));
  return fmt::format("[{}]", fmt::join(out, ", "));
}

const std::vector<std::string>& children_of(const ChildrenIndex& index, const std::string& id) {
  static const std::vector<std::string> kNone;
  auto it = index.find(id);
  return it == index.end() ? kNone : it->second;
}

// Every commit below `id` in the snapshot (children, their children, ...).
std::unordered_set<std::string> descendants_of(const ChildrenIndex& index, const std::string& id) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> stack{id};
  while (!stack.empty()) {
    std::string current = std::move(stack.back());
    stack.pop_back();
    for (const auto& child : children_of(index, current))
      if (seen.insert(child).second) stack.push_back(child);
  }
  return seen;
}

// A remote reference can never be moved: refuse before anything is written
// when one points at a commit the edit would re-create.
Status check_no_remote_ref_on(const std::vector<Reference>& references, const std::unordered_set<std::string>& ids) {
  for (const auto& r : references)
    if (r.ref_type == ReferenceType::RemoteRef && ids.count(r.target))
      return fail(ErrorKind::PermissionDeniedToTouchRemoteRef);
  return {};
}

// The first commit to be re-created that has more than one parent, logged.
// Children are checked first, in order; then every further descendant, since a
// rebase would drop the parents it does not re-create and meet a commit
// reached through two re-created parents twice.
Status check_single_parents(const CommitMap& graph, const std::vector<Commit>& children,
                            const std::unordered_set<std::string>& descendants) {
  auto refuse = [](const std::string& id) {
    LOG_ERROR("commit has multiple parents: {:?}", id);
    return fail(ErrorKind::CommitHasMultipleParents, id);
  };
  for (const auto& child : children)
    if (child.parents.size() > 1) return refuse(child.hash);
  for (const auto& id : descendants) {
    auto it = graph.commits.find(id);
    if (it != graph.commits.end() && it->second.parents.size() > 1) return refuse(id);
  }
  return {};
}

// The ids listed in a folder of one file or folder per commit id (marks/commits,
// assets/commits): one listing instead of a lookup per re-created commit.
std::unordered_set<std::string> ids_in_folder(const fs::path& folder) {
  std::unordered_set<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) ids.insert(it->path().filename().string());
  return ids;
}

// What the system has yet to write to its disks (dirty or under way), from
// /proc/meminfo; none when that cannot be read.
std::optional<std::uint64_t> pending_write_bytes() {
  std::ifstream in("/proc/meminfo");
  std::uint64_t total = 0;
  int found = 0;
  for (std::string line; found < 2 && std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    if (!(fields >> key >> kib) || (key != "Dirty:" && key != "Writeback:")) continue;
    total += kib * 1024;
    ++found;
  }
  if (found < 2) return std::nullopt;
  return total;
}

// Whether `count` new small objects are put on the disk one by one (each
// file, then each folder) rather than by one flush of the whole file system.
// That one flush also writes whatever else is pending: cheaper while that is
// little, but with as much again pending (a copy or an export under way, a
// repository just restored) the edit would wait for it all, and for old
// objects written out only to be removed a moment later.
bool flush_each_object(size_t count) {
  constexpr std::uint64_t kPage = 4096;        // what a small new file holds in the cache
  constexpr std::uint64_t kLittle = 16 << 20;  // pending writes never worth a flush of their own
  const std::uint64_t ours = count * kPage;
  const auto pending = pending_write_bytes();
  return pending && *pending > ours + ours / 2 + kLittle;
}

// One history edit. Commits are re-created first (objects only); only then
// does anything that names a commit move, and old objects go last. A process
// killed at any moment so leaves a repository in which every reference and
// the active commit name complete histories, the old or the new one.
class HistoryEdit {
 public:
  HistoryEdit(const Drusk& drusk, const CommitMap& graph)
      : drusk_(drusk), graph_(graph), children_(graph.children_index()) {
    // An edit near the root re-creates most of the graph: room for all of
    // it at once rather than growing step by step.
    new_ids_.reserve(graph.commits.size());
    order_.reserve(graph.commits.size());
    created_.reserve(graph.commits.size());
  }

  const ChildrenIndex& children() const { return children_; }

  // The id of the commit `old_commit` becomes with `parents` and `message`.
  // Only the id is computed here: the objects of all re-created commits are
  // written together by write_objects().
  Result<std::string> recreate(const Commit& old_commit, std::vector<std::string> parents,
                               const std::string& message) {
    auto created =
        CommitObject::build(old_commit.tree, std::move(parents), old_commit.time, old_commit.author, message);
    DRUSK_TRY(created);
    new_ids_[old_commit.hash] = created->commit.hash;
    order_.push_back(old_commit.hash);
    created_.push_back({std::move(created->commit.hash), std::move(created->text)});
    return created_.back().id;
  }

  // Re-creates `start` on `new_parents`, then every descendant on top of it,
  // depth first (the child pushed last first). Only objects are written.
  Result<std::string> rebase_objects(const std::string& start, std::vector<std::string> new_parents) {
    log::Span span("rebase", {{"commit_hash", start}, {"new_parents", fmt::format("{}", new_parents)}});
    LOG_TRACE("start rebase");
    std::vector<std::string> stack{start};
    std::string start_new_id;
    while (!stack.empty()) {
      const std::string old_id = std::move(stack.back());
      stack.pop_back();
      LOG_DEBUG("pop commit: {}", old_id);
      auto old_commit = graph_.commits.find(old_id);
      if (old_commit == graph_.commits.end()) return fail(ErrorKind::CommitNotFound, old_id);

      std::vector<std::string> parents;
      if (old_id == start) {
        parents = new_parents;
      } else {
        for (const auto& p : old_commit->second.parents) {
          auto it = new_ids_.find(p);
          if (it != new_ids_.end()) parents.push_back(it->second);
        }
      }
      LOG_DEBUG("new parents: {}", parents);
      auto new_id = recreate(old_commit->second, std::move(parents), old_commit->second.message);
      DRUSK_TRY(new_id);
      if (old_id == start) start_new_id = *new_id;
      LOG_DEBUG("new commit: {}", *new_id);
      for (const auto& child : children_of(children_, old_id)) {
        LOG_DEBUG("push child: {}", child);
        stack.push_back(child);
      }
    }
    if (start_new_id.empty()) return fail(ErrorKind::CommitNotFound, start);
    LOG_DEBUG("rebase result: {}", start_new_id);
    LOG_TRACE("end rebase");
    return start_new_id;
  }

  // Moves every reference, the active commit, marks and covers from each
  // re-created commit to its new id and removes the old objects. `removed`,
  // when given, is a commit that goes away without a successor (a deletion):
  // its references are deleted and its object, mark and cover removed with
  // the rest. `before_references` runs once the new history is complete and
  // before the first reference changes (new leaf branches of a deletion).
  Status move_to_new_history(const std::vector<Reference>& references, const std::string* removed,
                             const std::function<Status()>& before_references) {
    const auto changed = [&](const std::string& old_id) -> const std::string* {
      auto it = new_ids_.find(old_id);
      return it != new_ids_.end() && it->second != old_id ? &it->second : nullptr;
    };

    // The new history is on the disk before anything names it.
    DRUSK_TRY(write_objects());

    // Marks and covers are given to the new commits while the old ones keep
    // theirs, so whichever history a reader sees carries them.
    const auto marked = ids_in_folder(drusk_.marked_commit_dir());
    const auto covered = ids_in_folder(Drusk::commit_assets_root_dir(drusk_.workdir));
    for (const auto& old_id : order_) {
      const std::string* new_id = changed(old_id);
      if (!new_id) continue;
      if (marked.count(old_id))
        if (auto mark = drusk_.get_commit_mark(old_id)) DRUSK_TRY(drusk_.mark_commit(mark->name, *new_id));
      if (covered.count(old_id)) DRUSK_TRY(share_commit_assets(drusk_, old_id, *new_id));
    }
    if (before_references) DRUSK_TRY(before_references());

    // The active commit must be reachable at every moment. While its new id
    // is not yet (no reference moved), a branch of its own holds it.
    std::optional<std::string> holder;
    if (!order_.empty()) {
      auto active = drusk_.get_active_commit();
      DRUSK_TRY(active);
      LOG_DEBUG("active commit: {}", *active);
      if (const std::string* new_active = changed(*active)) {
        holder = unused_branch_name();
        DRUSK_TRY(drusk_.update_reference(ReferenceType::LocalHead, *holder, *new_active));
        LOG_DEBUG("update active commit: {}", *new_active);
        DRUSK_TRY(drusk_.save_active_commit(*new_active));
      }
    }

    std::vector<Reference> to_update;
    for (const auto& r : references)
      if (changed(r.target)) to_update.push_back(r);
    LOG_DEBUG("refs_to_update: {}", references_debug(to_update));
    for (const auto& r : to_update) {
      LOG_DEBUG("update reference: {}", debug_text(r));
      DRUSK_TRY(drusk_.update_reference(r.ref_type, r.name, *changed(r.target)));
      LOG_DEBUG("updated reference: {}", debug_text(r));
    }
    LOG_TRACE("updated references");
    if (removed) {
      LOG_TRACE("delete reference to commit: {:?}", *removed);
      for (const auto& r : references)
        if (r.target == *removed) DRUSK_TRY(drusk_.delete_reference(r));
      LOG_TRACE("deleted references");
    }
    if (holder) DRUSK_TRY(drusk_.delete_reference(Reference{*holder, "", ReferenceType::LocalHead}));

    // Nothing names the old commits any more.
    std::vector<std::string> gone;
    for (const auto& old_id : order_)
      if (changed(old_id)) gone.push_back(old_id);
    if (removed) gone.push_back(*removed);
    for (const auto& old_id : gone) {
      if (marked.count(old_id) && drusk_.get_commit_mark(old_id)) DRUSK_TRY(drusk_.unmark_commit(old_id));
      if (covered.count(old_id)) DRUSK_TRY(remove_assets(old_id));
    }
    return remove_commit_objects(gone);
  }

 private:
  // A branch name of the engine's own form that no branch has yet; it never
  // waits for the clock, unlike the names of new leaf branches.
  std::string unused_branch_name() const {
    const fs::path heads = drusk_.repo_dir() / "refs" / "heads";
    const std::string base = "leaf-" + std::to_string(clock::unix_seconds());
    std::string name = base;
    for (int n = 1; status_readable(heads / name); ++n) name = base + "-" + std::to_string(n);
    return name;
  }

  Status remove_assets(const std::string& id) const {
    auto dir = drusk_.get_commit_assets_dir(id);
    DRUSK_TRY(dir);
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (ec) return fail_io(ec);
    return {};
  }

  // Runs `step` for every index below `count` on threads of its own (each
  // step waits for the file system, which serves many at once, so they
  // outnumber the cores); the failure of the lowest index, as one after the
  // other would have met first.
  static Status for_each_in_parallel(size_t count, const std::function<Status(size_t)>& step) {
    constexpr size_t kMaxThreads = 64;
    constexpr size_t kStepsPerThread = 16;  // fewer steps are not worth a thread
    std::vector<std::optional<DruskError>> failures(count);
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
        if (auto done = step(i); !done) failures[i] = done.error();
    };
    {
      std::vector<std::jthread> helpers;
      const size_t threads = std::min(kMaxThreads, (count + kStepsPerThread - 1) / kStepsPerThread);
      for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
      work();
    }
    for (auto& failure : failures)
      if (failure) return fail(std::move(*failure));
    return {};
  }

  // Stores every re-created commit, then puts them on the disk before
  // anything names them.
  Status write_objects() const {
    const fs::path objects = drusk_.object_dir();
    std::vector<std::string> paths;  // as text: a path object weighs several times more
    paths.reserve(created_.size());
    for (const NewObject& c : created_) {
      auto path = object_path_text(objects, c.id);
      DRUSK_TRY(path);
      paths.push_back(std::move(*path));
    }
    DRUSK_TRY(for_each_in_parallel(paths.size(),
                                   [&](size_t i) { return store_known(created_[i].text, paths[i]); }));
    if (!flush_each_object(paths.size())) return sync_file_system(objects);
    DRUSK_TRY(for_each_in_parallel(paths.size(), [&](size_t i) { return sync_file_data(paths[i]); }));
    std::set<std::string> folders;
    for (const std::string& path : paths) folders.insert(path.substr(0, path.rfind('/')));
    const std::vector<std::string> to_flush(folders.begin(), folders.end());
    return for_each_in_parallel(to_flush.size(), [&](size_t i) { return sync_folder(to_flush[i]); });
  }

  Status remove_commit_objects(const std::vector<std::string>& ids) const {
    for (const auto& id : ids) LOG_DEBUG("delete old commit: {}", id);
    const fs::path objects = drusk_.object_dir();
    return for_each_in_parallel(ids.size(), [&](size_t i) -> Status {
      auto path = object_path_text(objects, ids[i]);
      DRUSK_TRY(path);
      if (std::remove(path->c_str()) != 0) return fail_errno(errno);
      return {};
    });
  }

  const Drusk& drusk_;
  const CommitMap& graph_;
  const ChildrenIndex children_;
  std::unordered_map<std::string, std::string> new_ids_;  // old id -> new id
  std::vector<std::string> order_;                        // old ids in the order re-created
  // The new commits, not yet stored: their ids and texts.
  struct NewObject {
    std::string id;
    std::string text;
  };
  std::vector<NewObject> created_;
};

}  // namespace

Result<std::string> rebase(const CommitMap& graph, const std::string& start,
                           std::vector<std::string> new_parents, const Drusk& drusk) {
  auto references = drusk.refs();
  DRUSK_TRY(references);
  HistoryEdit edit(drusk, graph);
  auto new_id = edit.rebase_objects(start, std::move(new_parents));
  DRUSK_TRY(new_id);
  DRUSK_TRY(edit.move_to_new_history(*references, nullptr, nullptr));
  return new_id;
}

Result<std::string> Drusk::edit_commit(const std::string& commit_hash, const std::string& new_message) const {
  log::Span span("edit_commit", {{"commit_hash", commit_hash}, {"new_message", new_message}});
  LOG_TRACE("edit_commit on {:?}", workdir.string());
  DRUSK_TRY(check_commit_text(new_message, "commit message"));
  auto locks = take_commit_and_switch_locks(*this);
  DRUSK_TRY(locks);
  auto references = refs();
  DRUSK_TRY(references);
  auto graph = CommitMap::create(object_dir(), *references);
  DRUSK_TRY(graph);
  auto old_commit = graph->get_commit(commit_hash);
  DRUSK_TRY(old_commit);
  if (old_commit->message == new_message) {
    LOG_DEBUG("new message is same as old message, do nothing");
    return commit_hash;
  }
  HistoryEdit edit(*this, *graph);
  auto children = graph->get_children(commit_hash);
  DRUSK_TRY(children);
  auto affected = descendants_of(edit.children(), commit_hash);
  DRUSK_TRY(check_single_parents(*graph, *children, affected));
  affected.insert(commit_hash);
  DRUSK_TRY(check_no_remote_ref_on(*references, affected));

  auto new_id = edit.recreate(*old_commit, old_commit->parents, new_message);
  DRUSK_TRY(new_id);
  LOG_DEBUG("new commit: {}", *new_id);
  if (!children->empty()) {
    LOG_DEBUG("children: {}", commit_ids_debug(*children));
    for (const auto& child : *children) {
      auto rebased = edit.rebase_objects(child.hash, {*new_id});
      DRUSK_TRY(rebased);
      LOG_DEBUG("{} changed to {} because of rebase, new parent is: {}", child.hash, *rebased, *new_id);
    }
    LOG_TRACE("rebases done");
  } else {
    LOG_DEBUG("no children, edit commit: {:?}", commit_hash);
  }

  // Each reference keeps its own kind, so a tag on the commit stays a tag
  // (and never names the removed object).
  LOG_TRACE("update reference from commit {} to commit {}", commit_hash, *new_id);
  DRUSK_TRY(edit.move_to_new_history(*references, nullptr, nullptr));
  if (*new_id != commit_hash)
    LOG_INFO("deleted old commit: {}", commit_hash);
  else
    LOG_INFO("new commit object the same as the old!");
  return new_id;
}

Status Drusk::delete_commit(const std::string& commit_hash) const {
  log::Span span("delete_commit", {{"commit_hash", commit_hash}});
  LOG_TRACE("delete_commits on {:?}", workdir.string());
  auto locks = take_commit_and_switch_locks(*this);
  DRUSK_TRY(locks);
  auto references = refs();
  DRUSK_TRY(references);
  auto graph = CommitMap::create(object_dir(), *references);
  DRUSK_TRY(graph);
  auto doomed = graph->get_commit(commit_hash);
  DRUSK_TRY(doomed);
  auto children = graph->get_children(commit_hash);
  DRUSK_TRY(children);
  // The work directory is at this commit: removing it would leave DRUSKACTCMT
  // naming nothing.
  if (auto active = get_active_commit(); active && *active == commit_hash) {
    LOG_ERROR("refusing to delete the active commit: {:?}", commit_hash);
    return fail(ErrorKind::InsufficientPermissions,
                "the active commit " + commit_hash + ": switch to another commit before deleting it");
  }

  HistoryEdit edit(*this, *graph);
  auto affected = descendants_of(edit.children(), commit_hash);
  if (!children->empty()) {
    LOG_DEBUG("children: {}", commit_ids_debug(*children));
    DRUSK_TRY(check_single_parents(*graph, *children, affected));
  }
  affected.insert(commit_hash);
  DRUSK_TRY(check_no_remote_ref_on(*references, affected));

  std::function<Status()> leaf_branches;
  if (!children->empty()) {
    for (const auto& child : *children) {
      auto rebased = edit.rebase_objects(child.hash, doomed->parents);
      DRUSK_TRY(rebased);
      LOG_DEBUG("{} changed to {} because of rebase, parents: {}", child.hash, *rebased, doomed->parents);
    }
    LOG_TRACE("rebases done");
  } else {
    LOG_DEBUG("no children, delete commit: {:?}", commit_hash);
    // The parents keep a branch each before the branches on the commit go.
    leaf_branches = [&]() -> Status {
      for (size_t i = 0; i < doomed->parents.size(); ++i) {
        std::string name = new_leaf_branch_name(*this, i);
        LOG_DEBUG("head_ref: {}", name);
        DRUSK_TRY(update_reference(ReferenceType::LocalHead, name, doomed->parents[i]));
        if (i == 0) DRUSK_TRY(set_head(name));
      }
      return {};
    };
  }

  DRUSK_TRY(edit.move_to_new_history(*references, &commit_hash, leaf_branches));
  LOG_TRACE("deleted commit object");
  LOG_INFO("deleted commit: {}", commit_hash);

  // The locks are still held, so no commit can be under way while collecting.
  if (auto collected = collect_garbage(*this); !collected)
    LOG_ERROR("garbage collect failed: {}", collected.error().debug());
  return {};
}

}  // namespace drusk
