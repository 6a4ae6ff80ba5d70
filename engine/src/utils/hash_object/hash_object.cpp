#include "utils/hash_object/hash_object.h"

#include <blake3.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "utils/file.h"
#include "utils/hash_object/blake3_parallel.h"
#include "utils/hash_object/temp_file.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBufferLen = 65536;
constexpr std::size_t kCopyBufferLen = 8192;
// A mapped file is copied in windows of this size; the pages of each window
// are dropped from the mapping once copied.
constexpr std::size_t kMmapWindow = 1u << 20;

std::string header(ObjectKind kind, std::uint64_t len) {
  return fmt::format("{} {}\n", object_kind_name(kind), len);
}

// read(2) retried when a signal interrupts it; -1 with errno on failure.
ssize_t read_retrying(int fd, void* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Length of the open file, leaving its offset at the start.
Result<std::uint64_t> rewind_and_measure(int fd) {
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return fail_errno(errno);
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail_errno(errno);
  return static_cast<std::uint64_t>(end);
}

// Feeds the descriptor's bytes from its offset to the end to `sink`.
template <class Sink>
Status read_to_end(int fd, std::size_t buffer_len, Sink&& sink) {
  std::vector<std::uint8_t> buffer(buffer_len);
  for (;;) {
    ssize_t n = read_retrying(fd, buffer.data(), buffer.size());
    if (n < 0) return fail_errno(errno);
    if (n == 0) return {};
    DRUSK_TRY(sink(buffer.data(), static_cast<std::size_t>(n)));
  }
}

Status write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

// Writes `data` in pieces of at most the copy buffer's length.
Status write_in_pieces(int fd, const std::uint8_t* data, std::size_t len) {
  for (std::size_t pos = 0; pos < len; pos += kCopyBufferLen) {
    DRUSK_TRY(write_all(fd, data + pos, std::min(kCopyBufferLen, len - pos)));
  }
  return {};
}

// Unmaps the resident pages of the whole pages inside [data, data + len) of
// a read-only private file mapping: the process's memory stays small, the
// pages stay in the page cache, and reading them again faults them back in.
void drop_pages_inside(const std::uint8_t* data, std::size_t len) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + len) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// Calls `visit` on consecutive windows of the mapping, dropping each one's
// pages afterwards.
template <class Visit>
Status for_each_window(const Input::Mmap& m, Visit&& visit) {
  for (std::size_t pos = 0; pos < m.size; pos += kMmapWindow) {
    const std::size_t len = std::min(kMmapWindow, m.size - pos);
    DRUSK_TRY(visit(m.data + pos, len));
    drop_pages_inside(m.data + pos, len);
  }
  return {};
}

}  // namespace

namespace {

Result<std::pair<Digest, std::string>> hash_and_store(Input& input, ObjectKind kind, bool write,
                                                      const fs::path& object_dir) {
  auto digest = input.hash(kind);
  DRUSK_TRY(digest);
  std::string id = to_hex(*digest);
  if (write) {
    auto object_path = get_object_path(object_dir, id);
    DRUSK_TRY(object_path);
    DRUSK_TRY(input.write_object(kind, *object_path));
  }
  return std::pair{*digest, std::move(id)};
}

}  // namespace

const char* object_kind_name(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Blob:
      return "blob";
    case ObjectKind::Tree:
      return "tree";
    case ObjectKind::Commit:
      return "commit";
  }
  return "blob";
}

std::optional<ObjectKind> parse_object_kind(std::string_view name) {
  if (name == "blob") return ObjectKind::Blob;
  if (name == "tree") return ObjectKind::Tree;
  if (name == "commit") return ObjectKind::Commit;
  return std::nullopt;
}

std::string to_hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

Result<Input> Input::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail_errno(err);
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < kMmapThreshold) return Input(File{fd});
  // Only files of kMmapThreshold bytes or more get here: mapping 0 bytes fails.
  const auto size = static_cast<std::size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  int err = errno;
  ::close(fd);
  if (data == MAP_FAILED) return fail_errno(err);
  return Input(Mmap{static_cast<const std::uint8_t*>(data), size, 0});
}

Input Input::from_bytes(std::string bytes) { return Input(Bytes{std::move(bytes), 0}); }

