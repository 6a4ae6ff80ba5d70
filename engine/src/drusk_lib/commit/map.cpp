/*
 * Turns the references into a commit graph by reading their targets as seeds and walking from
 * those through the parents. CommitMap::create stores what it reads in commits and records
 * child-to-parent edges in parent_ids; the query methods then work on these tables without
 * touching the disk. CommitMap::find makes the same walk for one commit and keeps no graph. The
 * Drusk methods at the end read the references anew on each call and pass them to one of the two.
 */
#include "drusk_lib/commit/map.h"

#include <algorithm>
#include <unordered_set>

#include "drusk_lib/mod.h"

namespace drusk {

namespace {

Result<Commit> read_commit(const std::filesystem::path& object_dir, const std::string& id) {
  auto raw = RawCommit::create(object_dir, id);
  if (!raw) return fail(raw.error());
  return raw->parse_commit();
}

// A commit whose parents are being walked: the next one to visit is parents[next].
struct Frame {
  const Commit* commit;
  size_t next = 0;
};

// The distinct targets, read in the order of the set: the seeds of the walk.
Result<std::vector<Commit>> read_seeds(const std::filesystem::path& object_dir, std::vector<Reference>& references) {
  std::unordered_set<std::string> targets;
  // Several references may name one commit; the set leaves one seed for it. The strings are moved
  // out, so the targets in references must not be used after this.
  for (Reference& reference : references) targets.insert(std::move(reference.target));
  std::vector<Commit> seeds;
  seeds.reserve(targets.size());
  for (const std::string& target : targets) {
    auto seed = read_commit(object_dir, target);
    if (!seed) return fail(seed.error());
    seeds.push_back(std::move(*seed));
  }
  return seeds;
}

}  // namespace

Result<CommitMap> CommitMap::create(const std::filesystem::path& object_dir, std::vector<Reference> references) {
  CommitMap map;
  auto seeds = read_seeds(object_dir, references);
  if (!seeds) return fail(seeds.error());
  map.seeds = std::move(*seeds);

  // Depth first over parents with an explicit stack: a long history must not
  // exhaust the call stack. Nodes of `commits` never move, so frames may
  // point into it.
  std::vector<Frame> stack;
  for (const Commit& seed : map.seeds) {
    // A seed that an earlier seed's walk already reached is skipped, since its ancestors are in
    // the map too. The key equals the commit's hash, because parsing sets hash to the id that was
    // asked for.
    auto [it, inserted] = map.commits.try_emplace(seed.hash, seed);
    if (!inserted) continue;
    stack.push_back({&it->second});
    while (!stack.empty()) {
      // This reference dies when the push_back below grows the stack, so next is advanced before
      // the push and frame is not touched after it.
      Frame& frame = stack.back();
      if (frame.next == frame.commit->parents.size()) {
        stack.pop_back();
        continue;
      }
      // The id lives in a commit held by the map, not in the frame, so it stays valid while the
      // stack changes.
      const std::string& parent_id = frame.commit->parents[frame.next++];
      map.parent_ids[frame.commit->hash].insert(parent_id);
      auto parent = read_commit(object_dir, parent_id);
      if (!parent) return fail(parent.error());
      // With two children of one parent, the second try_emplace finds the key, inserts nothing and
      // pushes no frame, so the parent's own ancestors are walked once.
      auto [pit, parent_new] = map.commits.try_emplace(parent_id, std::move(*parent));
      if (parent_new) stack.push_back({&pit->second});
    }
  }
  return map;
}

Result<Commit> CommitMap::find(const std::filesystem::path& object_dir, std::vector<Reference> references,
                               const std::string& id) {
  auto seeds = read_seeds(object_dir, references);
  if (!seeds) return fail(seeds.error());
  // All seeds are read by now, so a broken reference target fails the search even when another
  // seed is the commit sought.
  for (const Commit& seed : *seeds)
    if (seed.hash == id) return seed;

  // The walk of create(), keeping only what it needs to go on: each commit's
  // parents and the ids already met.
  struct Walk {
    std::vector<std::string> parents;
    size_t next = 0;
  };
  std::unordered_set<std::string> met;
  std::vector<Walk> stack;
  for (const Commit& seed : *seeds) {
    if (!met.insert(seed.hash).second) continue;
    stack.push_back({seed.parents});
    while (!stack.empty()) {
      Walk& top = stack.back();
      if (top.next == top.parents.size()) {
        stack.pop_back();
        continue;
      }
      const std::string parent_id = top.parents[top.next++];
      if (met.count(parent_id)) continue;
      auto parent = read_commit(object_dir, parent_id);
      if (!parent) return fail(parent.error());
      if (parent->hash == id) return std::move(*parent);
      met.insert(parent_id);
      // Only the parent ids are kept; the rest of the commit is dropped here. The push may move
      // the stack's elements, so top must not be used after it.
      stack.push_back({std::move(parent->parents)});
    }
  }
  return fail(ErrorKind::CommitNotFound, id);
}

Result<Commit> CommitMap::get_commit(const std::string& id) const {
  auto it = commits.find(id);
  if (it == commits.end()) return fail(ErrorKind::CommitNotFound, id);
  return it->second;
}

Result<std::vector<Commit>> CommitMap::get_parents(const std::string& id) const {
  std::vector<Commit> parents;
  auto entry = parent_ids.find(id);
  if (entry == parent_ids.end()) return parents;
  // The ids come from a set, so the result does not follow the order in the commit's own parents
  // list; use Commit::parents where the first parent matters.
  for (const std::string& parent_id : entry->second) {
    auto parent = get_commit(parent_id);
    if (!parent) return fail(parent.error());
    parents.push_back(std::move(*parent));
  }
  return parents;
}

Result<std::vector<Commit>> CommitMap::get_children(const std::string& id) const {
  std::vector<Commit> children;
  // Edges are stored from child to parent, so finding children scans every entry. For many
  // lookups, children_index inverts the table once.
  for (const auto& [child_id, parents] : parent_ids) {
    if (!parents.count(id)) continue;
    auto child = get_commit(child_id);
    if (!child) return fail(child.error());
    children.push_back(std::move(*child));
  }
  return children;
}

std::unordered_map<std::string, std::vector<std::string>> CommitMap::children_index() const {
  std::unordered_map<std::string, std::vector<std::string>> index;
  for (const auto& [child_id, parents] : parent_ids)
    for (const std::string& parent : parents) index[parent].push_back(child_id);
  return index;
}

std::vector<Commit> CommitMap::reachable_commits() const {
  std::unordered_set<std::string> visited;
  std::vector<Commit> result;
  std::vector<Commit> stack(seeds.begin(), seeds.end());
  while (!stack.empty()) {
    Commit commit = std::move(stack.back());
    stack.pop_back();
    // Commits are marked when popped, not when pushed, so one that two children share can be on
    // the stack twice; the second copy is dropped here.
    if (!visited.insert(commit.hash).second) continue;
    // The lookup needs commit.hash, so it must come before commit is moved into the result.
    auto parents = get_parents(commit.hash);
    result.push_back(std::move(commit));
    if (!parents) continue;
    for (Commit& parent : *parents) {
      if (!visited.count(parent.hash)) stack.push_back(std::move(parent));
    }
  }
  // Stability keeps the walk order for equal times: commits with times 5, 9, 5 come out as 9 and
  // then the two fives as they were met.
  std::stable_sort(result.begin(), result.end(),
                   [](const Commit& a, const Commit& b) { return a.time > b.time; });
  return result;
}

Result<CommitMap> Drusk::commit_map() const {
  auto references = refs();
  if (!references) return fail(references.error());
  return CommitMap::create(object_dir(), std::move(*references));
}

Result<std::vector<Commit>> Drusk::reachable_commits() const {
  auto map = commit_map();
  if (!map) return fail(map.error());
  return map->reachable_commits();
}

Result<Commit> Drusk::get_commit(const std::string& commit_id) const {
  log::Span span("get_commit", {{"commit_id", commit_id}});
  auto references = refs();
  if (!references) return fail(references.error());
  // The lookup goes through the references, so a stored commit that none of them reaches gives
  // CommitNotFound.
  return CommitMap::find(object_dir(), std::move(*references), commit_id);
}

}  // namespace drusk
