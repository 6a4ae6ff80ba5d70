#include "drusk_lib/rebase.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "drusk_lib/assets.h"
#include "drusk_lib/gc.h"
#include "drusk_lib/mod.h"
#include "drusk_lib/record.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"

namespace drusk {

namespace {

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

Status remove_commit_object(const Drusk& drusk, const std::string& id) {
  auto path = get_object_path(drusk.object_dir(), id);
  DRUSK_TRY(path);
  std::error_code ec;
  if (!fs::remove(*path, ec))
    return fail_io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  return {};
}

// Moves the mark and the cover folder of `old_id` to `new_id`.
Status move_mark_and_cover(const Drusk& drusk, const std::string& old_id, const std::string& new_id) {
  if (auto mark = drusk.get_commit_mark(old_id)) {
    DRUSK_TRY(drusk.mark_commit(mark->name, new_id));
    DRUSK_TRY(drusk.unmark_commit(old_id));
  }
  auto old_dir = drusk.get_commit_assets_dir(old_id);
  DRUSK_TRY(old_dir);
  if (status_readable(*old_dir)) {
    auto new_dir = drusk.get_commit_assets_dir(new_id);
    DRUSK_TRY(new_dir);
    std::error_code ec;
    fs::rename(*old_dir, *new_dir, ec);
    if (ec) return fail_io(ec);
  }
  return {};
}

// Every commit below `id` in the snapshot (children, their children, ...).
std::unordered_set<std::string> descendants_of(const CommitMap& graph, const std::string& id) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> stack{id};
  while (!stack.empty()) {
    std::string current = stack.back();
    stack.pop_back();
    auto children = graph.get_children(current);
    if (!children) continue;
    for (const auto& child : *children)
      if (seen.insert(child.hash).second) stack.push_back(child.hash);
  }
  return seen;
}

// A remote reference can never be moved: refuse before anything is written
// when one points at a commit the edit would re-create.
Status check_no_remote_ref_on(const Drusk& drusk, const std::unordered_set<std::string>& ids) {
  auto references = drusk.refs();
  DRUSK_TRY(references);
  for (const auto& r : *references)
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
    auto commit = graph.get_commit(id);
    if (commit && commit->parents.size() > 1) return refuse(id);
  }
  return {};
}

}  // namespace

Result<std::string> rebase(const CommitMap& graph, const std::string& start,
                           std::vector<std::string> new_parents, const Drusk& drusk) {
  log::Span span("rebase", {{"commit_hash", start}, {"new_parents", fmt::format("{}", new_parents)}});
  LOG_TRACE("start rebase");
  const fs::path object_dir = drusk.object_dir();
  std::unordered_map<std::string, std::string> rebased;  // old id -> new id
  std::vector<std::string> stack{start};
  while (!stack.empty()) {
    const std::string old_id = stack.back();
    stack.pop_back();
    LOG_DEBUG("pop commit: {}", old_id);
    auto old_commit = graph.get_commit(old_id);
    DRUSK_TRY(old_commit);
    auto children = graph.get_children(old_id);
    DRUSK_TRY(children);

    std::vector<std::string> parents;
    if (old_id == start) {
      parents = new_parents;
    } else {
      for (const auto& p : old_commit->parents) {
        auto it = rebased.find(p);
        if (it != rebased.end()) parents.push_back(it->second);
      }
    }
    LOG_DEBUG("new parents: {}", parents);
    auto created = Commit::hash_object(old_commit->tree, parents, old_commit->time, old_commit->author,
                                       old_commit->message, object_dir, true);
    DRUSK_TRY(created);
    const std::string new_id = created->hash;
    rebased[old_id] = new_id;
    LOG_DEBUG("new commit: {}", new_id);
    for (const auto& child : *children) {
      LOG_DEBUG("push child: {}", child.hash);
      stack.push_back(child.hash);
    }

    LOG_DEBUG("update reference to new commit: {:?}", new_id);
    auto references = drusk.refs();
    DRUSK_TRY(references);
    std::vector<Reference> to_update;
    for (const auto& r : *references)
      if (r.target == old_id) to_update.push_back(r);
    LOG_DEBUG("refs_to_update: {}", references_debug(to_update));
    for (const auto& r : to_update) {
      LOG_DEBUG("update reference: {}", debug_text(r));
      DRUSK_TRY(drusk.update_reference(r.ref_type, r.name, new_id));
      LOG_DEBUG("updated reference: {}", debug_text(r));
    }
    LOG_TRACE("updated references");

    auto active = drusk.get_active_commit();
    DRUSK_TRY(active);
    LOG_DEBUG("active commit: {}", *active);
    if (*active == old_id) {
      LOG_DEBUG("update active commit: {}", new_id);
      DRUSK_TRY(drusk.save_active_commit(new_id));
    }

    // The same text gives the same id: that commit keeps its object, mark and cover.
    if (new_id == old_id) continue;
    DRUSK_TRY(move_mark_and_cover(drusk, old_id, new_id));
    LOG_DEBUG("delete old commit: {}", old_id);
    DRUSK_TRY(remove_commit_object(drusk, old_id));
  }
  auto it = rebased.find(start);
  if (it == rebased.end()) return fail(ErrorKind::CommitNotFound, start);
  LOG_DEBUG("rebase result: {}", it->second);
  LOG_TRACE("end rebase");
  return it->second;
}

