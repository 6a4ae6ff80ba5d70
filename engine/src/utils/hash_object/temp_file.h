// A file being written under a temporary name beside its final name, so the
// final name only ever holds a whole file.
#pragma once

#include <filesystem>

#include "error/error.h"

namespace drusk {

class TempFile {
 public:
  // Creates a new, empty file (mode 0666 subject to the umask) in the folder
  // of `final_path` under a name no other writer uses.
  static Result<TempFile> create_beside(const std::filesystem::path& final_path);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();  // removes the file unless it was committed

  int fd() const { return fd_; }

  // Closes the file and moves it to `final_path` unless something is there
  // already; in that case the temporary file is removed and the existing one
  // kept. Io on failure (the temporary file is removed).
  Status commit_no_replace(const std::filesystem::path& final_path);

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void discard() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace drusk
