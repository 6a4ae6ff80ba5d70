// The binary index of repositories made by an earlier generation of the
// program (.drusk/index): an 8-byte header, fixed big-endian records, and the
// BLAKE3 digest of everything before it as the last 32 bytes. Only read, once,
// by the migration (Drusk::migrate).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace drusk::legacy_index {

struct Entry {
  std::int64_t ctime = 0;
  std::int64_t mtime = 0;  // seconds since the Unix epoch
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::uint64_t len = 0;  // the path is len - 81 bytes long
  std::uint8_t stage = 0;
  bool is_dir = false;
  std::array<std::uint8_t, 32> hash{};
  std::string path;  // UTF-8, relative to the root

  bool operator==(const Entry&) const = default;
};

// Reads one entry at `pos` of `data` and moves `pos` past it; a message when
// the data ends inside it, `len` is below 81 or the path is not UTF-8.
tl::expected<Entry, std::string> parse_entry(std::string_view data, size_t& pos);

// The length of the checksummed part (all but the last 32 bytes) when the
// last 32 bytes are the BLAKE3 digest of it; "Index file corrupted" when not.
tl::expected<size_t, std::string> validate_checksum(std::string_view data);

struct Index {
  std::vector<Entry> entries;  // in file order

  // Reads root/.drusk/index; a message on any failure.
  static tl::expected<Index, std::string> load(const std::filesystem::path& root);
  // The same over the bytes of such a file.
  static tl::expected<Index, std::string> parse(std::string_view data);
};

// The debug form used in log lines.
std::string debug_text(const Index& index);

}  // namespace drusk::legacy_index
