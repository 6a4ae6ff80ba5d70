#include "drusk_lib/index.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "drusk_lib/mod.h"
#include "drusk_lib/object/path_key.h"
#include "platform/log.h"
#include "utils/file.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

fs::path index_path(const fs::path& root) { return root / ".drusk" / "DRUSKINDEX"; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Index::Index(std::vector<Entry> list) : entries(std::move(list)), lookup(entries_to_map(entries)) {}

EntryLookup entries_to_map(const std::vector<Entry>& entries) {
  log::Span span("entries_to_map");
  LOG_TRACE("start entries_to_map");
  EntryLookup lookup;
  lookup.reserve(entries.size());
  for (const Entry& e : entries) lookup[e.path] = &e;
  LOG_TRACE("end entries_to_map");
  return lookup;
}

Status write_index_file(const fs::path& root, const Index& index) {
  auto text = index_to_json(index.entries);
  if (!text) return fail(text.error());
  return write_index_text(root, *text);
}

Status write_index_text(const fs::path& root, const std::string& text) {
  const fs::path path = index_path(root);
  auto written = write_file_atomic(path, text);
  if (!written) return fail(written.error().at_path(path.string()));
  return {};
}

Result<Index> read_index_file(const fs::path& root) {
  auto text = read_text_file(index_path(root));
  if (!text) return fail(text.error());
  auto entries = index_from_json(*text);
  if (!entries) {
    LOG_ERROR("Error while loading index: {}", entries.error());
    return fail(ErrorKind::InvalidIndexFile);
  }
  return Index(std::move(*entries));
}

DateTime file_clock_now() {
  // The fine clock: file systems stamp writes with the coarse clock, which
  // lags it, or with the fine one (after a stamp was read), never ahead of it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return DateTime::from_parts(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)).value_or(DateTime{});
}

bool maybe_unchanged(const Entry& entry, const Drusk& drusk) {
  const std::string path = join_key(drusk.workdir.native(), entry.path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return maybe_unchanged(entry, st);
}

const DateTime& no_file_time() {
  static const DateTime kNoFileTime = *DateTime::from_parts(-1, 999999999);
  return kNoFileTime;
}

bool maybe_unchanged(const Entry& entry, const struct stat& st) {
  if (S_ISDIR(st.st_mode) || entry.mtime == no_file_time()) return false;
  return st.st_mtim.tv_sec == entry.mtime.unix_seconds() && static_cast<std::uint64_t>(st.st_size) == entry.size;
}

Result<HashBytes> convert_hash_string_to_bytes(std::string_view text) {
  if (text.size() % 2 != 0) return fail(ErrorKind::InvalidHashString, "Odd number of digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    for (size_t k = i; k < i + 2; ++k) {
      if (hex_value(text[k]) < 0) {
        // Show the whole character the offending byte starts (or belongs to).
        size_t start = k;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t end = start + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        return fail(ErrorKind::InvalidHashString, "Invalid character '" + lossy_utf8(text.substr(start, end - start)) +
                                                      "' at position " + std::to_string(start));
      }
    }
    bytes.push_back(static_cast<std::uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
  }
  if (bytes.size() != 32) return fail(ErrorKind::InvalidHashString, "hash_bytes length: " + std::to_string(bytes.size()));
  HashBytes out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace drusk
