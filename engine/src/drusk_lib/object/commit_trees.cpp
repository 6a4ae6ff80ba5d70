#include "drusk_lib/object/commit_trees.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

#include <tbb/blocked_range.h>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"
#include "utils/parallel.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// How each form of listing is read from its object file and looked at.
Result<FullListing> parse_listing(const fs::path& path, const FullListing*) { return Tree::parse_object(path); }
Result<TreeListing> parse_listing(const fs::path& path, const TreeListing*) { return TreeListing::parse_object(path); }
const std::vector<Tree>& listed_trees(const FullListing& listed) { return listed.first; }
const std::vector<Tree>& listed_trees(const TreeListing& listed) { return listed.trees; }
size_t listed_blobs(const FullListing& listed) { return listed.second.size(); }
size_t listed_blobs(const TreeListing& listed) { return listed.blob_count(); }
std::string_view listed_blob_name(const FullListing& listed, size_t i) { return listed.second[i].name; }
std::string_view listed_blob_name(const TreeListing& listed, size_t i) { return listed.blob_name(i); }

// Reads the tree objects reachable from `root_id` level by level, each level
// in parallel, keyed by id (an unreadable or malformed one keeps its error).
template <class Listed>
typename BasicCommitTrees<Listed>::Listings read_trees(const fs::path& objects, const std::string& root_id) {
  using Listing = typename BasicCommitTrees<Listed>::Listing;
  typename BasicCommitTrees<Listed>::Listings read;
  std::vector<std::string> level{root_id};
  while (!level.empty()) {
    std::vector<std::optional<Listing>> results(level.size());
    parallel_for_ranges(
        level.size(), 8,
        [&](const tbb::blocked_range<size_t>& r) {
          for (size_t i = r.begin(); i < r.end(); ++i) {
            auto object_file = get_object_path(objects, level[i]);
            results[i] = object_file ? parse_listing(*object_file, static_cast<const Listed*>(nullptr))
                                     : Listing(tl::unexpected(object_file.error()));
          }
        },
        8);
    std::vector<std::string> next;
    for (size_t i = 0; i < level.size(); ++i) {
      auto [it, inserted] = read.emplace(std::move(level[i]), std::move(*results[i]));
      if (!inserted || !it->second) continue;
      for (const Tree& child : listed_trees(*it->second)) {
        const std::string id = child.hash.value_or(std::string());
        if (!read.count(id)) next.push_back(id);
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    level = std::move(next);
  }
  return read;
}

// The first line of a small file, none when it cannot be read.
std::optional<std::string> first_line_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<size_t>(got));
  return std::string(text.substr(0, text.find('\n')));
}

// The root tree the active commit names, as far as a quick look at its
// files can tell: read() checks it against the commit it reads.
std::optional<std::string> guess_active_tree(const Drusk& drusk) {
  auto active = first_line_of((drusk.repo_dir() / "DRUSKACTCMT").string());
  if (!active) return std::nullopt;
  while (!active->empty() && std::isspace(static_cast<unsigned char>(active->back()))) active->pop_back();
  return guess_commit_tree(drusk, *active);
}

// The name an entry gets: its last component, which must exist and be UTF-8.
Result<std::string> entry_name(std::string_view path) {
  auto name = last_component(path);
  if (!name || !is_valid_utf8(*name)) return fail(ErrorKind::InvalidTreePath, debug_quoted(lossy_utf8(path)));
  return std::string(*name);
}

}  // namespace

std::optional<std::string> guess_commit_tree(const Drusk& drusk, std::string_view commit_id) {
  auto commit_file = object_path_text(drusk.object_dir(), commit_id);
  if (!commit_file) return std::nullopt;
  auto line = first_line_of(*commit_file);
  constexpr std::string_view kTree = "tree ";
  if (!line || line->substr(0, kTree.size()) != kTree) return std::nullopt;
  std::string id = line->substr(kTree.size());
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  return id;
}

template <class Listed>
BasicCommitTrees<Listed> BasicCommitTrees<Listed>::of_root(const Drusk& drusk, std::string root_id) {
  BasicCommitTrees trees;
  trees.root_path_ = drusk.workdir.native();
  trees.listings_ = read_trees<Listed>(drusk.object_dir(), root_id);
  trees.root_id_ = std::move(root_id);
  return trees;
}

