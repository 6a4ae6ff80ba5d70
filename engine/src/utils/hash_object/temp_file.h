// A new object being written in the object directory before it has a name,
// so an object's name only ever holds a whole file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace drusk {

// Names of temporary object files: the prefix, then "<pid>-<counter>". Those
// of large objects are in the object directory itself (where no object lives,
// so garbage collection leaves them), and only when the file system cannot
// create unnamed files; those of small objects are beside the object.
inline constexpr std::string_view kObjectTempPrefix = ".incoming-";

class TempFile {
 public:
  // A new, empty file (mode 0666 subject to the umask) in `dir`, unnamed where
  // the file system allows it (nothing is left behind if the process ends),
  // else under a name no other writer uses. Creates `dir` when it is missing.
  static Result<TempFile> create_in(const std::filesystem::path& dir);
  // The same, always named (kObjectTempPrefix) and never creating `dir`:
  // cheaper for small files, which are named in the same folder.
  static Result<TempFile> create_named_in(const std::filesystem::path& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();  // removes the file unless it was published

  int fd() const { return fd_; }

  // Gives the file the name `final_path` unless something is there already,
  // in which case the file is dropped and the existing one kept. With
  // `replace`, an existing file is replaced instead. Io on failure (the
  // temporary file is removed).
  Status publish(const std::filesystem::path& final_path, bool replace);

  // Gives the file the name `final_path` unless something is there already:
  // true once named, false (the file kept as it is, still open) when the name
  // is taken. Io on any other failure (the temporary file is removed).
  Result<bool> publish_if_free(const std::filesystem::path& final_path);

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void discard() noexcept;
  Status link_unnamed(const std::filesystem::path& final_path);

  std::filesystem::path path_;  // empty for an unnamed file
  int fd_ = -1;
};

// Removes the temporary object files (named ones, see kObjectTempPrefix) that
// writers which are no longer running left in `object_dir`. For callers that
// hold the lock under which objects are written. Failures are ignored.
void remove_stale_object_temps(const std::filesystem::path& object_dir);

}  // namespace drusk
