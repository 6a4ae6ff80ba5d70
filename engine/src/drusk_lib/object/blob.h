// Blob: a regular file of an object map, with the id of its content when known.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "drusk_lib/object/diff.h"
#include "error/error.h"

namespace drusk {

struct Blob {
  static constexpr const char* kKind = "blob";

  std::string name;                 // the file's own name
  std::optional<std::string> hash;  // object id (64 hex digits), none while not known

  bool operator==(const Blob&) const = default;

  static Blob from_object(std::string name, std::string id) { return Blob{std::move(name), std::move(id)}; }
  // The metadata of its object file (is_dir false), none without an id or file.
  std::optional<DiffMeta> get_meta(const std::filesystem::path& object_dir) const;
  // Copies the object file to `target` (created or overwritten, the object's
  // permission bits); nothing without an id. Parent folders are not created.
  Status write_to_workdir(const std::filesystem::path& object_dir, const std::filesystem::path& target) const;
  // The same without its trace line, for writes made on worker threads (the
  // caller logs the line on its own thread).
  Status copy_to_workdir(const std::filesystem::path& object_dir, const std::filesystem::path& target) const;
};

}  // namespace drusk
