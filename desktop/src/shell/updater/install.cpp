#include "shell/updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace velmorant::updater {
namespace fs = std::filesystem;
namespace {

class TempFolder {
 public:
  explicit TempFolder(const fs::path& beside) {
    std::string tmpl = (beside.parent_path() / (".update-" + beside.filename().string() + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Entry names are joined under the unpack folder: none may be absolute or climb out.
bool relative_inside(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return false;
  for (const auto& part : name)
    if (part == "..") return false;
  return true;
}

tl::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& into) {
  struct archive* in = archive_read_new();
  archive_read_support_filter_all(in);
  archive_read_support_format_all(in);
  struct archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  std::string error;
  if (archive_read_open_filename(in, archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    error = std::string("cannot open the archive: ") + archive_error_string(in);
  } else {
    struct archive_entry* entry;
    int rc;
    while ((rc = archive_read_next_header(in, &entry)) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      if (!name || !relative_inside(name)) {
        error = std::string("archive entry leaves its folder: ") + (name ? name : "");
        break;
      }
      fs::path target = into / name;
      archive_entry_set_pathname(entry, target.c_str());
      if (archive_write_header(out, entry) != ARCHIVE_OK) {
        error = std::string("cannot unpack: ") + archive_error_string(out);
        break;
      }
      const void* buf;
      size_t size;
      la_int64_t offset;
      int r;
      while ((r = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) {
          error = std::string("cannot unpack: ") + archive_error_string(out);
          break;
        }
      }
      if (!error.empty()) break;
      if (r != ARCHIVE_EOF) {
        error = std::string("archive is damaged: ") + archive_error_string(in);
        break;
      }
      archive_write_finish_entry(out);
    }
    if (error.empty() && rc != ARCHIVE_EOF) error = std::string("archive is damaged: ") + archive_error_string(in);
  }
  archive_read_free(in);
  archive_write_free(out);
  if (!error.empty()) return tl::unexpected(error);
  return {};
}

fs::path find_program(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->path().filename() == name) return it->path();
  }
  return {};
}

}  // namespace

tl::expected<void, std::string> install_archive(const fs::path& archive, const fs::path& installed) {
  TempFolder temp(installed);
  if (temp.path().empty()) return tl::unexpected("no permission to write beside " + installed.string());
  if (auto r = unpack(archive, temp.path()); !r) return r;
  fs::path program = find_program(temp.path(), installed.filename().string());
  if (program.empty()) return tl::unexpected("the archive holds no " + installed.filename().string());
  if (chmod(program.c_str(), 0755) != 0) return tl::unexpected(std::string("cannot make the new program runnable"));
  std::error_code ec;
  fs::rename(program, installed, ec);
  if (ec) return tl::unexpected("cannot replace " + installed.string() + ": " + ec.message());
  return {};
}

}  // namespace velmorant::updater
