// The compact reading of a tree object gives the lines, ids and failures of
// the full one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drusk_lib/object/tree_listing.h"
#include "support/temp_dir.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {
namespace {

// Both constants spell the same 32 bytes in 64 hex digits, but as texts they differ, and the
// listing has to give back the spelling it read.
const std::string kLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// "id|name" of every blob line of the compact listing, the id as its text.
std::vector<std::string> compact_blobs(const TreeListing& listing) {
  std::vector<std::string> out;
  for (size_t i = 0; i < listing.blob_count(); ++i) {
    const TreeListing::BlobLine& line = listing.blobs[i];
    // An id held as bytes is turned back into hex; otherwise text_id leads to the stored text.
    // Both forms can then be compared with the strings of the full reading.
    const std::string id = line.id ? to_hex(*line.id) : *listing.text_ids.at(line.text_id);
    out.push_back(id + "|" + std::string(listing.blob_name(i)));
  }
  return out;
}

// The expected values come from Tree::parse_object, so the test shows that the two readers agree.
TEST(TreeListingTest, ReadsTheLinesTheFullReadingReads) {
  const std::vector<std::string> texts = {
      "",
      "tree " + kLower + " sub\nblob " + kLower + " a b.txt",
      "blob " + kLower + " x\r\nblob " + kLower + " \r\n",
      "blob " + kUpper + " upper\nblob " + kLower.substr(1) + " short\nblob " + kLower + "0 long",
      "blob zz" + kLower.substr(2) + " not-hex\nblob - dash\nlink " + kLower + " elsewhere",
      "blob\t" + kLower + "\xE3\x80\x80" + "wide space\ntree " + kUpper + " T",
  };
  testing::TempDir tmp;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The same file is overwritten for each text, and both readers parse it before the next one is
    // written.
    const auto file = tmp.write("tree", text);
    auto full = Tree::parse_object(file);
    auto compact = TreeListing::parse_object(file);
    ASSERT_TRUE(full && compact);
    EXPECT_EQ(compact->trees, full->first);
    std::vector<std::string> blobs;
    for (const Blob& b : full->second) blobs.push_back(*b.hash + "|" + b.name);
    EXPECT_EQ(compact_blobs(*compact), blobs);
    // Only the lower-case text of 32 bytes is held as bytes.
    for (const TreeListing::BlobLine& line : compact->blobs) EXPECT_EQ(line.id.has_value(), line.text_id == TreeListing::kNoText);
  }
  // An empty line between entries, a kind alone, a missing name and a name that is not UTF-8.
  for (const std::string& bad : {"tree " + kLower + " a\n\nblob " + kLower + " b", std::string("blob"),
                                 "blob " + kLower, "blob " + kLower + " \xff"}) {
    const auto file = tmp.write("tree", bad);
    auto full = Tree::parse_object(file);
    auto compact = TreeListing::parse_object(file);
    // Fails if either reader accepts the text, so below both hold an error to compare.
    ASSERT_FALSE(full || compact) << bad;
    EXPECT_EQ(compact.error().kind(), full.error().kind()) << bad;
  }
}

}  // namespace
}  // namespace drusk
