// The records of a comparison of two object maps: the status of one path
// (DiffStatus) and the facts about the object file of one side (DiffMeta),
// with their JSON forms, and the two result maps. The comparisons themselves
// are ObjectMap::diff and ObjectMap::detailed_diff (object/tree.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "drusk_lib/commit/time.h"
#include "drusk_lib/object/file_times.h"

namespace drusk {

enum class DiffStatus {
  Added,      // only on the first side
  Deleted,    // only on the second side
  Modified,   // on both sides, ids differ or only one side has an id
  Unchanged,  // on both sides with equal ids or both without; also every ignored path
};

// "Added", "Deleted", "Modified", "Unchanged".
const char* diff_status_name(DiffStatus status);
// The status of a name; none for any other text.
std::optional<DiffStatus> diff_status_from_name(std::string_view name);

void to_json(nlohmann::json& json, DiffStatus status);

struct DiffMeta {
  std::string object_path;  // the object file
  bool is_dir = false;      // true for a tree, false for a blob
  std::uint64_t size = 0;   // the object file's length
  DateTime mtime;           // the object file's modification time (UTC)

  bool operator==(const DiffMeta&) const = default;
};

// {"is_dir", "mtime" (RFC 3339), "object_path", "size"}. Throws
// nlohmann::json::type_error when dumped if object_path is not UTF-8.
void to_json(nlohmann::json& json, const DiffMeta& meta);

// The metadata of the object file of `id` in `object_dir`; none without an id
// or when the file's status or time cannot be read.
std::optional<DiffMeta> object_meta(const std::filesystem::path& object_dir, const std::optional<std::string>& id,
                                    bool is_dir);

// One path of a detailed comparison: its status and the two sides' metadata.
struct DiffDetail {
  DiffStatus status = DiffStatus::Unchanged;
  std::optional<DiffMeta> first;
  std::optional<DiffMeta> second;

  bool operator==(const DiffDetail&) const = default;
};

// [status, first meta or null, second meta or null].
void to_json(nlohmann::json& json, const DiffDetail& detail);

// Path (an object-map key) -> status.
using StatusMap = std::unordered_map<std::string, DiffStatus>;
// The same as a list in path order (a comparison's result before it is made
// a map; each path once).
using StatusList = std::vector<std::pair<std::string, DiffStatus>>;
StatusMap to_status_map(StatusList&& list);

struct ObjectMap;
struct IndexItem;
// What the comparison of a map with the scan also gives for the index a
// switch to that map writes: its folders and files as index items in key
// order, and the time the scan read of each file it found unchanged (the same
// id on both sides), by the map's key.
struct TargetIndexItems {
  std::vector<IndexItem> dirs, files;
  FileTimes unchanged_times;
};
// first.diff(map of a settled scan) from the scan's side (ScanSide), without
// making that map; with `items`, those of `first` too. The statuses are
// copies, so the scan may go once it returns.
struct ScanSide;
StatusMap diff_with_scan(const ObjectMap& first, const ScanSide& scan, TargetIndexItems* items = nullptr);
// Path -> status with both sides' metadata.
using DetailedMap = std::unordered_map<std::string, DiffDetail>;

// Whether a commit is needed for a status map, and the entries worth listing
// as changes. The disk tests look at the folder as it is now.
std::pair<bool, StatusMap> check_if_need_commit(const StatusMap& status);
std::pair<bool, StatusMap> check_if_need_commit(const StatusList& status);

// Debug form of a status map for log lines: {"path": Status, ...}.
std::string debug_text(const StatusMap& status);
std::string debug_text(const StatusList& status);

}  // namespace drusk