Result<std::string> Drusk::edit_commit(const std::string& commit_hash, const std::string& new_message) const {
  log::Span span("edit_commit", {{"commit_hash", commit_hash}, {"new_message", new_message}});
  LOG_TRACE("edit_commit on {:?}", workdir.string());
  auto locks = take_commit_and_switch_locks(*this);
  DRUSK_TRY(locks);
  auto graph = commit_map();
  DRUSK_TRY(graph);
  auto old_commit = graph->get_commit(commit_hash);
  DRUSK_TRY(old_commit);
  if (old_commit->message == new_message) {
    LOG_DEBUG("new message is same as old message, do nothing");
    return commit_hash;
  }
  auto children = graph->get_children(commit_hash);
  DRUSK_TRY(children);
  auto affected = descendants_of(*graph, commit_hash);
  DRUSK_TRY(check_single_parents(*graph, *children, affected));
  affected.insert(commit_hash);
  DRUSK_TRY(check_no_remote_ref_on(*this, affected));

  auto created = Commit::hash_object(old_commit->tree, old_commit->parents, old_commit->time,
                                     old_commit->author, new_message, object_dir(), true);
  DRUSK_TRY(created);
  const std::string new_id = created->hash;
  LOG_DEBUG("new commit: {}", new_id);

  if (!children->empty()) {
    LOG_DEBUG("children: {}", commit_ids_debug(*children));
    for (const auto& child : *children) {
      auto rebased = rebase(*graph, child.hash, {new_id}, *this);
      DRUSK_TRY(rebased);
      LOG_DEBUG("{} changed to {} because of rebase, new parent is: {}", child.hash, *rebased, new_id);
    }
    LOG_TRACE("rebases done");
  } else {
    LOG_DEBUG("no children, edit commit: {:?}", commit_hash);
  }

  // Each reference keeps its own kind, so a tag on the commit stays a tag
  // (and never names the removed object).
  LOG_TRACE("update reference from commit {} to commit {}", commit_hash, new_id);
  auto references = refs();
  DRUSK_TRY(references);
  for (const auto& r : *references)
    if (r.target == commit_hash) DRUSK_TRY(update_reference(r.ref_type, r.name, new_id));
  LOG_TRACE("updated references");

  if (new_id != commit_hash) DRUSK_TRY(move_mark_and_cover(*this, commit_hash, new_id));

  auto active = get_active_commit();
  DRUSK_TRY(active);
  if (*active == commit_hash) DRUSK_TRY(save_active_commit(new_id));

  if (new_id != commit_hash) {
    LOG_TRACE("delete commit object: {:?}", commit_hash);
    DRUSK_TRY(remove_commit_object(*this, commit_hash));
    LOG_INFO("deleted old commit: {}", commit_hash);
  } else {
    LOG_INFO("new commit object the same as the old!");
  }
  return new_id;
}

Status Drusk::delete_commit(const std::string& commit_hash) const {
  log::Span span("delete_commit", {{"commit_hash", commit_hash}});
  LOG_TRACE("delete_commits on {:?}", workdir.string());
  auto locks = take_commit_and_switch_locks(*this);
  DRUSK_TRY(locks);
  auto graph = commit_map();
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

  auto affected = descendants_of(*graph, commit_hash);
  if (!children->empty()) {
    LOG_DEBUG("children: {}", commit_ids_debug(*children));
    DRUSK_TRY(check_single_parents(*graph, *children, affected));
  }
  affected.insert(commit_hash);
  DRUSK_TRY(check_no_remote_ref_on(*this, affected));
  if (!children->empty()) {
    for (const auto& child : *children) {
      auto rebased = rebase(*graph, child.hash, doomed->parents, *this);
      DRUSK_TRY(rebased);
      LOG_DEBUG("{} changed to {} because of rebase, parents: {}", child.hash, *rebased, doomed->parents);
    }
    LOG_TRACE("rebases done");
  } else {
    LOG_DEBUG("no children, delete commit: {:?}", commit_hash);
    for (size_t i = 0; i < doomed->parents.size(); ++i) {
      std::string name = new_leaf_branch_name(*this, i);
      LOG_DEBUG("head_ref: {}", name);
      DRUSK_TRY(update_reference(ReferenceType::LocalHead, name, doomed->parents[i]));
      if (i == 0) DRUSK_TRY(set_head(name));
    }
  }

  LOG_TRACE("delete reference to commit: {:?}", commit_hash);
  auto references = refs();
  DRUSK_TRY(references);
  for (const auto& r : *references)
    if (r.target == commit_hash) DRUSK_TRY(delete_reference(r));
  LOG_TRACE("deleted references");

  LOG_TRACE("delete mark of commit: {:?}", commit_hash);
  if (get_commit_mark(commit_hash)) DRUSK_TRY(unmark_commit(commit_hash));

  auto assets = get_commit_assets_dir(commit_hash);
  DRUSK_TRY(assets);
  if (status_readable(*assets)) {
    std::error_code ec;
    fs::remove_all(*assets, ec);
    if (ec) return fail_io(ec);
  }

  LOG_TRACE("delete commit object: {:?}", commit_hash);
  DRUSK_TRY(remove_commit_object(*this, commit_hash));
  LOG_TRACE("deleted commit object");
  LOG_INFO("deleted commit: {}", commit_hash);

  // The locks are still held, so no commit can be under way while collecting.
  if (auto collected = collect_garbage(*this); !collected)
    LOG_ERROR("garbage collect failed: {}", collected.error().debug());
  return {};
}

}  // namespace drusk