template <class Listed>
bool BasicCommitTrees<Listed>::all_read() const {
  return std::all_of(listings_.begin(), listings_.end(), [](const auto& item) { return item.second.has_value(); });
}

template <class Listed>
size_t BasicCommitTrees<Listed>::blob_lines() const {
  size_t count = 0;
  for (const auto& [id, listing] : listings_)
    if (listing) count += listed_blobs(*listing);
  return count;
}

template <class Listed>
Result<std::vector<typename BasicCommitTrees<Listed>::Folder>> BasicCommitTrees<Listed>::folders() const {
  struct Frame {
    size_t place;     // in `entered`
    size_t next = 0;  // the next listed tree to descend into
  };
  std::vector<Folder> entered;  // every folder, in the order it is entered
  std::vector<size_t> finished;  // places in `entered`, in the order reading ends
  std::vector<Frame> stack;
  std::unordered_set<std::string> chain;  // ids of the trees being read, to refuse a tree that lists itself

  // Depth first, in the order of the texts, so the first error met is the one a
  // plain recursive reading would meet.
  auto enter = [&](std::string path, const std::string& id, size_t parent) -> Status {
    if (!chain.insert(id).second) return fail(ErrorKind::FailedToParseObjectRecord);
    const Listing& listing = listings_.at(id);
    if (!listing) {
      // An id with no object path fails before the name is looked at.
      if (listing.error().kind() == ErrorKind::InvalidHashString) return fail(listing.error());
    }
    auto name = entry_name(path);
    if (!name) return fail(name.error());
    if (!listing) return fail(listing.error());
    stack.push_back(Frame{entered.size()});
    entered.push_back(Folder{std::move(path), Tree::from_object(std::move(*name), id), &*listing, parent});
    return {};
  };

  // The repository's own folder is never written from a tree, whatever a
  // (crafted) root tree lists.
  auto refuse_repository_folder = [&](std::string_view name) -> Status {
    if (stack.size() == 1 && name == ".drusk")
      return fail(ErrorKind::InvalidTreePath, join_key(entered[stack.back().place].path, name));
    return {};
  };
  DRUSK_TRY(enter(root_path_, root_id_, Folder::kNoParent));
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Folder& folder = entered[top.place];
    if (top.next < listed_trees(*folder.listed).size()) {
      const Tree& child = listed_trees(*folder.listed)[top.next++];
      DRUSK_TRY(refuse_repository_folder(child.name));
      const size_t place = top.place;
      DRUSK_TRY(enter(join_key(folder.path, child.name), child.hash.value_or(std::string()), place));
      continue;
    }
    for (size_t b = 0; b < listed_blobs(*folder.listed); ++b)
      DRUSK_TRY(refuse_repository_folder(listed_blob_name(*folder.listed, b)));
    chain.erase(*folder.tree.hash);
    finished.push_back(top.place);
    stack.pop_back();
  }
  // Listed in the order reading ends; parents renumbered to match.
  std::vector<size_t> renumbered(entered.size());
  for (size_t i = 0; i < finished.size(); ++i) renumbered[finished[i]] = i;
  std::vector<Folder> out;
  out.reserve(entered.size());
  for (size_t place : finished) {
    Folder& folder = entered[place];
    if (folder.parent != Folder::kNoParent) folder.parent = renumbered[folder.parent];
    out.push_back(std::move(folder));
  }
  return out;
}

template class BasicCommitTrees<FullListing>;
template class BasicCommitTrees<TreeListing>;

// Fewer entries than this are worked out on the calling thread.
constexpr size_t kFewEntries = 4096;

namespace {

size_t blob_count(const std::vector<CommitTrees::Folder>& folders) {
  size_t count = 0;
  for (const CommitTrees::Folder& folder : folders) count += folder.listed->second.size();
  return count;
}

}  // namespace

std::vector<std::vector<std::string>> blob_paths(const std::vector<CommitTrees::Folder>& folders) {
  std::vector<std::vector<std::string>> paths(folders.size());
  parallel_for_each_index(
      folders.size(),
      [&](size_t f) {
        const CommitTrees::Folder& folder = folders[f];
        paths[f].reserve(folder.listed->second.size());
        for (const Blob& blob : folder.listed->second) paths[f].push_back(join_key(folder.path, blob.name));
      },
      in_place_when(blob_count(folders) < kFewEntries));
  return paths;
}

