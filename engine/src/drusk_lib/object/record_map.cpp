/*
 * Turns a settled work-directory scan into sorted lists of its recorded folders and files, finds
 * paths in them by binary search, and writes the folders' tree objects from them. The lists point
 * into the scan the map owns, so its folders and children must not be moved or resized after
 * construction. File ids have to be set before write_trees, which puts them into the tree texts.
 * The folder ids it stores are what tree_id and folder_items then give.
 */
#include "drusk_lib/object/record_map.h"

#include <algorithm>

#include <tbb/parallel_sort.h>

#include "drusk_lib/object/tree.h"
#include "drusk_lib/object/tree_writer.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// Sorts `items` by the key `key` gives and keeps the first (in their former
// order) of each key. Their places are sorted in parallel, equal keys by
// place: the order a stable sort gives.
template <class Item, class Key>
void sort_first_of_each(std::vector<Item>& items, Key key) {
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  tbb::parallel_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const std::string_view ka = key(items[a]), kb = key(items[b]);
    return ka != kb ? ka < kb : a < b;
  });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  // Keys b, a, b give the order 1, 0, 2: item 1 is kept, then item 0, and item 2 is dropped
  // because its key equals the last one kept.
  for (size_t i = 0; i < order.size(); ++i)
    if (sorted.empty() || key(items[order[i]]) != key(sorted.back())) sorted.push_back(std::move(items[order[i]]));
  items = std::move(sorted);
}

template <class Item, class Key>
auto find_sorted(const std::vector<Item>& items, std::string_view path, Key key) {
  auto it = std::lower_bound(items.begin(), items.end(), path,
                             [&](const Item& item, std::string_view p) { return key(item) < p; });
  // The search stops at the first key not below `path`, which may be a later one, so the key is
  // checked for equality.
  return it != items.end() && key(*it) == path ? it : items.end();
}

}  // namespace

RecordMap::RecordMap(WorkdirScan&& scan) : scan_(std::move(scan)) {
  // The root goes in first, so it wins over a scanned child with the same path when duplicates are
  // dropped.
  if (scan_.root_name && scan_.root_is_dir) folders_.push_back(Folder{&scan_.root, *scan_.root_name, std::nullopt, {}});
  size_t files = 0;
  for (const ScannedFolder& folder : scan_.folders)
    for (const ScannedChild& child : folder.children)
      files += child.fate == ScannedChild::Fate::Recorded && !child.is_dir;
  files_.reserve(files);
  for (ScannedFolder& folder : scan_.folders) {
    for (ScannedChild& child : folder.children) {
      if (child.fate != ScannedChild::Fate::Recorded) continue;
      if (child.is_dir)
        folders_.push_back(Folder{&child.path, std::string(child.name()), std::nullopt, {}});
      else
        files_.push_back(&child);
    }
  }
  // Both lists must be sorted before the loop below: it finds folders by binary search, and
  // listings given to a duplicate would be dropped with it.
  sort_first_of_each(folders_, [](const Folder& f) -> std::string_view { return *f.key; });
  sort_first_of_each(files_, [](const ScannedChild* c) -> std::string_view { return c->path; });
  // A folder's members are the recorded children of every listing of it.
  for (size_t f = 0; f < scan_.folders.size(); ++f) {
    const ScannedFolder& listing = scan_.folders[f];
    const bool recorded = std::any_of(listing.children.begin(), listing.children.end(),
                                      [](const ScannedChild& c) { return c.fate == ScannedChild::Fate::Recorded; });
    if (!recorded) continue;
    auto it = find_sorted(folders_, listing.dir, [](const Folder& x) -> std::string_view { return *x.key; });
    // The search gives a read-only iterator, so its position is used to reach the folder that is
    // changed.
    if (it != folders_.end()) folders_[static_cast<size_t>(it - folders_.begin())].listings.push_back(f);
  }
}

const RecordMap::Folder* RecordMap::folder_at(std::string_view path) const {
  auto it = find_sorted(folders_, path, [](const Folder& f) -> std::string_view { return *f.key; });
  return it == folders_.end() ? nullptr : &*it;
}

ScannedChild* RecordMap::file_at(std::string_view path) const {
  auto it = find_sorted(files_, path, [](const ScannedChild* c) -> std::string_view { return c->path; });
  return it == files_.end() ? nullptr : *it;
}

const std::string* RecordMap::key_of(std::string_view path) const {
  if (const ScannedChild* file = file_at(path)) return &file->path;
  if (const Folder* folder = folder_at(path)) return folder->key;
  // Reached for a root that has a name but is no directory, as it is then not among the folders.
  if (scan_.root_name && path == scan_.root) return &scan_.root;
  return nullptr;
}

