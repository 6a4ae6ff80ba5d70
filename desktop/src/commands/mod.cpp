#include "commands/mod.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commands/utils/common.h"
#include "commands/utils/io.h"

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

}  // namespace

fs::path temp_dir_path() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return base / "velmorant-rozo";
}

tl::expected<std::string, std::string> create_temp_file(const std::string& temp_file_name,
                                                        const std::string& object_path) {
  if (temp_file_name.empty()) return tl::unexpected(std::string("The temp_file_name cannot be empty"));
  if (!names_file_inside(temp_file_name))
    return tl::unexpected(std::string("The temp_file_name must name a file inside the temp directory"));
  fs::path dir = temp_dir_path();
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (auto made = create_dir_all(dir); !made)
      return tl::unexpected("Failed to create temp directory: " + os_error_text(made.error()));
  }
  fs::path copy = dir / temp_file_name;
  print_line("Creating temp file: " + copy.string());
  struct stat st;
  if (!is_object_path(object_path) || ::stat(object_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return tl::unexpected(std::string("The provided object_path is not a valid file"));
  if (::lstat(copy.c_str(), &st) == 0 && ::unlink(copy.c_str()) != 0)
    print_line("Warning: Failed to remove existing file: " + os_error_text(errno));
  if (::lstat(copy.c_str(), &st) != 0) {
    auto copied = utils::common::copy_file(object_path, copy.string());
    if (!copied) return tl::unexpected("Failed to copy file: " + copied.error());
  }
  auto status = fs::status(copy, ec);
  if (ec) return tl::unexpected("Failed to get permission: " + os_error_text(ec));
  auto perms = status.permissions() & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  fs::permissions(copy, perms, fs::perm_options::replace, ec);
  if (ec) return tl::unexpected("Failed to set permission: " + os_error_text(ec));
  return lossy_utf8(copy.string());
}

Outcome cleanup_temp_file(const std::string& temp_file_path) {
  // Only preview copies are removed: a path from a page must lie inside the
  // preview folder.
  fs::path p(temp_file_path);
  fs::path relative = p.lexically_relative(temp_dir_path());
  if (!p.is_absolute() || relative.empty() || !stays_inside(relative.string()) || relative == ".")
    return tl::unexpected(std::string("The specified path is not inside the temp directory"));
  struct stat st;
  if (::stat(temp_file_path.c_str(), &st) != 0)
    return tl::unexpected(std::string("The specified temp file does not exist"));
  if (!S_ISREG(st.st_mode)) return tl::unexpected(std::string("The specified path is not a valid file"));
  print_line("Cleaning up temp file: " + temp_file_path);
  if (::unlink(temp_file_path.c_str()) != 0) return tl::unexpected("Failed to remove file: " + os_error_text(errno));
  return {};
}

Outcome cleanup_temp_dir() {
  fs::path dir = temp_dir_path();
  print_line("Cleaning up temp directory: " + dir.string());
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {};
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
