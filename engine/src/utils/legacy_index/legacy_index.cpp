/*
 * Decodes an index held in memory, digest first: the checksum over all but the last 32 bytes is
 * verified before an entry is read, and the length it yields bounds the loop over entries. That
 * loop hands one position from entry to entry, and parse_entry moves it past what it has read. The
 * first failure ends the parse with its message, so a caller gets the whole index or none of it.
 */
#include "utils/legacy_index/legacy_index.h"

#include <blake3.h>

#include <cstring>

#include "utils/file.h"

namespace drusk::legacy_index {

namespace {

constexpr size_t kChecksumSize = 32;
constexpr size_t kEntryFixedSize = 82;  // six 8-byte numbers, stage, is_dir, 32 hash bytes
// One less than the fixed part: a stored len of 86 means a path of 5 bytes, and that entry takes
// 82 + 5 = 87 bytes of the file.
constexpr std::uint64_t kLenBias = 81;

std::uint64_t read_be64(const char* p) {
  std::uint64_t v = 0;
  // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and set all the bits
  // above it.
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

const char* kEndOfFile = "failed to fill whole buffer";

}  // namespace

// `pos` must not be past the end of `data`, or the unsigned subtraction wraps and the size check
// passes. On failure `pos` stays where it was.
tl::expected<Entry, std::string> parse_entry(std::string_view data, size_t& pos) {
  if (data.size() - pos < kEntryFixedSize) return tl::unexpected(std::string(kEndOfFile));
  const char* p = data.data() + pos;
  Entry e;
  e.ctime = static_cast<std::int64_t>(read_be64(p));
  e.mtime = static_cast<std::int64_t>(read_be64(p + 8));
  e.dev = read_be64(p + 16);
  e.ino = read_be64(p + 24);
  e.size = read_be64(p + 32);
  e.len = read_be64(p + 40);
  e.stage = static_cast<std::uint8_t>(p[48]);
  e.is_dir = p[49] != 0;
  std::memcpy(e.hash.data(), p + 50, 32);
  // Checked before the subtraction, which would otherwise wrap to a huge path length.
  if (e.len < kLenBias) return tl::unexpected("entry length " + std::to_string(e.len) + " is below 81");
  const std::uint64_t path_len = e.len - kLenBias;
  // Compares with the bytes that remain instead of adding to `pos`, so a huge stored length cannot
  // overflow the test.
  if (path_len > data.size() - pos - kEntryFixedSize) return tl::unexpected(std::string(kEndOfFile));
  e.path.assign(p + kEntryFixedSize, static_cast<size_t>(path_len));
  if (!is_valid_utf8(e.path)) return tl::unexpected(std::string("invalid utf-8 sequence in entry path"));
  pos += kEntryFixedSize + static_cast<size_t>(path_len);
  return e;
}

tl::expected<size_t, std::string> validate_checksum(std::string_view data) {
  if (data.size() < kChecksumSize) return tl::unexpected(std::string("invalid seek to a negative or overflowing position"));
  const size_t length = data.size() - kChecksumSize;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data.data(), length);
  std::uint8_t digest[kChecksumSize];
  blake3_hasher_finalize(&hasher, digest, kChecksumSize);
  if (std::memcmp(digest, data.data() + length, kChecksumSize) != 0)
    return tl::unexpected(std::string("Index file corrupted"));
  return length;
}

tl::expected<Index, std::string> Index::parse(std::string_view data) {
  auto length = validate_checksum(data);
  if (!length) return tl::unexpected(length.error());
  // Offsets 0-3 are skipped and 4-7 read and ignored.
  if (data.size() < 8) return tl::unexpected(std::string(kEndOfFile));
  // A file of 40 bytes has a checksummed length of 8, so the loop does not run and the index is
  // empty.
  size_t pos = 8;
  Index index;
  while (pos < *length) {
    auto entry = parse_entry(data, pos);
    if (!entry) return tl::unexpected(entry.error());
    index.entries.push_back(std::move(*entry));
  }
  return index;
}

tl::expected<Index, std::string> Index::load(const std::filesystem::path& root) {
  auto data = read_file_to_bytes(root / ".drusk" / "index");
  if (!data) return tl::unexpected(data.error().message());
  return parse(*data);
}

std::string debug_text(const Index& index) {
  std::string out = "Index { entries: [";
  for (size_t i = 0; i < index.entries.size(); ++i) {
    const Entry& e = index.entries[i];
    if (i > 0) out.append(", ");
    out.append("Entry { ctime: " + std::to_string(e.ctime) + ", mtime: " + std::to_string(e.mtime) +
               ", dev: " + std::to_string(e.dev) + ", ino: " + std::to_string(e.ino) +
               ", size: " + std::to_string(e.size) + ", len: " + std::to_string(e.len) +
               ", stage: " + std::to_string(e.stage) + ", is_dir: " + (e.is_dir ? "true" : "false") + ", hash: [");
    for (size_t k = 0; k < e.hash.size(); ++k) {
      if (k > 0) out.append(", ");
      out.append(std::to_string(e.hash[k]));
    }
    // The path goes in as it is: a quote or a line break inside it is not escaped.
    out.append("], path: \"" + e.path + "\" }");
  }
  out.append("] }");
  return out;
}

}  // namespace drusk::legacy_index
