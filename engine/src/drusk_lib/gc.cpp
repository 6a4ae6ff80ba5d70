#include "drusk_lib/gc.h"

#include <system_error>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/tree.h"
#include "drusk_lib/record.h"
#include "drusk_lib/reference.h"
#include "platform/trash.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"

namespace drusk {

namespace {

std::vector<fs::path> list_object_files(const fs::path& object_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(object_dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) files.push_back(it->path());
  }
  return files;
}

// Adds the ids of every tree and file below the commit's root tree. A tree
// already in `ids` was walked for an earlier commit and is not read again, so
// shared folders cost nothing. A tree that cannot be read leaves what its
// commit needs unknown, so the collection must not go on: that is an error.
Status add_tree_objects(const fs::path& object_dir, const Commit& commit,
                        std::unordered_set<std::string>& ids) {
  std::vector<std::string> stack{commit.tree};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (!ids.insert(id).second) continue;
    auto path = get_object_path(object_dir, id);
    auto listed = path ? Tree::parse_object(*path) : tl::unexpected(path.error());
    if (!listed) {
      LOG_ERROR("tree {} of commit {} cannot be read, nothing is collected: {}", id, commit.hash,
                listed.error().debug());
      return fail(ErrorKind::FailedToCollectGarbage);
    }
    for (auto& tree : listed->first)
      if (tree.hash) stack.push_back(std::move(*tree.hash));
    for (auto& blob : listed->second)
      if (blob.hash) ids.insert(std::move(*blob.hash));
  }
  return {};
}

// Nothing may be collected while something that can name a commit is not
// understood: its commits would look unreachable.
DruskError refuse(const std::string& what, const std::string& why) {
  LOG_ERROR("{} cannot be read, nothing is collected: {}", what, why);
  return DruskError(ErrorKind::FailedToCollectGarbage)
      .with_note("(" + what + " cannot be read: " + why + "; nothing was collected)");
}

// The commits whose history is kept: every reference's target and the active
// commit, which may be one no reference reaches (a commit or an edit that
// broke off between moving a reference and DRUSKACTCMT).
Result<std::vector<Reference>> collection_roots(const Drusk& drusk) {
  std::vector<SkippedReference> skipped;
  auto roots = list_references(drusk, &skipped);
  DRUSK_TRY(roots);
  if (!skipped.empty())
    return fail(refuse("the reference file " + skipped.front().path.string(), skipped.front().reason));

  const fs::path active_file = drusk.repo_dir() / "DRUSKACTCMT";
  if (!status_readable(active_file)) return roots;
  auto active = drusk.get_active_commit();
  if (!active) return fail(refuse(active_file.string(), active.error().debug()));
  if (active->empty()) return roots;
  auto object = object_path_checked(drusk.object_dir(), *active);
  if (!object) return fail(refuse(active_file.string(), "it holds no commit id"));
  if (!status_readable(*object)) {
    LOG_WARN("the active commit {} has no object, nothing of it to keep", *active);
    return roots;
  }
  roots->push_back(Reference{"DRUSKACTCMT", *active, ReferenceType::LocalHead});
  return roots;
}

}  // namespace

Status GarbageCollectState::remove_unreachable_objects(const std::vector<fs::path>& unreachable) const {
  auto trashed = trash::move_to_trash(unreachable);
  if (trashed) return {};
  LOG_ERROR("remove unreachable object failed, err: {}", trashed.error());
  return fail(ErrorKind::FailedToCollectGarbage);
}

Status collect_garbage(const Drusk& drusk) {
  log::Span span("garbage_collect");
  const fs::path object_dir = drusk.object_dir();
  GarbageCollectState state;
  state.object_files = list_object_files(object_dir);

  auto roots = collection_roots(drusk);
  DRUSK_TRY(roots);
  auto graph = CommitMap::create(object_dir, std::move(*roots));
  DRUSK_TRY(graph);
  for (const auto& commit : graph->reachable_commits()) {
    state.reachable_ids.insert(commit.hash);
    DRUSK_TRY(add_tree_objects(object_dir, commit, state.reachable_ids));
  }

  std::vector<fs::path> unreachable;
  for (const auto& file : state.object_files) {
    auto id = try_reconstruct_object_hash(object_dir, file);
    if (id && !state.reachable_ids.count(*id)) unreachable.push_back(file);
  }
  LOG_DEBUG("{} of {} object files unreachable", unreachable.size(), state.object_files.size());
  return state.remove_unreachable_objects(unreachable);
}

Status Drusk::garbage_collect() const {
  // No commit can be between writing its objects and its reference while
  // these are held.
  auto locks = take_commit_and_switch_locks(*this);
  DRUSK_TRY(locks);
  return collect_garbage(*this);
}

}  // namespace drusk
