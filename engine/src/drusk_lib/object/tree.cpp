#include "drusk_lib/object/tree.h"

#include "drusk_lib/object/tree_listing.h"

#include <array>
#include <cstdint>

#include "utils/file.h"

namespace drusk {

namespace fs = std::filesystem;

namespace {

// Length of the Unicode white-space character at `text[i]`, 0 when there is none.
size_t whitespace_at(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;                         // U+0085, U+00A0
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                           // U+1680
  if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return at(2) >= 0x80 ? 3 : 0;                                                      // U+2000-200A, 2028, 2029, 202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                           // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                           // U+3000
  return 0;
}

// Position and length of the first white-space character from `from`.
std::pair<size_t, size_t> find_whitespace(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (size_t len = whitespace_at(text, i)) return {i, len};
  return {std::string_view::npos, 0};
}

}  // namespace

std::optional<DiffMeta> Tree::get_meta(const fs::path& object_dir) const { return object_meta(object_dir, hash, true); }

namespace {

// Reads the lines of a tree object text by one set of rules for every form a
// listing is kept in: sink.reserve(tree lines, blob lines) first, then
// sink.add(kind, id, name) for each line in order. FailedToParseObjectRecord
// for a malformed line.
template <class Sink>
Status read_tree_lines(std::string_view text, Sink& sink) {
  // A commit's listings are all held at once: each list is sized to the
  // lines of its kind (counted by their first word) rather than grown.
  size_t tree_lines = 0, blob_lines = 0;
  for (std::string_view scan = text; !scan.empty();) {
    const size_t end = scan.find('\n');
    const std::string_view line = scan.substr(0, end);
    tree_lines += line.size() > 4 && line.substr(0, 4) == Tree::kKind && whitespace_at(line, 4) > 0;
    blob_lines += line.size() > 4 && line.substr(0, 4) == Blob::kKind && whitespace_at(line, 4) > 0;
    scan = end == std::string_view::npos ? std::string_view() : scan.substr(end + 1);
  }
  sink.reserve(tree_lines, blob_lines);
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return fail(ErrorKind::FailedToParseObjectRecord);
    auto [kind_end, kind_ws] = find_whitespace(line, 0);
    if (kind_end == std::string_view::npos) return fail(ErrorKind::FailedToParseObjectRecord);
    std::string_view kind = line.substr(0, kind_end);
    std::string_view after = line.substr(kind_end + kind_ws);
    if (after.empty()) return fail(ErrorKind::FailedToParseObjectRecord);
    auto [id_end, id_ws] = find_whitespace(after, 0);
    if (id_end == std::string_view::npos) return fail(ErrorKind::FailedToParseObjectRecord);
    sink.add(kind, after.substr(0, id_end), after.substr(id_end + id_ws));
  }
  return {};
}

// The 32 bytes whose lower-case hexadecimal text `text` is, if it is one.
// A commit of many files has as many ids: a table, not a chain of tests.
std::optional<Digest> lower_hex_digest(std::string_view text) {
  static constexpr auto kValue = [] {
    std::array<std::int8_t, 256> value{};
    value.fill(-1);
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<std::int8_t>(c - 'a' + 10);
    return value;
  }();
  Digest out{};
  if (text.size() != 2 * out.size()) return std::nullopt;
  int bad = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = kValue[static_cast<unsigned char>(text[2 * i])];
    const int low = kValue[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= high | low;
    out[i] = static_cast<std::uint8_t>((high << 4) | (low & 15));
  }
  if (bad < 0) return std::nullopt;
  return out;
}

}  // namespace

Result<std::pair<std::vector<Tree>, std::vector<Blob>>> Tree::parse_object(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return fail(text.error());
  struct Sink {
    std::vector<Tree> trees;
    std::vector<Blob> blobs;
    void reserve(size_t tree_lines, size_t blob_lines) {
      trees.reserve(tree_lines);
      blobs.reserve(blob_lines);
    }
    void add(std::string_view kind, std::string_view id, std::string_view name) {
      if (kind == Tree::kKind)
        trees.push_back(Tree::from_object(std::string(name), std::string(id)));
      else if (kind == Blob::kKind)
        blobs.push_back(Blob::from_object(std::string(name), std::string(id)));
    }
  } sink;
  DRUSK_TRY(read_tree_lines(*text, sink));
  return std::make_pair(std::move(sink.trees), std::move(sink.blobs));
}

Result<TreeListing> TreeListing::parse_object(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return fail(text.error());
  struct Sink {
    TreeListing listing;
    void reserve(size_t tree_lines, size_t blob_lines) {
      listing.trees.reserve(tree_lines);
      listing.blobs.reserve(blob_lines);
    }
    void add(std::string_view kind, std::string_view id, std::string_view name) {
      if (kind == Tree::kKind) {
        listing.trees.push_back(Tree::from_object(std::string(name), std::string(id)));
      } else if (kind == Blob::kKind) {
        listing.names.append(name);
        BlobLine line{listing.names.size(), kNoText, lower_hex_digest(id)};
        if (!line.id) {
          line.text_id = static_cast<std::uint32_t>(listing.text_ids.size());
          listing.text_ids.emplace_back(std::string(id));
        }
        listing.blobs.push_back(line);
      }
    }
  } sink;
  DRUSK_TRY(read_tree_lines(*text, sink));
  sink.listing.names.shrink_to_fit();
  return std::move(sink.listing);
}

std::string tree_text(const std::vector<TreeLine>& lines) {
  std::string text;
  size_t written = 0;
  for (const TreeLine& line : lines) {
    if (!line.id) continue;
    text.append(line.kind);
    text.push_back(' ');
    text.append(*line.id);
    text.push_back(' ');
    text.append(*line.name);
    ++written;
    if (written < lines.size()) text.push_back('\n');
  }
  return text;
}

}  // namespace drusk
