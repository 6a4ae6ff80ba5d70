// Tree (a directory of an object map), the tree object text that lists one
// directory's children, and ObjectMap: the picture of a folder tree keyed by
// path, built from the work directory or from a commit's tree objects
// (Drusk::build_workdir_map, Drusk::build_object_map in drusk_lib/mod.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "drusk_lib/object/blob.h"
#include "drusk_lib/object/diff.h"
#include "error/error.h"

namespace drusk {

struct Tree {
  static constexpr const char* kKind = "tree";

  std::string name;                 // the directory's own name
  std::optional<std::string> hash;  // object id, none while not known

  bool operator==(const Tree&) const = default;

  static Tree from_object(std::string name, std::string id) { return Tree{std::move(name), std::move(id)}; }
  // The metadata of its object file (is_dir true), none without an id or file.
  std::optional<DiffMeta> get_meta(const std::filesystem::path& object_dir) const;

  // The trees and blobs a tree object lists, in the order of its text. Io when
  // the file cannot be read or is not UTF-8; FailedToParseObjectRecord for a
  // malformed line. Lines of other kinds are ignored.
  static Result<std::pair<std::vector<Tree>, std::vector<Blob>>> parse_object(const std::filesystem::path& path);
};

// A child of a directory as it enters a tree text.
struct TreeLine {
  const char* kind;        // "tree" or "blob"
  const std::string* id;   // null when the child has no id (it gets no line)
  const std::string* name;
};

// The tree text of `lines` (trees first, then blobs, each in name order):
// "kind id name" lines. A line feed follows a line while fewer lines than
// `lines.size()` have been written, so the text ends without one only when
// every child has an id.
std::string tree_text(const std::vector<TreeLine>& lines);

struct WorkdirScan;

// Keys are path texts: the work-directory root as the handle holds it, joined
// with the names below it by "/" (object/path_key.h).
struct ObjectMap {
  std::unordered_map<std::string, std::unordered_set<std::string>> children;  // directory -> direct children
  std::unordered_map<std::string, Tree> trees;                                // directory -> Tree
  std::unordered_map<std::string, Blob> blobs;                                // regular file -> Blob

  // The map of a settled work-directory scan (object/workdir_scan.h); its
  // paths, names and ids are moved out.
  static ObjectMap from_scan(WorkdirScan&& scan);

  // Writes the tree object of every directory, deepest first, and records its
  // id. Children are taken as they are on disk now (directory / regular file).
  Status update_trees_hash(const std::filesystem::path& object_dir);

  // Status of every path of either map; this map is the first side.
  StatusMap diff(const ObjectMap& other) const;
  // The same with the metadata of both sides' object files.
  DetailedMap detailed_diff(const ObjectMap& other, const std::filesystem::path& object_dir) const;
};

// One pass of a detailed comparison over trees or over blobs.
void handle_detailed_diff_iteration(const std::filesystem::path& object_dir,
                                    const std::unordered_map<std::string, Tree>& first,
                                    const std::unordered_map<std::string, Tree>& second, DetailedMap& result);
void handle_detailed_diff_iteration(const std::filesystem::path& object_dir,
                                    const std::unordered_map<std::string, Blob>& first,
                                    const std::unordered_map<std::string, Blob>& second, DetailedMap& result);

}  // namespace drusk
