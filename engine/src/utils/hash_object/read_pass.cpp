// One pass over an input: every byte is read once into a buffer, fed to the
// hasher and, when storing, written from that same buffer.
//
// Large files are cut into pieces of kPieceLen bytes of the hashed stream
// (header included), each a whole BLAKE3 subtree, so pieces can be read,
// hashed and written on many threads at once and then joined in order. A
// window of pieces is in flight at a time, each in a buffer of the thread
// that handles it: memory depends on the number of threads, not on the size
// of the file.
#include <blake3.h>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "utils/hash_object/blake3_parallel.h"
#include "utils/hash_object/hash_object.h"
#include "utils/hash_object/read_hook.h"
#include "utils/file.h"

namespace drusk {

namespace {

constexpr std::size_t kReadBufferLen = 65536;
// A power of two number of BLAKE3 chunks: every piece but the last is a
// whole subtree at a multiple of its own length.
constexpr std::size_t kPieceLen = 1u << 20;
constexpr std::size_t kWindowPieces = 1024;

std::string header(ObjectKind kind, std::uint64_t len) {
  return fmt::format("{} {}\n", object_kind_name(kind), len);
}

// The one error of its own category, so that a caller can tell a file that
// changed under the reader from a failing disk.
class ChangedWhileReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "changed while read"; }
  std::string message(int) const override { return "file changed while read"; }
};

const ChangedWhileReadCategory& changed_while_read_category() {
  static const ChangedWhileReadCategory category;
  return category;
}

DruskError shrank_error() {
  return DruskError::io_message(std::error_code(1, changed_while_read_category()),
                                "the file became shorter while it was read");
}

// Reads exactly `len` bytes at `offset`; Io when a read fails or the file
// ends first.
Status pread_exactly(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  while (len > 0) {
    const ssize_t n = ::pread(fd, buf, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) return fail(shrank_error());
    buf += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status pwrite_all(int fd, const std::uint8_t* data, std::size_t len, std::uint64_t offset) {
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    data += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// read(2) retried when a signal interrupts it; -1 with errno on failure.
ssize_t read_retrying(int fd, void* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// One buffer per thread, kept for the thread's life and grown to the largest
// length asked for (at most kPieceLen): threads that only see small files
// keep small buffers.
std::uint8_t* piece_buffer(std::size_t len) {
  thread_local std::unique_ptr<std::uint8_t[]> buffer;
  thread_local std::size_t capacity = 0;
  if (capacity < len) {
    buffer.reset();
    capacity = std::max<std::size_t>(len, 16384);
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  }
  return buffer.get();
}

// Reads the piece of the hashed stream that starts at `start` (a piece is
// `len` bytes; the first one begins with the header) into `buf`, and writes
// its content bytes to `out_fd` unless that is -1.
Status read_piece(int fd, const std::string& head, std::uint64_t start, std::size_t len, std::uint8_t* buf,
                  int out_fd) {
  std::size_t skip = 0;
  if (start == 0) {
    std::memcpy(buf, head.data(), head.size());
    skip = head.size();
  }
  const std::uint64_t file_offset = start + skip - head.size();
  DRUSK_TRY(pread_exactly(fd, buf + skip, len - skip, file_offset));
  read_hook::after_read(fd, file_offset + (len - skip));
  if (out_fd >= 0) DRUSK_TRY(pwrite_all(out_fd, buf + skip, len - skip, file_offset));
  return {};
}

Result<Digest> pass_large(const Input::Large& large, const std::string& head, int out_fd) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const std::uint64_t total = head.size() + large.size;
  // Whole pieces before the last one, which holds at least one byte and
  // goes through the hasher's own update (it may be the root).
  const std::uint64_t whole = (total - 1) / kPieceLen;

  std::mutex error_mutex;
  std::optional<DruskError> error;
  std::atomic<bool> failed{false};
  using Cv = std::array<std::uint8_t, BLAKE3_OUT_LEN>;
  std::vector<Cv> cvs(std::min<std::uint64_t>(whole, kWindowPieces));
  try {
    for (std::uint64_t first = 0; first < whole && !failed; first += kWindowPieces) {
      const std::uint64_t count = std::min<std::uint64_t>(kWindowPieces, whole - first);
      tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count, 1), [&](const auto& range) {
        for (std::uint64_t i = range.begin(); i != range.end(); ++i) {
          if (failed) return;
          const std::uint64_t start = (first + i) * kPieceLen;
          std::uint8_t* buf = piece_buffer(kPieceLen);
          auto done = read_piece(large.fd, head, start, kPieceLen, buf, out_fd);
          if (!done) {
            std::lock_guard guard(error_mutex);
            if (!error) error = std::move(done.error());
            failed = true;
            return;
          }
          blake3_subtree_cv(&hasher, buf, kPieceLen, start / BLAKE3_CHUNK_LEN, cvs[i].data());
        }
      });
      if (failed) break;
      for (std::uint64_t i = 0; i < count; ++i) blake3_hasher_push_subtree(&hasher, cvs[i].data(), kPieceLen);
    }
  } catch (const std::exception& e) {
    return fail(DruskError::thread_pool(e.what()));
  }
  if (error) return fail(std::move(*error));

  const std::uint64_t start = whole * kPieceLen;
  std::uint8_t* buf = piece_buffer(static_cast<std::size_t>(total - start));
  DRUSK_TRY(read_piece(large.fd, head, start, static_cast<std::size_t>(total - start), buf, out_fd));
  // On this thread alone: a nested parallel update could make this thread
  // run another piece, which reuses its buffer, while this one is hashed.
  blake3_hasher_update(&hasher, buf, static_cast<std::size_t>(total - start));

  Digest digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

// The length of the open file by seeking to its end, leaving its offset at
// the start.
Result<std::uint64_t> rewind_and_measure(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return fail_errno(errno);
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail_errno(errno);
  return static_cast<std::uint64_t>(end);
}

Status write_all(int fd, const std::uint8_t* data, std::size_t len) {
  return drusk::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), len));
}

}  // namespace