void RecordMap::set_file_id(std::string_view path, const HashBytes& id) {
  ScannedChild* file = file_at(path);
  if (!file) return;
  file->id = id;
  // A file has its id as bytes or as text, not both; a text left here would win over the new bytes
  // in write_trees.
  text_ids_.erase(file);
}

void RecordMap::set_file_id(std::string_view path, std::optional<std::string> id) {
  ScannedChild* file = file_at(path);
  if (!file) return;
  text_ids_.erase(file);
  file->id.reset();
  if (!id) return;
  // Bytes are kept only if they write back as the very same text. An id with capital letters fails
  // this and stays text, so the tree line repeats it unchanged.
  if (auto bytes = convert_hash_string_to_bytes(*id); bytes && to_hex(*bytes) == *id)
    file->id = *bytes;
  else
    text_ids_.emplace(file, std::move(*id));
}

const std::optional<std::string>* RecordMap::tree_id(std::string_view path) const {
  const Folder* folder = folder_at(path);
  return folder ? &folder->id : nullptr;
}

Status RecordMap::write_trees(const fs::path& object_dir) {
  std::vector<const std::string*> dirs;
  dirs.reserve(folders_.size());
  for (const Folder& folder : folders_) dirs.push_back(folder.key);
  auto write_tree = [&](size_t d) -> Result<std::string> {
    const Folder& folder = folders_[d];
    std::vector<const std::string*> members;
    for (size_t f : folder.listings)
      for (const ScannedChild& child : scan_.folders[f].children)
        if (child.fate == ScannedChild::Fate::Recorded) members.push_back(&child.path);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return *a < *b; });
    // Several listings of one folder may name the same child, which must get one line only.
    members.erase(std::unique(members.begin(), members.end(), [](auto* a, auto* b) { return *a == *b; }),
                  members.end());
    // What each child is on disk now decides which group it joins.
    const std::vector<DiskType> types = disk_types(*folder.key, members);
    // The texts the lines point to stay in place: room for every member.
    std::vector<std::string> texts;
    // A file adds at most two texts, its id and its name, so 3 members need room for 6. Growing
    // would move the strings and leave the lines' pointers dangling.
    texts.reserve(2 * members.size());
    std::vector<TreeLine> lines;
    for (size_t i = 0; i < members.size(); ++i) {
      if (types[i] != DiskType::Dir) continue;
      // A member recorded as a file but a directory on disk now has no folder here and gets no
      // line; the loop below skips the reverse case likewise.
      const Folder* sub = folder_at(*members[i]);
      if (!sub) continue;
      // A child without an id is still passed on, since tree_text counts it: of two lines with one
      // id missing, the text ends in a line feed, which changes the tree's id.
      lines.push_back(TreeLine{Tree::kKind, sub->id ? &*sub->id : nullptr, &sub->name});
    }
    for (size_t i = 0; i < members.size(); ++i) {
      if (types[i] != DiskType::File) continue;
      const ScannedChild* file = file_at(*members[i]);
      if (!file) continue;
      const std::string* id = nullptr;
      if (auto text = text_ids_.find(file); text != text_ids_.end()) {
        id = &text->second;
      } else if (file->id) {
        id = &texts.emplace_back(to_hex(*file->id));
      }
      const std::string* name = &texts.emplace_back(file->name());
      lines.push_back(TreeLine{Blob::kKind, id, name});
    }
    auto stored = hash_bytes_object(tree_text(lines), ObjectKind::Tree, true, object_dir);
    if (!stored) return fail(stored.error());
    return std::move(stored->second);
  };
  // A parent's text holds its subfolders' ids, so each id is stored in its folder before the
  // parent is written; `d` is the same place in `dirs` and `folders_`.
  return write_deepest_first(dirs, write_tree, [&](size_t d, std::string&& id) { folders_[d].id = std::move(id); });
}

std::vector<IndexItem> RecordMap::folder_items() const {
  std::vector<IndexItem> items;
  items.reserve(folders_.size());
  for (const Folder& folder : folders_) items.push_back(IndexItem{folder.key, nullptr, folder.id ? &*folder.id : nullptr});
  return items;
}

std::vector<IndexItem> RecordMap::file_items() const {
  std::vector<IndexItem> items;
  items.reserve(files_.size());
  for (const ScannedChild* file : files_) {
    auto text = text_ids_.find(file);
    // At most one of the two ids is set, and neither for a file without an id. The pointers lead
    // into this map, which must outlive their use.
    items.push_back(IndexItem{&file->path, file->id ? &*file->id : nullptr,
                              text != text_ids_.end() ? &text->second : nullptr});
  }
  return items;
}

}  // namespace drusk
