/*
 * Writes the files of a commit into an uncompressed ZIP archive through libarchive, which is
 * loaded at run time. Drusk::export_commit takes the export lock, builds the object map and checks
 * the archive name; export_to_zip turns the map into a sorted list; write_zip names each entry,
 * finds its object file and streams it through one ZipWriter. A ZipWriter must be opened before
 * entries are added, and closed explicitly if a failure to complete the archive is to be noticed.
 * Early error returns leave the completion to its destructor.
 */
#include "drusk_lib/export.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "drusk_lib/object/tree.h"
#include "platform/shared_library.h"
#include "utils/file.h"
#include "utils/hash_object/object_path.h"
#include "utils/lock.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// Bytes per read, 1,048,576; memory use therefore does not depend on the size of a file.
constexpr size_t kReadChunk = 1 << 20;

// The zip writer turns an entry's time into the ZIP date-time form in local
// time; entries carry UTC, so it is given the moment whose local reading is
// the UTC reading of `now`.
std::time_t utc_as_local(std::time_t now) {
  std::tm utc{};
  if (!gmtime_r(&now, &utc)) return now;
  // A negative value lets mktime work out whether summer time applies at that moment.
  utc.tm_isdst = -1;
  // Example at two hours ahead of UTC: `now` is 10:00 UTC, and reading 10:00 as local time gives
  // the moment 08:00 UTC, which the zip writer shows as 10:00 again.
  const std::time_t shifted = std::mktime(&utc);
  return shifted == static_cast<std::time_t>(-1) ? now : shifted;
}

// The libarchive functions the writer uses, from the library opened on the
// first export (see platform/shared_library.h).
struct Archive {
  // The members have the names of the library's functions and take their types from its headers,
  // so a call through the table is checked by the compiler like a direct one.
  decltype(&::archive_write_new) archive_write_new = nullptr;
  decltype(&::archive_write_free) archive_write_free = nullptr;
  decltype(&::archive_write_close) archive_write_close = nullptr;
  decltype(&::archive_write_set_format_zip) archive_write_set_format_zip = nullptr;
  decltype(&::archive_write_set_options) archive_write_set_options = nullptr;
  decltype(&::archive_write_zip_set_compression_store) archive_write_zip_set_compression_store = nullptr;
  decltype(&::archive_write_set_bytes_per_block) archive_write_set_bytes_per_block = nullptr;
  decltype(&::archive_write_open_fd) archive_write_open_fd = nullptr;
  decltype(&::archive_write_header) archive_write_header = nullptr;
  decltype(&::archive_write_data) archive_write_data = nullptr;
  decltype(&::archive_write_finish_entry) archive_write_finish_entry = nullptr;
  decltype(&::archive_error_string) archive_error_string = nullptr;
  decltype(&::archive_errno) archive_errno = nullptr;
  decltype(&::archive_entry_new) archive_entry_new = nullptr;
  decltype(&::archive_entry_free) archive_entry_free = nullptr;
  decltype(&::archive_entry_set_pathname_utf8) archive_entry_set_pathname_utf8 = nullptr;
  decltype(&::archive_entry_set_filetype) archive_entry_set_filetype = nullptr;
  decltype(&::archive_entry_set_perm) archive_entry_set_perm = nullptr;
  decltype(&::archive_entry_set_size) archive_entry_set_size = nullptr;
  decltype(&::archive_entry_set_mtime) archive_entry_set_mtime = nullptr;
};

// Outcome of the one attempt to load the library: `archive` is set only when the library was
// opened and no function lookup failed.
struct LoadedArchive {
  std::optional<Archive> archive;
  std::string why;  // when it could not be opened
};

// The static is initialized once, also with several threads calling at the same time. A failed
// load is remembered too, so later exports in this process report the same reason without trying
// again.
const LoadedArchive& loaded_archive() {
  static const LoadedArchive loaded = [] {
    LoadedArchive out;
    Archive api;
    void* library = platform::open_library("libarchive.so.13", &out.why);
    bool ok = library != nullptr;
    DRUSK_LOAD_FUNCTION(api, library, archive_write_new, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_free, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_close, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_set_format_zip, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_set_options, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_zip_set_compression_store, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_set_bytes_per_block, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_open_fd, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_header, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_data, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_write_finish_entry, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_error_string, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_errno, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_entry_new, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_entry_free, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_entry_set_pathname_utf8, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_entry_set_filetype, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_entry_set_perm, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_entry_set_size, ok, &out.why);
    DRUSK_LOAD_FUNCTION(api, library, archive_entry_set_mtime, ok, &out.why);
    // The table is handed out only when complete, so callers need not test single function
    // pointers.
    if (ok) out.archive = api;
    return out;
  }();
  return loaded;
}

