// Export of a commit as a ZIP archive: one stored entry per file, streamed
// straight from the object store.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"

namespace drusk {

class Drusk;
struct ObjectMap;

// Called after each file with (files done / files in total x 100, the file's
// full path).
using ExportProgress = std::function<void(float progress, const std::string& file_path)>;

// One file of the commit: its work-directory path (an object-map key) and its
// object id, when it has one (a file without id gets no entry).
struct ExportFile {
  std::filesystem::path path;
  std::optional<std::string> id;
};

// The entry name of `path`: relative to `workdir`, components joined by "/",
// invalid UTF-8 replaced. InvalidTreePath for a name that would leave the
// archive's folder when unpacked (an absolute path or a ".." component).
Result<std::string> zip_entry_name(const std::filesystem::path& path, const std::filesystem::path& workdir);

// Writes the archive at `archive_path` (created or truncated): for each file in
// order, prints "blob_path: " + path, checks `cancel` (Cancelled when set),
// stores the entry, then reports progress. The archive is completed with its
// central directory on every way out, so a cancel or an error leaves a valid
// archive of the entries written so far.
Status write_zip(const std::vector<ExportFile>& files, const std::filesystem::path& workdir,
                 const std::filesystem::path& object_dir, const std::filesystem::path& archive_path,
                 const ExportProgress* progress, const std::atomic<bool>& cancel);

// The files of `map` (sorted by path, so archives come out the same each time)
// written with write_zip.
Status export_to_zip(const ObjectMap& map, const Drusk& drusk, const std::filesystem::path& object_dir,
                     const std::filesystem::path& archive_path, const ExportProgress* progress,
                     const std::atomic<bool>& cancel);

}  // namespace drusk
