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

}  // namespace

Result<CommitMap> CommitMap::create(const std::filesystem::path& object_dir, std::vector<Reference> references) {
  std::unordered_set<std::string> targets;
  for (Reference& reference : references) targets.insert(std::move(reference.target));

  CommitMap map;
  for (const std::string& target : targets) {
    auto seed = read_commit(object_dir, target);
    if (!seed) return fail(seed.error());
    map.seeds.push_back(std::move(*seed));
  }

  // Depth first over parents with an explicit stack: a long history must not
  // exhaust the call stack. Nodes of `commits` never move, so frames may
  // point into it.
  std::vector<Frame> stack;
  for (const Commit& seed : map.seeds) {
    auto [it, inserted] = map.commits.try_emplace(seed.hash, seed);
    if (!inserted) continue;
    stack.push_back({&it->second});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.commit->parents.size()) {
        stack.pop_back();
        continue;
      }
      const std::string& parent_id = frame.commit->parents[frame.next++];
      map.parent_ids[frame.commit->hash].insert(parent_id);
      auto parent = read_commit(object_dir, parent_id);
      if (!parent) return fail(parent.error());
      auto [pit, parent_new] = map.commits.try_emplace(parent_id, std::move(*parent));
      if (parent_new) stack.push_back({&pit->second});
    }
  }
  return map;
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
  for (const std::string& parent_id : entry->second) {
    auto parent = get_commit(parent_id);
    if (!parent) return fail(parent.error());
    parents.push_back(std::move(*parent));
  }
  return parents;
}

Result<std::vector<Commit>> CommitMap::get_children(const std::string& id) const {
  std::vector<Commit> children;
  for (const auto& [child_id, parents] : parent_ids) {
    if (!parents.count(id)) continue;
    auto child = get_commit(child_id);
    if (!child) return fail(child.error());
    children.push_back(std::move(*child));
  }
  return children;
}

std::vector<Commit> CommitMap::reachable_commits() const {
  std::unordered_set<std::string> visited;
  std::vector<Commit> result;
  std::vector<Commit> stack(seeds.begin(), seeds.end());
  while (!stack.empty()) {
    Commit commit = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(commit.hash).second) continue;
    auto parents = get_parents(commit.hash);
    result.push_back(std::move(commit));
    if (!parents) continue;
    for (Commit& parent : *parents) {
      if (!visited.count(parent.hash)) stack.push_back(std::move(parent));
    }
  }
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
  auto map = commit_map();
  if (!map) return fail(map.error());
  return map->get_commit(commit_id);
}

}  // namespace drusk
