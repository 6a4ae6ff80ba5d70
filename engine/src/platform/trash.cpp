/*
 * Moves paths to the trash through GIO, and into a home Trash folder that this code fills itself
 * when GIO is unavailable or refuses. move_to_trash uses a test double if one is set; otherwise
 * platform_trash takes the paths in order, trying trash_with_gio and then move_to_home_trash for
 * each. The first path that fails both ways ends the run, and the ones before it stay in the
 * trash. The GIO function table is loaded once and also serves home_trash_dir.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/log.h"
#include "platform/shared_library.h"
#include "utils/uri.h"

namespace drusk::trash {

namespace {

// Guards g_test_trash.
std::mutex g_seam_mutex;
TrashFn g_test_trash;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string local_deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// A write may take fewer bytes than asked, so it goes on from `done`. On failure errno is still
// the one write set, and the caller reads it.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves `from` to `to`, copying first when they lie on different file systems.
std::error_code move_path(const fs::path& from, const fs::path& to) {
  // rename can silently replace an existing file, so the caller has to check that `to` is free.
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV) return std::error_code(errno, std::generic_category());
  std::error_code ec;
  // Symbolic links are copied as links; otherwise the trash would receive what they point to.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    // Clears a half-made copy. The source has not been touched at this point.
    fs::remove_all(to, ignored);
    return ec;
  }
  fs::remove_all(from, ec);
  return ec;
}

// The GIO functions used here, from the library opened on the first request.
struct Gio {
  decltype(&::g_file_new_for_path) g_file_new_for_path = nullptr;
  decltype(&::g_file_trash) g_file_trash = nullptr;
  decltype(&::g_object_unref) g_object_unref = nullptr;
  decltype(&::g_error_free) g_error_free = nullptr;
  decltype(&::g_get_home_dir) g_get_home_dir = nullptr;
};

struct LoadedGio {
  std::optional<Gio> gio;
  std::string why;  // when it could not be opened
};

const LoadedGio& loaded_gio() {
  // Initialised once, even when several threads arrive together. A failed load is remembered too
  // and not tried again.
  static const LoadedGio loaded = [] {
    LoadedGio out;
    Gio api;
    void* library = platform::open_library("libgio-2.0.so.0", &out.why);
    // Once `ok` is false the macro skips the remaining lookups, so `why` keeps the first reason.
    bool ok = library != nullptr;
    DRUSK_LOAD_FUNCTION(api, library, g_file_new_for_path, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, g_file_trash, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, g_object_unref, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, g_error_free, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, g_get_home_dir, ok, &out.why);
    // Published only when complete, so callers need to test `gio` and not the single pointers.
    if (ok) out.gio = api;
    return out;
  }();
  return loaded;
}

// Without GIO every path takes the home Trash, as where GIO refuses.
TrashResult trash_with_gio(const fs::path& path) {
  const LoadedGio& loaded = loaded_gio();
  if (!loaded.gio) return tl::unexpected("GIO is not available: " + loaded.why);
  const Gio& gio = *loaded.gio;
  GFile* file = gio.g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = gio.g_file_trash(file, nullptr, &error);
  gio.g_object_unref(file);
  if (ok) return {};
  // Copied out before the GError that owns the text is freed.
  std::string message = error ? error->message : "unknown error";
  if (error) gio.g_error_free(error);
  return tl::unexpected(message);
}

TrashResult platform_trash(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    auto gio = trash_with_gio(path);
    if (gio) continue;
    LOG_DEBUG("trash refused {}: {}, using the home trash", path.string(), gio.error());
    auto fallback = move_to_home_trash(path, home_trash_dir());
    // Reports both reasons, the fallback's first and GIO's in brackets.
    if (!fallback) return tl::unexpected(fallback.error() + " (" + gio.error() + ")");
  }
  return {};
}

}  // namespace

// The environment is asked first, and an empty variable counts as unset. GIO is loaded here only
// when neither variable helps, and the password database comes last.
fs::path home_trash_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return fs::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "Trash";
  if (const LoadedGio& loaded = loaded_gio(); loaded.gio)
    return fs::path(loaded.gio->g_get_home_dir()) / ".local" / "share" / "Trash";
  const struct passwd* user = ::getpwuid(::getuid());
  return fs::path(user && user->pw_dir ? user->pw_dir : "/") / ".local" / "share" / "Trash";
}

TrashResult move_to_home_trash(const fs::path& path, const fs::path& trash_dir) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link can still be trashed.
  if (!fs::exists(fs::symlink_status(path, ec)))
    return tl::unexpected("cannot trash " + path.string() + ": no such file");
  fs::path files = trash_dir / "files";
  fs::path info = trash_dir / "info";
  fs::create_directories(files, ec);
  if (!ec) fs::create_directories(info, ec);
  if (ec) return tl::unexpected("cannot create " + trash_dir.string() + ": " + ec.message());

  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  std::string base = path.filename().string();
  // A path that ends in a slash has an empty filename.
  if (base.empty()) base = "unnamed";
  // For notes.txt the names tried are notes.txt, notes.txt.1, notes.txt.2 and so on.
  for (unsigned n = 0; n < 100000; ++n) {
    std::string name = n == 0 ? base : base + "." + std::to_string(n);
    fs::path info_file = info / (name + ".trashinfo");
    // The info file reserves the name: whoever creates it first owns it.
    int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Another item, perhaps from another process, holds this name, so the next number is tried.
      if (errno == EEXIST) continue;
      return tl::unexpected("cannot write " + info_file.string() + ": " + errno_text(errno));
    }
    fs::path target = files / name;
    if (fs::exists(fs::symlink_status(target, ec))) {  // a stray file without info
      ::close(fd);
      ::unlink(info_file.c_str());
      // The reservation has just been given up, because moving onto the stray file could overwrite
      // it.
      continue;
    }
    std::string text = "[Trash Info]\nPath=" + percent_encode_path(absolute.string()) +
                       "\nDeletionDate=" + local_deletion_date() + "\n";
    bool written = write_all(fd, text);
    // Saved at once, since close and unlink can change errno.
    int err = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info_file.c_str());
      return tl::unexpected("cannot write " + info_file.string() + ": " + errno_text(err));
    }
    std::error_code moved = move_path(path, target);
    // The info file is removed again so that it does not describe an item that failed to move.
    if (moved) {
      ::unlink(info_file.c_str());
      return tl::unexpected("cannot move " + path.string() + " to the trash: " + moved.message());
    }
    return {};
  }
  return tl::unexpected("no free name in the trash for " + path.string());
}

TrashResult move_to_trash(const std::vector<fs::path>& paths) {
  TrashFn test;
  {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    // Copied under the lock and called after its release, so a test double may itself call
    // set_trash_for_testing without a deadlock.
    test = g_test_trash;
  }
  if (test) return test(paths);
  return platform_trash(paths);
}

void set_trash_for_testing(TrashFn fn) {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  g_test_trash = std::move(fn);
}

}  // namespace drusk::trash