CommitViews::CommitViews(std::vector<CompactCommitTrees::Folder> folders)
    : folders_(std::move(folders)), blob_paths_(folders_.size()) {
  // In the order a map would be assigned: each folder's blobs, then the folder.
  std::vector<size_t> start(folders_.size() + 1, 0);
  for (size_t f = 0; f < folders_.size(); ++f) start[f + 1] = start[f] + folders_[f].listed->blob_count() + 1;
  views_.resize(start.back());
  // Every key lies below the root (the folder without a parent): only what
  // follows the root is held, which for a root of some length is a good part
  // of every blob's key.
  std::string_view root;
  for (const CompactCommitTrees::Folder& folder : folders_)
    if (folder.parent == CompactCommitTrees::Folder::kNoParent) root = folder.path;
  const size_t prefix = root_prefix_size(root);
  parallel_for_each_index(
      folders_.size(),
      [&](size_t f) {
        const CompactCommitTrees::Folder& folder = folders_[f];
        const TreeListing& listed = *folder.listed;
        const size_t blobs = listed.blob_count();
        const std::string_view dir = key_below_root(folder.path, prefix);
        // The keys are written first, then viewed: the text does not move any
        // more. Each is join_key(dir, name), written in place.
        std::string& keys = blob_paths_[f];
        keys.reserve(blobs * (dir.size() + 1) + listed.names.size());
        std::vector<size_t> ends(blobs);
        for (size_t b = 0; b < blobs; ++b) {
          keys.append(dir);
          if (!dir.empty() && dir.back() != '/') keys.push_back('/');
          keys.append(listed.blob_name(b));
          ends[b] = keys.size();
        }
        size_t at = start[f];
        for (size_t b = 0; b < blobs; ++b) {
          const size_t from = b == 0 ? 0 : ends[b - 1];
          const TreeListing::BlobLine& line = listed.blobs[b];
          const std::string_view key = std::string_view(keys).substr(from, ends[b] - from);
          views_[at++] = line.id ? PathView{key, nullptr, false, 0, &line.id}
                                 : PathView{key, &listed.text_ids[line.text_id], false};
        }
        views_[at] = PathView{dir, &folder.tree.hash, true};
      },
      in_place_when(views_.size() < kFewEntries));
  sort_views(views_);
}

Result<CommitSide> CommitSide::of_root(const Drusk& drusk, std::string root_id) {
  auto trees = CompactCommitTrees::of_root(drusk, std::move(root_id));
  auto folders = trees.folders();
  if (!folders) return fail(folders.error());
  CommitViews views(std::move(*folders));
  return CommitSide(std::move(trees), std::move(views));
}

Result<CommitSide> CommitSide::read(const Drusk& drusk, const std::string& commit_id, CommitSideAhead* ahead) {
  auto commit = drusk.get_commit(commit_id);
  if (!commit) return fail(commit.error());
  if (ahead)
    if (auto side = ahead->take(commit->tree)) return std::move(*side);
  return of_root(drusk, commit->tree);
}

CommitSideAhead::CommitSideAhead(const Drusk& drusk)
    : maker_([this, &drusk] {
        auto root = guess_active_tree(drusk);
        if (!root) return;
        auto trees = CompactCommitTrees::of_root(drusk, *root);
        // A tree that could not be read is read again: what failed a moment
        // ago (an object being written) may be there now.
        if (!trees.all_read()) return;
        auto folders = trees.folders();
        if (!folders) return;
        CommitViews views(std::move(*folders));
        side_.emplace(CommitSide(std::move(trees), std::move(views)));
        root_id_ = std::move(*root);
      }) {}

std::optional<CommitSide> CommitSideAhead::take(const std::string& root_id) {
  if (maker_.joinable()) maker_.join();
  if (!side_ || root_id_ != root_id) return std::nullopt;
  std::optional<CommitSide> side = std::move(side_);
  side_.reset();
  return side;
}

}  // namespace drusk
