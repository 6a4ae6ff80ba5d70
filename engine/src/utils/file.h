// Small file helpers shared by the whole engine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "error/error.h"

namespace drusk {

// The first line of a file including the line feed that ends it, if any (the
// whole file when it has none, empty text for an empty file). Io when the file
// cannot be read or the line is not valid UTF-8. Callers trim it.
Result<std::string> read_first_line(const std::filesystem::path& path);

// The whole file as bytes, or the system error itself.
tl::expected<std::string, std::error_code> read_file_to_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text; Io when it cannot be read or is not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the whole content of `path` (mode 0666 subject to the umask)
// without ever leaving a partial file under that name, durably: the bytes go
// to a temporary file in the same folder and are flushed to the disk, the file
// is renamed over `path` and the folder is flushed, so once this returns the
// new content survives a power loss.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same replacement for content written in pieces: the pieces go to the
// temporary file as they come, and only commit() puts them under `path`. A
// writer dropped before commit() (or whose commit() failed) removes its
// temporary file and leaves `path` as it was.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter> open(const std::filesystem::path& path);
  Status append(std::string_view bytes);
  Status commit();

  ~AtomicFileWriter();
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

 private:
  AtomicFileWriter(std::filesystem::path path, std::filesystem::path temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  void abandon();

  std::filesystem::path path_;
  std::filesystem::path temp_;  // empty once committed or abandoned
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
Status write_all(int fd, std::string_view bytes);

// Flushes the entries of `folder` (names created, renamed or removed in it)
// to the disk.
Status sync_folder(const std::filesystem::path& folder);

// Puts the bytes and length of the file at `path` on the disk.
Status sync_file_data(const std::filesystem::path& path);

// Flushes everything written to the file system that holds `path` (data and
// names) to the disk: one call for many new files.
Status sync_file_system(const std::filesystem::path& path);

// True for the names write_file_atomic gives its temporary files
// (".<name>.tmp-<pid>-<n>"): a process killed before its rename leaves one
// behind, and it must never be taken for the file it was meant to replace.
bool is_temporary_file_name(std::string_view file_name);

// Creates `path` and every missing ancestor (mode 0777 subject to the umask);
// an existing folder is no error.
Status create_dir_all(const std::filesystem::path& path);

// True when the status of `path` can be read (it exists, whatever its kind;
// symbolic links are followed).
bool status_readable(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

}  // namespace drusk