// Owns the libarchive writer; completing the archive (central directory) is
// done by close(), or at the latest when the writer ends.
class ZipWriter {
 public:
  // Keeps a reference, so the table must outlive the writer; the one from loaded_archive lasts
  // until the process ends.
  explicit ZipWriter(const Archive& lib) : lib_(lib) {}
  // Has work to do only when close() was not reached, since close() clears both members. The
  // archive is ended before the descriptor is closed, because libarchive still writes the central
  // directory to it. Results are dropped here.
  ~ZipWriter() {
    if (archive_) {
      lib_.archive_write_close(archive_);
      lib_.archive_write_free(archive_);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Can fail halfway; whatever was already acquired then stays in the members for the destructor
  // to release.
  Status open(const fs::path& path) {
    // Created here so that a missing folder or a refused file is an Io error
    // with the system's reason; libarchive then writes to the descriptor.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail_errno(errno);
    archive_ = lib_.archive_write_new();
    if (!archive_) return fail_errno(ENOMEM);
    lib_.archive_write_set_format_zip(archive_);
    // Entry names are UTF-8 whatever the locale, and flagged so (bit 11);
    // the option only reaches the zip writer once that format is chosen.
    if (lib_.archive_write_set_options(archive_, "zip:hdrcharset=UTF-8") != ARCHIVE_OK)
      return fail(writer_error());
    lib_.archive_write_zip_set_compression_store(archive_);
    // Unblocked: our chunks go to the file as they are, without padding.
    lib_.archive_write_set_bytes_per_block(archive_, 0);
    if (lib_.archive_write_open_fd(archive_, fd_) != ARCHIVE_OK) return fail(writer_error());
    // Taken once, so the entries of one archive share the same time.
    entry_time_ = utc_as_local(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    return {};
  }

  // One stored entry, read from `source` in chunks.
  Status add_file(const std::string& name, const fs::path& source) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail_errno(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      // Saved first, because ::close may change errno.
      int err = errno;
      ::close(in);
      return fail_errno(err);
    }
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The library's own free function is the deleter, so the entry is released on each return
    // below.
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(lib_.archive_entry_new(),
                                                                   lib_.archive_entry_free);
    lib_.archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    lib_.archive_entry_set_filetype(entry.get(), AE_IFREG);
    // The same for each entry: permissions of the source file are not carried over.
    lib_.archive_entry_set_perm(entry.get(), 0644);
    // The size comes from the open descriptor, so it describes the very file that is read below,
    // even if the path is replaced meanwhile.
    lib_.archive_entry_set_size(entry.get(), st.st_size);
    lib_.archive_entry_set_mtime(entry.get(), entry_time_, 0);
    if (lib_.archive_write_header(archive_, entry.get()) != ARCHIVE_OK) {
      ::close(in);
      return fail(writer_error());
    }
    // The result is held back so that `in` is closed before an error is returned.
    Status copied = copy_data(in);
    ::close(in);
    DRUSK_TRY(copied);
    if (lib_.archive_write_finish_entry(archive_) != ARCHIVE_OK) return fail(io_error());
    return {};
  }

  // Writes the central directory; reports a failure to do so.
  Status close() {
    // Needs a writer that open() set up successfully, and must not run twice: archive_ is used
    // without a test and is null afterwards.
    int r = lib_.archive_write_close(archive_);
    Status status;
    // The error is built before the free below, since its text and number are read from the
    // archive handle.
    if (r != ARCHIVE_OK) status = fail(io_error());
    lib_.archive_write_free(archive_);
    archive_ = nullptr;
    // Closing can still reveal a failed write, but an earlier error is the more useful one and is
    // kept.
    if (::close(fd_) != 0 && status) status = fail_errno(errno);
    fd_ = -1;
    return status;
  }

 private:
  Status copy_data(int in) {
    std::unique_ptr<char[]> buf(new char[kReadChunk]);
    for (;;) {
      ssize_t n = ::read(in, buf.get(), kReadChunk);
      if (n < 0) {
        // A signal interrupted the read before any data came; it is simply tried again.
        if (errno == EINTR) continue;
        return fail_errno(errno);
      }
      if (n == 0) return {};
      // Any result other than the full count is a failure, whether it is a negative code or a
      // short write.
      if (lib_.archive_write_data(archive_, buf.get(), static_cast<size_t>(n)) != n) return fail(io_error());
    }
  }

  DruskError writer_error() const {
    const char* text = lib_.archive_error_string(archive_);
    return DruskError::wrapped(text ? text : "zip writer error");
  }

  // For failures while writing data: keeps the system's error number, and uses EIO when libarchive
  // recorded none, so the code never reads as success.
  DruskError io_error() const {
    int err = lib_.archive_errno(archive_);
    const char* text = lib_.archive_error_string(archive_);
    std::error_code code(err ? err : EIO, std::generic_category());
    return DruskError::io_message(code, text ? text : code.message());
  }

  const Archive& lib_;
  int fd_ = -1;
  struct archive* archive_ = nullptr;
  std::time_t entry_time_ = 0;
};

}  // namespace

// With workdir "/w", "/w/src/a.txt" becomes "src/a.txt". A relative path not below workdir, such
// as "x/a.txt", keeps all its components, while "/other/a.txt" fails because its root component
// remains.
Result<std::string> zip_entry_name(const fs::path& path, const fs::path& workdir) {
  // Component-wise prefix test, so "a//b" and "a/b/" count as "a/b".
  auto p = path.begin();
  bool under = true;
  for (auto w = workdir.begin(); w != workdir.end(); ++w) {
    if (w->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *w) {
      under = false;
      break;
    }
    ++p;
  }
  // The loop may have passed some matching components before it failed, so the name starts again
  // from the whole path.
  if (!under) p = path.begin();
  std::string name;
  for (; p != path.end(); ++p) {
    const std::string part = p->string();
    if (part.empty() || part == ".") continue;
    if (part == ".." || part == "/" || p->has_root_directory())
      return fail(ErrorKind::InvalidTreePath, debug_quoted(lossy_utf8(path.string())));
    if (!name.empty()) name += '/';
    name += lossy_utf8(part);
  }
  // Nothing is left when the path is the work directory itself.
  if (name.empty()) return fail(ErrorKind::InvalidTreePath, debug_quoted(lossy_utf8(path.string())));
  return name;
}

Status write_zip(const std::vector<ExportFile>& files, const fs::path& workdir, const fs::path& object_dir,
                 const fs::path& archive_path, const ExportProgress* progress,
                 const std::atomic<bool>& cancel) {
  // Tested before the archive is opened, so without the library no file is created or truncated.
  const LoadedArchive& library = loaded_archive();
  if (!library.archive) return fail(DruskError::wrapped("zip writer not available: " + library.why));
  ZipWriter zip(*library.archive);
  DRUSK_TRY(zip.open(archive_path));
  const size_t total = files.size();
  size_t count = 0;
  for (const auto& file : files) {
    const std::string full = lossy_utf8(file.path.string());
    std::printf("blob_path: %s\n", full.c_str());
    // Looked at between files only; a cancel during a large file takes effect once that file is
    // stored.
    if (cancel.load()) {
      std::printf("export_to_zip cancelled\n");
      std::fflush(stdout);
      // Closed explicitly, so a failure to complete the archive is returned in place of Cancelled.
      DRUSK_TRY(zip.close());
      return fail(ErrorKind::Cancelled);
    }
    if (file.id) {
      auto name = zip_entry_name(file.path, workdir);
      DRUSK_TRY(name);
      auto object = get_object_path(object_dir, *file.id);
      DRUSK_TRY(object);
      DRUSK_TRY(zip.add_file(*name, *object));
    }
    // Files without an id count as well, so the progress still ends at 100.
    ++count;
    // Both a null pointer and an empty function mean that no progress is wanted.
    if (progress && *progress) {
      std::printf("%zu/%zu\n", count, total);
      std::fflush(stdout);
      // With three files the values are about 33.3, 66.7 and 100; total cannot be zero inside the
      // loop.
      float value = static_cast<float>(count) / static_cast<float>(total) * 100.0f;
      (*progress)(value, full);
    }
  }
  std::fflush(stdout);
  return zip.close();
}

Status export_to_zip(const ObjectMap& map, const Drusk& drusk, const fs::path& object_dir,
                     const fs::path& archive_path, const ExportProgress* progress,
                     const std::atomic<bool>& cancel) {
  std::vector<ExportFile> files;
  files.reserve(map.blobs.size());
  for (const auto& [path, blob] : map.blobs) files.push_back({path, blob.hash});
  std::sort(files.begin(), files.end(),
            [](const ExportFile& a, const ExportFile& b) { return a.path < b.path; });
  return write_zip(files, drusk.workdir, object_dir, archive_path, progress, cancel);
}

Status Drusk::export_commit(const std::string& commit_id, const std::string& export_name,
                            const std::string& export_folder, const ExportProgress* progress,
                            const std::atomic<bool>& cancel, bool* skipped) const {
  if (skipped) *skipped = false;
  // Held until this function returns, so it covers building the map as well as writing the
  // archive.
  auto lock = Lock::create(get_lockfile("EXPORT"));
  if (!lock) {
    // Not getting the lock counts as success; `skipped` is the only way for the caller to tell
    // that no archive was written.
    LOG_WARN("Failed to acquire lock, skip exporting, err: {}", lock.error().display());
    if (skipped) *skipped = true;
    return {};
  }
  auto map = build_object_map(commit_id);
  DRUSK_TRY(map);
  // The name must stay one visible file name: a separator would put the
  // archive somewhere else than the chosen folder, and an empty one would
  // write a hidden ".zip".
  if (export_name.empty())
    return fail(ErrorKind::InsufficientPermissions, "an export archive without a name");
  // A zero byte would end the path early when it is passed to the system as a C string, dropping
  // the ".zip".
  if (export_name.find('/') != std::string::npos || export_name.find('\0') != std::string::npos)
    return fail(ErrorKind::InsufficientPermissions, export_name + ".zip outside the export folder");
  return export_to_zip(*map, *this, object_dir(), fs::path(export_folder) / (export_name + ".zip"), progress,
                       cancel);
}

}  // namespace drusk