bool changed_while_read(const DruskError& error) {
  const WrappedCause* cause = error.source();
  return error.kind() == ErrorKind::Io && cause && cause->code.category() == changed_while_read_category();
}

Result<std::optional<std::string_view>> Input::read_whole_if_small() {
  if (const auto* bytes = std::get_if<Bytes>(&source_)) return std::string_view(bytes->data);
  int fd = -1;
  std::uint64_t len = 0;
  if (const auto* large = std::get_if<Large>(&source_)) {
    fd = large->fd;
    len = large->size;
  } else if (const auto& file = std::get<File>(source_); file.regular) {
    auto measured = rewind_and_measure(file.fd);
    DRUSK_TRY(measured);
    fd = file.fd;
    len = *measured;
  }
  if (fd < 0 || len > kPieceLen) return std::optional<std::string_view>();
  std::uint8_t* buf = piece_buffer(static_cast<std::size_t>(len));
  DRUSK_TRY(pread_exactly(fd, buf, static_cast<std::size_t>(len), 0));
  read_hook::after_read(fd, len);
  return std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

Digest hash_content(ObjectKind kind, std::string_view content) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const std::string head = header(kind, content.size());
  blake3_hasher_update(&hasher, head.data(), head.size());
  blake3_hasher_update(&hasher, content.data(), content.size());
  Digest digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

Result<Digest> Input::read_pass(ObjectKind kind, int out_fd, std::uint64_t& content_len) {
  if (const auto* large = std::get_if<Large>(&source_)) {
    content_len = large->size;
    return pass_large(*large, header(kind, large->size), out_fd);
  }

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  if (const auto* bytes = std::get_if<Bytes>(&source_)) {
    content_len = bytes->data.size();
    const std::string head = header(kind, content_len);
    blake3_hasher_update(&hasher, head.data(), head.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data.data());
    for (std::size_t pos = 0; pos < bytes->data.size(); pos += kReadBufferLen) {
      const std::size_t n = std::min(kReadBufferLen, bytes->data.size() - pos);
      blake3_hasher_update(&hasher, data + pos, n);
    }
    if (out_fd >= 0) DRUSK_TRY(write_all(out_fd, data, bytes->data.size()));
  } else {
    // The header promises the length found here: exactly that many bytes are
    // hashed, and a file that ends sooner is an error.
    const int fd = std::get<File>(source_).fd;
    auto len = rewind_and_measure(fd);
    DRUSK_TRY(len);
    content_len = *len;
    const std::string head = header(kind, *len);
    blake3_hasher_update(&hasher, head.data(), head.size());
    std::uint8_t buffer[kReadBufferLen];
    for (std::uint64_t left = *len; left > 0;) {
      const ssize_t n = read_retrying(fd, buffer, std::min<std::uint64_t>(left, sizeof buffer));
      if (n < 0) return fail_errno(errno);
      if (n == 0) return fail(shrank_error());
      read_hook::after_read(fd, *len - left + static_cast<std::uint64_t>(n));
      blake3_hasher_update(&hasher, buffer, static_cast<std::size_t>(n));
      if (out_fd >= 0) DRUSK_TRY(write_all(out_fd, buffer, static_cast<std::size_t>(n)));
      left -= static_cast<std::uint64_t>(n);
    }
  }
  Digest digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

}  // namespace drusk
