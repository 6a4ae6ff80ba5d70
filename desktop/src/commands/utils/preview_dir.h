// The preview folder under the system's temporary directory, which other
// local users can write to: the folder is the program's own (mode 0700, owned
// by this user, not a link), and every path inside it is opened relative to
// it without following links, so nothing planted there redirects a write or
// a removal elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace velmorant {

namespace fs = std::filesystem;

// An open file descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// <system temporary directory>/velmorant-rozo
fs::path preview_dir_path();

struct PreviewDirError {
  enum Kind { Missing, CannotCreate, Refused } kind;
  std::string text;  // the system error text, or why the folder is refused
};

// Opens the preview folder, first creating it (and missing parents) when
// `create` is set. Refused: a link standing in its place, or a folder of
// another user. A folder of ours that others may enter is narrowed to 0700.
tl::expected<Fd, PreviewDirError> open_preview_dir(bool create);

// The folder that holds the last component of `relative` (a name inside the
// preview folder without ".." components), reached one component at a time
// without following links and without creating anything.
tl::expected<Fd, std::error_code> open_parent_inside(int preview_dir, const fs::path& relative);

// Copies the bytes of the open file `from` to the open file `to`.
tl::expected<void, std::error_code> copy_contents(int from, int to);

}  // namespace velmorant