Input::Input(Input&& other) noexcept : source_(std::move(other.source_)) { other.source_ = Bytes{}; }

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    release();
    source_ = std::move(other.source_);
    other.source_ = Bytes{};
  }
  return *this;
}

Input::~Input() { release(); }

void Input::release() noexcept {
  if (auto* m = std::get_if<Mmap>(&source_); m && m->data) {
    ::munmap(const_cast<std::uint8_t*>(m->data), m->size);
    m->data = nullptr;
  } else if (auto* f = std::get_if<File>(&source_); f && f->fd >= 0) {
    ::close(f->fd);
    f->fd = -1;
  }
}

Result<Digest> Input::hash(ObjectKind kind) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  auto feed = [&](const void* data, std::size_t len) { blake3_hasher_update(&hasher, data, len); };

  if (auto* m = std::get_if<Mmap>(&source_)) {
    m->pos = 0;
    const std::string head = header(kind, m->size);
    feed(head.data(), head.size());
    try {
      // Pages already hashed are dropped as the work goes on, so that the
      // process's memory does not grow with the file.
      const HashedPieceFn drop_hashed = [](const std::uint8_t* data, std::size_t len) {
        drop_pages_inside(data, len);
      };
      blake3_hasher_update_parallel(&hasher, m->data, m->size, &drop_hashed);
    } catch (const std::exception& e) {
      return fail(DruskError::thread_pool(e.what()));
    }
    m->pos = m->size;
  } else if (auto* b = std::get_if<Bytes>(&source_)) {
    b->pos = 0;
    const std::string head = header(kind, b->data.size());
    feed(head.data(), head.size());
    while (b->pos < b->data.size()) {
      const std::size_t n = std::min(kReadBufferLen, b->data.size() - b->pos);
      feed(b->data.data() + b->pos, n);
      b->pos += n;
    }
  } else {
    const int fd = std::get<File>(source_).fd;
    auto len = rewind_and_measure(fd);
    DRUSK_TRY(len);
    const std::string head = header(kind, *len);
    feed(head.data(), head.size());
    DRUSK_TRY(read_to_end(fd, kReadBufferLen, [&](const std::uint8_t* data, std::size_t n) -> Status {
      feed(data, n);
      return {};
    }));
  }

  Digest digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

Status Input::write_object(ObjectKind /*kind*/, const fs::path& object_path) {
  // Anything already under the name (even a dangling link) is left alone.
  struct stat st {};
  if (::lstat(object_path.c_str(), &st) == 0) return {};

  const fs::path folder = object_path.parent_path();
  if (!folder.empty() && !status_readable(folder)) DRUSK_TRY(create_dir_all(folder));

  auto temp = TempFile::create_beside(object_path);
  DRUSK_TRY(temp);
  const int fd = temp->fd();

  if (auto* m = std::get_if<Mmap>(&source_)) {
    m->pos = 0;
    DRUSK_TRY(for_each_window(
        *m, [&](const std::uint8_t* data, std::size_t len) { return write_in_pieces(fd, data, len); }));
    m->pos = m->size;
  } else if (auto* b = std::get_if<Bytes>(&source_)) {
    b->pos = 0;
    DRUSK_TRY(write_in_pieces(fd, reinterpret_cast<const std::uint8_t*>(b->data.data()), b->data.size()));
    b->pos = b->data.size();
  } else {
    const int in = std::get<File>(source_).fd;
    DRUSK_TRY(rewind_and_measure(in));
    DRUSK_TRY(read_to_end(in, kCopyBufferLen,
                          [&](const std::uint8_t* data, std::size_t n) { return write_all(fd, data, n); }));
  }
  return temp->commit_no_replace(object_path);
}

Result<std::pair<Digest, std::string>> hash_object(const fs::path& path, ObjectKind kind, bool write,
                                                   const fs::path& object_dir) {
  auto input = Input::open(path);
  DRUSK_TRY(input);
  return hash_and_store(*input, kind, write, object_dir);
}

Result<std::pair<Digest, std::string>> hash_bytes_object(std::string bytes, ObjectKind kind, bool write,
                                                         const fs::path& object_dir) {
  Input input = Input::from_bytes(std::move(bytes));
  return hash_and_store(input, kind, write, object_dir);
}

}  // namespace drusk
