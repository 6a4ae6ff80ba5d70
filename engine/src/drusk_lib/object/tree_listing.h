// What one tree object lists, with its blob lines held compactly: the status
// of a large folder holds every listing of the commit at once, and a Blob per
// line (its name and 64-character id each in a string of its own) is most of
// that memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drusk_lib/object/tree.h"
#include "error/error.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {

struct TreeListing {
  static constexpr std::uint32_t kNoText = UINT32_MAX;

  struct BlobLine {
    size_t name_end = 0;               // where its name ends in `names`
    std::uint32_t text_id = kNoText;   // its id's place in `text_ids`, when `id` cannot hold it
    std::optional<Digest> id;          // the id, when its text is the lower-case hex of 32 bytes
  };

  std::vector<Tree> trees;                       // in the order of the text
  std::string names;                             // the blob lines' names, one after the other
  std::vector<BlobLine> blobs;                   // in the order of the text
  std::vector<std::optional<std::string>> text_ids;  // any other id, as its text

  size_t blob_count() const { return blobs.size(); }
  std::string_view blob_name(size_t i) const {
    const size_t from = i == 0 ? 0 : blobs[i - 1].name_end;
    return std::string_view(names).substr(from, blobs[i].name_end - from);
  }

  // The lines of the tree object at `path`, with the results and failures of
  // Tree::parse_object (the same lines, read by the same rules).
  static Result<TreeListing> parse_object(const std::filesystem::path& path);
};

}  // namespace drusk
