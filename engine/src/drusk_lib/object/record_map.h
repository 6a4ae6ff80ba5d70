// The work directory as a commit records it, made from a settled scan
// without copying it: every path is held once (by the scan), a file's id as
// bytes beside its scanned child, a folder's tree id beside the folder. It
// holds what ObjectMap::from_scan would (the same folders, files, members and
// ids, the first of a path named twice), found through sorted lists instead
// of node maps, which for hundreds of thousands of files weigh several times
// the paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drusk_lib/index.h"
#include "drusk_lib/object/workdir_scan.h"
#include "error/error.h"

namespace drusk {

class RecordMap {
 public:
  explicit RecordMap(WorkdirScan&& scan);
  RecordMap(const RecordMap&) = delete;
  RecordMap& operator=(const RecordMap&) = delete;

  const WorkdirScan& scan() const { return scan_; }

  // The key the map holds for `path` (a folder, a file or the root), null
  // when it holds none.
  const std::string* key_of(std::string_view path) const;
  // Whether `path` is a file of the map.
  bool has_file(std::string_view path) const { return file_at(path) != nullptr; }
  // Gives file `path` the id `id` (its text), or none. Nothing when it is not
  // a file of the map.
  void set_file_id(std::string_view path, std::optional<std::string> id);
  void set_file_id(std::string_view path, const HashBytes& id);

  // Writes the tree object of every folder, deepest first, and records its
  // id, as ObjectMap::update_trees_hash does.
  Status write_trees(const std::filesystem::path& object_dir);
  // The id of folder `path`: null when the map has no such folder, else the
  // id (none until written).
  const std::optional<std::string>* tree_id(std::string_view path) const;

  // The folders and files with their ids, for Drusk::prepare_index.
  std::vector<IndexItem> folder_items() const;
  std::vector<IndexItem> file_items() const;

 private:
  struct Folder {
    const std::string* key;
    std::string name;
    std::optional<std::string> id;
    std::vector<size_t> listings;  // scan folders that list its members
  };
  const Folder* folder_at(std::string_view path) const;
  ScannedChild* file_at(std::string_view path) const;

  WorkdirScan scan_;
  std::vector<Folder> folders_;        // sorted by key
  std::vector<ScannedChild*> files_;   // sorted by path
  // Ids that are not 64 lowercase hexadecimal digits (kept from an older
  // tree as they were read) stay text.
  std::unordered_map<const ScannedChild*, std::string> text_ids_;
};

}  // namespace drusk
