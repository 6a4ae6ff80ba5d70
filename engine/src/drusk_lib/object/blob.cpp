#include "drusk_lib/object/blob.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log.h"
#include "utils/hash_object/object_path.h"

namespace drusk {

namespace fs = std::filesystem;

std::optional<DiffMeta> Blob::get_meta(const fs::path& object_dir) const { return object_meta(object_dir, hash, false); }

Status Blob::write_to_workdir(const fs::path& object_dir, const fs::path& target) const {
  LOG_TRACE("write_to_workdir on {}", target.string());
  return copy_to_workdir(object_dir, target);
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether a regular file other than the source stands at `target`; it is then
// rewritten in place: the object's mode first, then its bytes, then cut to
// their length. Emptying the file first, as a plain copy does, makes the file
// system free its blocks and allocate them again (with discards on some
// mounts, a wait per file); a file that takes neither mode nor bytes is left
// whole. Anything else (no file there, a folder, a pipe) is left to the plain
// copy and its answers.
enum class InPlace { NotTried, Written };

Result<InPlace> rewrite_in_place(const fs::path& source, const fs::path& target) {
  // Not blocking: a pipe standing at the path must not hold the switch.
  Fd out{::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
  if (out.fd < 0) return InPlace::NotTried;
  struct stat out_st {};
  if (::fstat(out.fd, &out_st) != 0 || !S_ISREG(out_st.st_mode)) return InPlace::NotTried;
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return InPlace::NotTried;
  struct stat in_st {};
  if (::fstat(in.fd, &in_st) != 0 || !S_ISREG(in_st.st_mode)) return InPlace::NotTried;
  if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) return InPlace::NotTried;
  if (::fchmod(out.fd, in_st.st_mode) != 0) return fail_errno(errno);
  const off_t size = in_st.st_size;
  off_t offset = 0;
  while (offset < size) {
    const ssize_t n = ::sendfile(out.fd, in.fd, &offset, static_cast<size_t>(size - offset));
    if (n > 0) continue;
    if (n == 0) return fail_errno(EIO);  // the object shrank under us
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return fail_errno(errno);
    // No sendfile between these two: read and write.
    char buf[1 << 16];
    while (offset < size) {
      const ssize_t r = ::pread(in.fd, buf, sizeof buf, offset);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return fail_errno(r < 0 ? errno : EIO);
      for (ssize_t done = 0; done < r;) {
        const ssize_t w = ::pwrite(out.fd, buf + done, static_cast<size_t>(r - done), offset + done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail_errno(w < 0 ? errno : EIO);
        done += w;
      }
      offset += r;
    }
  }
  if (::ftruncate(out.fd, size) != 0) return fail_errno(errno);
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return fail_errno(errno);
  return InPlace::Written;
}

}  // namespace

Status Blob::copy_to_workdir(const fs::path& object_dir, const fs::path& target) const {
  if (!hash) return {};
  auto source = get_object_path(object_dir, *hash);
  if (!source) return fail(source.error());
  auto in_place = rewrite_in_place(*source, target);
  if (!in_place) return fail(in_place.error());
  std::error_code ec;
  if (*in_place == InPlace::NotTried) {
    fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail_io(ec);
  }
  // The copy takes the object file's permission bits, also over an existing file.
  const fs::file_status st = fs::status(*source, ec);
  if (ec) return fail_io(ec);
  fs::permissions(target, st.permissions(), ec);
  if (ec) return fail_io(ec);
  return {};
}

}  // namespace drusk
