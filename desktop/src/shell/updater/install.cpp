/*
 * Replaces an installed program with the file of the same name from an archive. install_archive
 * creates a TempFolder beside the target, lets unpack fill it from a forked child, picks the
 * program with find_program, and ends with a rename. Every step before that rename works inside
 * the temporary folder, whose destructor clears it on each return path.
 */
#include "shell/updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmorant::updater {
namespace fs = std::filesystem;
namespace {

// Owns a new folder in the same directory as the target, since a rename cannot cross file systems.
// For "/opt/app/tool" it is named like "/opt/app/.update-tool-Ab12Cd".
class TempFolder {
 public:
  explicit TempFolder(const fs::path& beside) {
    std::string tmpl = (beside.parent_path() / (".update-" + beside.filename().string() + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in place. On failure path_ stays empty, which is
    // what the destructor and install_archive test for.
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

// Entry names and link targets stay under the unpack folder: none may be
// absolute or climb out.
bool relative_inside(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return false;
  // Whole path parts are compared, so "a..b" passes, while "a/../b" is refused even though it
  // would end up inside.
  for (const auto& part : name)
    if (part == "..") return false;
  return true;
}

// A symbolic link is read from its own folder.
bool link_stays_inside(const fs::path& entry, const fs::path& target) {
  if (target.empty() || target.is_absolute()) return false;
  // For the entry "bin/tool", the target "../lib/x" becomes "lib/x" and passes; "../../x" becomes
  // "../x" and is refused.
  return relative_inside((entry.parent_path() / target).lexically_normal());
}

// Answers an empty text when the entry may be unpacked. A hard-link target is read from the unpack
// folder itself, so it gets the plain check; a symbolic link needs the entry's own folder as well.
std::string checked_entry(struct archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (!name || !relative_inside(name)) return std::string("archive entry leaves its folder: ") + (name ? name : "");
  if (const char* link = archive_entry_hardlink(entry); link && !relative_inside(link))
    return std::string("archive entry ") + name + " links to a file outside its folder: " + link;
  if (const char* link = archive_entry_symlink(entry); link && !link_stays_inside(name, link))
    return std::string("archive entry ") + name + " points outside its folder: " + link;
  return {};
}

// Runs in a child process whose working folder is the unpack folder, so that
// every entry name and hard-link target is taken relative to it and libarchive's
// own checks (no "..", no absolute paths, nothing through a symbolic link)
// apply to all of them. Answers the error, empty on success.
std::string unpack_here(const char* archive_path) {
  struct archive* in = archive_read_new();
  archive_read_support_filter_all(in);
  archive_read_support_format_all(in);
  struct archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  std::string error;
  if (archive_read_open_filename(in, archive_path, 1 << 16) != ARCHIVE_OK) {
    error = std::string("cannot open the archive: ") + archive_error_string(in);
  } else {
    struct archive_entry* entry;
    int rc;
    while ((rc = archive_read_next_header(in, &entry)) == ARCHIVE_OK) {
      // Must come before the header is written, as that call already creates the file or link on
      // disk.
      error = checked_entry(entry);
      if (!error.empty()) break;
      if (archive_write_header(out, entry) != ARCHIVE_OK) {
        error = std::string("cannot unpack: ") + archive_error_string(out);
        break;
      }
      const void* buf;
      size_t size;
      la_int64_t offset;
      int r;
      while ((r = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
        // The offset is passed on because a sparse file's blocks need not follow one another.
        if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) {
          error = std::string("cannot unpack: ") + archive_error_string(out);
          break;
        }
      }
      if (!error.empty()) break;
      // The data loop ends with EOF after a complete entry; another code means the entry could not
      // be read to its end.
      if (r != ARCHIVE_EOF) {
        error = std::string("archive is damaged: ") + archive_error_string(in);
        break;
      }
      if (archive_write_finish_entry(out) != ARCHIVE_OK) {
        error = std::string("cannot unpack: ") + archive_error_string(out);
        break;
      }
    }
    // After a break rc is still ARCHIVE_OK, so the test for an empty error keeps the first message
    // from being overwritten.
    if (error.empty() && rc != ARCHIVE_EOF) error = std::string("archive is damaged: ") + archive_error_string(in);
  }
  archive_read_free(in);
  archive_write_free(out);
  return error;
}

// The working folder belongs to the whole process: the unpacking changes it in
// a child of its own, which reports its error through a pipe.
tl::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& into) {
  int pipe_fds[2];
  // Close-on-exec keeps a program started by another thread from inheriting the write end, which
  // would hold back the end of file awaited below.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return tl::unexpected(std::string("cannot start unpacking"));
  // Made absolute before the child changes its working folder; a relative path would then be
  // looked up in the wrong place.
  std::string archive_text = fs::absolute(archive_path).string();
  pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return tl::unexpected(std::string("cannot start unpacking"));
  }
  if (child == 0) {
    close(pipe_fds[0]);
    std::string error = chdir(into.c_str()) == 0 ? unpack_here(archive_text.c_str())
                                                 : std::string("cannot enter the unpack folder");
    // A write may take only part of the text, so the rest is offered again.
    for (size_t done = 0; done < error.size();) {
      ssize_t n = write(pipe_fds[1], error.data() + done, error.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and does not flush the stdio buffers copied from the parent.
    _exit(error.empty() ? 0 : 1);
  }
  // While the parent holds its own copy of the write end, read would never report the end of the
  // data.
  close(pipe_fds[1]);
  std::string error;
  char buf[512];
  // The pipe is drained before waiting: a child blocked on a full pipe could not exit, and waitpid
  // would wait for ever.
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    error.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal may leave no message, so an empty error alone does not count as
  // success.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && error.empty()) return {};
  return tl::unexpected(error.empty() ? std::string("unpacking ended abnormally") : error);
}

fs::path find_program(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_regular_file follows links, hence the separate symlink test. With several matches the
    // first one met wins, and directory order is not specified.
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
  // Done before the rename, so the program is already runnable when it appears under its final
  // name.
  if (chmod(program.c_str(), 0755) != 0) return tl::unexpected(std::string("cannot make the new program runnable"));
  std::error_code ec;
  // The rename swaps the directory entry only; a process still running the old program keeps its
  // old file.
  fs::rename(program, installed, ec);
  if (ec) return tl::unexpected("cannot replace " + installed.string() + ": " + ec.message());
  return {};
}

}  // namespace velmorant::updater
