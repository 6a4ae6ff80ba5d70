#include "commands/mod.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commands/utils/common.h"
#include "commands/utils/io.h"
#include "commands/utils/preview_dir.h"

namespace velmorant::commands {

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A name that stays inside the preview folder: relative, no ".." component.
bool stays_inside(const std::string& name) {
  fs::path p(name);
  if (p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// A name of a file inside the preview folder: one that stays inside and whose
// last component is neither "." nor empty ("sub/"), which would name a folder
// (the preview folder itself for ".") rather than a copy.
bool names_file_inside(const std::string& name) {
  fs::path last = fs::path(name).filename();
  return stays_inside(name) && !last.empty() && last != ".";
}

// Object files live at <workdir>/.drusk/objects/<2 hex>/<rest>; nothing else
// is copied into the preview folder.
bool is_object_path(const std::string& path) {
  fs::path p(path);
  for (const auto& part : p)
    if (part == "..") return false;
  fs::path objects = p.parent_path().parent_path();
  return objects.filename() == "objects" && objects.parent_path().filename() == ".drusk";
}

// Copies the object file (a link to it is followed) to a new file `name` in
// the folder `dir`, with the object's permission bits; answers the open copy.
tl::expected<Fd, std::string> copy_into(const std::string& object_path, int dir, const std::string& name) {
  Fd source(::open(object_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!source || ::fstat(source.get(), &st) != 0) return tl::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode))
    return tl::unexpected(std::string("the source path is neither a regular file nor a symlink to a regular file"));
  // O_EXCL: whatever appeared under the name since it was removed, it is
  // neither followed nor written through.
  Fd target(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target) return tl::unexpected(os_error_text(errno));
  auto copied = copy_contents(source.get(), target.get());
  int err = copied ? (::fchmod(target.get(), st.st_mode & 07777) == 0 ? 0 : errno) : copied.error().value();
  if (err != 0) {
    ::unlinkat(dir, name.c_str(), 0);
    return tl::unexpected(os_error_text(err));
  }
  return target;
}

}  // namespace

fs::path temp_dir_path() { return preview_dir_path(); }

tl::expected<std::string, std::string> create_temp_file(const std::string& temp_file_name,
                                                        const std::string& object_path) {
  if (temp_file_name.empty()) return tl::unexpected(std::string("The temp_file_name cannot be empty"));
  if (!names_file_inside(temp_file_name))
    return tl::unexpected(std::string("The temp_file_name must name a file inside the temp directory"));
  auto dir = open_preview_dir(true);
  if (!dir) {
    if (dir.error().kind == PreviewDirError::Refused) return tl::unexpected(dir.error().text);
    return tl::unexpected("Failed to create temp directory: " + dir.error().text);
  }
  fs::path copy = temp_dir_path() / temp_file_name;
  print_line("Creating temp file: " + copy.string());
  struct stat st;
  if (!is_object_path(object_path) || ::stat(object_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return tl::unexpected(std::string("The provided object_path is not a valid file"));

  // Everything below is reached from the folder's descriptor, never by a path
  // text that a planted link could send elsewhere. A name with "/" names a
  // sub-folder, which is never created: the copy then fails.
  const std::string leaf = fs::path(temp_file_name).filename().string();
  auto parent = open_parent_inside(dir->get(), temp_file_name);
  bool kept_old = false;
  if (parent && ::fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::unlinkat(parent->get(), leaf.c_str(), 0) != 0) {
    print_line("Warning: Failed to remove existing file: " + os_error_text(errno));
    kept_old = true;
  }

  Fd target;
  if (!kept_old) {
    if (!parent) return tl::unexpected("Failed to copy file: " + os_error_text(parent.error()));
    auto copied = copy_into(object_path, parent->get(), leaf);
    if (!copied) return tl::unexpected("Failed to copy file: " + copied.error());
    target = std::move(*copied);
  } else {
    // The old entry stays in use; a link there is never followed.
    target = Fd(::openat(parent->get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!target) return tl::unexpected("Failed to get permission: " + os_error_text(errno));
  }
  if (::fstat(target.get(), &st) != 0) return tl::unexpected("Failed to get permission: " + os_error_text(errno));
  if (::fchmod(target.get(), st.st_mode & 07777 & ~0222) != 0)
    return tl::unexpected("Failed to set permission: " + os_error_text(errno));
  return lossy_utf8(copy.string());
}

Outcome cleanup_temp_file(const std::string& temp_file_path) {
  // Only preview copies are removed: a path from a page must lie inside the
  // preview folder.
  fs::path p(temp_file_path);
  fs::path relative = p.lexically_relative(temp_dir_path());
  if (!p.is_absolute() || relative.empty() || !stays_inside(relative.string()) || relative == ".")
    return tl::unexpected(std::string("The specified path is not inside the temp directory"));
  if (relative.filename().empty()) relative = relative.parent_path();  // "sub/" names the folder sub
  auto dir = open_preview_dir(false);
  if (!dir) {
    if (dir.error().kind == PreviewDirError::Refused) return tl::unexpected(dir.error().text);
    return tl::unexpected(std::string("The specified temp file does not exist"));
  }
  const std::string leaf = relative.filename().string();
  auto parent = open_parent_inside(dir->get(), relative);
  struct stat st;
  if (!parent || ::fstatat(parent->get(), leaf.c_str(), &st, 0) != 0)
    return tl::unexpected(std::string("The specified temp file does not exist"));
  if (!S_ISREG(st.st_mode)) return tl::unexpected(std::string("The specified path is not a valid file"));
  print_line("Cleaning up temp file: " + temp_file_path);
  if (::unlinkat(parent->get(), leaf.c_str(), 0) != 0)
    return tl::unexpected("Failed to remove file: " + os_error_text(errno));
  return {};
}

Outcome cleanup_temp_dir() {
  fs::path dir = temp_dir_path();
  print_line("Cleaning up temp directory: " + dir.string());
  // Only a folder that is the program's own is emptied: never what a link
  // standing in its place leads to, nor another user's folder.
  auto opened = open_preview_dir(false);
  if (!opened) {
    if (opened.error().kind == PreviewDirError::Refused) return tl::unexpected(opened.error().text);
    return {};
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return tl::unexpected("Failed to remove temp directory: " + os_error_text(ec));
  return {};
}

void example_command(const CallContext& ctx) {
  print_line("Window: " + ctx.window);
  auto dir = ctx.app.app_data_dir();
  print_line("app_dir " + (dir ? dir->string() : std::string()));
}

}  // namespace velmorant::commands
