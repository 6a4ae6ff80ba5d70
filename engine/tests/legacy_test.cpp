// The legacy binary index and HEAD, and their migration.
#include <gtest/gtest.h>

#include <blake3.h>

#include <filesystem>

#include "tree_fixture.h"
#include "utils/legacy_index/legacy_index.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TreeRepoTest;

// Shifts by 56 first and by 0 last, so the most significant byte comes first: 111 becomes seven
// zero bytes and then 0x6F.
void put_be64(std::string& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The parts of an entry that the tests vary. entry_bytes fills ctime, dev and ino with fixed
// numbers.
struct LegacyEntry {
  std::int64_t mtime;
  std::uint64_t size;
  std::uint8_t stage;
  // A byte and not a bool, so that a test can write values other than 0 and 1.
  std::uint8_t is_dir;
  // The first of 32 consecutive hash bytes: 10 gives 10, 11 and so on up to 41.
  std::uint8_t hash_first;
  std::string path;
  std::uint64_t len = 0;  // 0: the right length for the path
};

std::string entry_bytes(const LegacyEntry& e) {
  std::string out;
  put_be64(out, 111);  // ctime
  put_be64(out, static_cast<std::uint64_t>(e.mtime));
  put_be64(out, 222);  // dev
  put_be64(out, 333);  // ino
  put_be64(out, e.size);
  // For "a.txt" the field holds 5 + 81 = 86. Because 0 picks this computed length, a test cannot
  // ask for a stored length of 0.
  put_be64(out, e.len ? e.len : e.path.size() + 81);
  out.push_back(static_cast<char>(e.stage));
  out.push_back(static_cast<char>(e.is_dir));
  for (int i = 0; i < 32; ++i) out.push_back(static_cast<char>(e.hash_first + i));
  out += e.path;
  return out;
}

// Header, entries and the BLAKE3 checksum of both.
std::string legacy_file(const std::vector<LegacyEntry>& entries) {
  std::string out = "DIRC";
  put_be64(out, 0);
  // Cuts the 12 bytes built so far back to 8, which leaves "DIRC" and four zero bytes.
  out.resize(8);
  for (const LegacyEntry& e : entries) out += entry_bytes(e);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, out.data(), out.size());
  std::uint8_t digest[32];
  blake3_hasher_finalize(&hasher, digest, 32);
  out.append(reinterpret_cast<const char*>(digest), 32);
  return out;
}

class LegacyTest : public TreeRepoTest {
 protected:
  // Each test starts without the new index, because a migration leaves an existing one as it is.
  LegacyTest() { fs::remove(repo() / "DRUSKINDEX"); }
  std::string index_text() { return read(".drusk/DRUSKINDEX"); }
};

// Stages 0 to 3 become Unchanged, Added, Deleted and Modified, and a stage outside them, here 7,
// is read as Unchanged. The last entry also shows that an empty path is accepted.
TEST_F(LegacyTest, EntriesBecomeIndexEntries) {
  write(".drusk/index", legacy_file({
                            {1, 5, 0, 0, 0, "a.txt"},
                            {2, 0, 1, 1, 10, "d"},
                            {3, 1, 2, 0, 20, "d/é.txt"},
                            {4, 1, 3, 7, 30, "m"},
                            {5, 1, 7, 0, 40, ""},
                        }));
  auto index = drusk_.parse_legacy_index();
  ASSERT_TRUE(index) << index.error().debug();
  ASSERT_EQ(index->entries.size(), 5u);
  const DiffStatus statuses[] = {DiffStatus::Unchanged, DiffStatus::Added, DiffStatus::Deleted, DiffStatus::Modified,
                                 DiffStatus::Unchanged};
  for (size_t i = 0; i < 5; ++i) {
    const Entry& e = index->entries[i];
    EXPECT_EQ(e.status, statuses[i]) << i;
    EXPECT_EQ(e.mtime.unix_seconds(), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(e.mtime.nanos, 0u);
  }
  EXPECT_TRUE(index->entries[1].is_dir);
  EXPECT_TRUE(index->entries[3].is_dir);  // any non-zero byte
  EXPECT_EQ(index->entries[2].path, "d/é.txt");
  // The first entry's hash bytes count up from 0, so the byte at position 1 is 1.
  EXPECT_EQ(index->entries[0].hash[1], 1);
  EXPECT_EQ(index->lookup.count("d"), 1u);

  ASSERT_TRUE(drusk_.migrate_index());
  const std::string text = index_text();
  // The legacy mtime counts seconds and the JSON nanoseconds, so 1 is written as 1000000000.
  EXPECT_NE(text.find("\"mtime\":1000000000,\"path\":\"a.txt\",\"size\":5,\"status\":\"Unchanged\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"status\":\"Modified\""), std::string::npos);
}

TEST_F(LegacyTest, ChecksumOnlyFileHasNoEntries) {
  const std::string file = legacy_file({});
  // 8 header bytes and 32 checksum bytes.
  ASSERT_EQ(file.size(), 40u);
  write(".drusk/index", file);
  auto index = drusk_.parse_legacy_index();
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->entries.empty());
}

TEST_F(LegacyTest, DamagedLegacyIndexMigratesToAnEmptyIndex) {
  std::string flipped = legacy_file({{1, 5, 0, 0, 0, "a.txt"}});
  // Byte 20 lies in the first entry's mtime (bytes 16 to 23), so the fields still have their right
  // lengths and the checksum alone gives the change away.
  flipped[20] ^= 1;
  std::string truncated = legacy_file({{1, 5, 0, 0, 0, "a.txt"}});
  truncated.erase(8, 10);  // checksum no longer matches either
  const std::string cases[] = {
      flipped,
      truncated,
      "short",
      legacy_file({{1, 5, 0, 0, 0, "a.txt", 80}}),          // len below 81
      legacy_file({{1, 5, 0, 0, 0, "a\xff"}}),               // path not UTF-8
      legacy_file({{1, 5, 0, 0, 0, "a.txt", 81 + 5 + 40}}),  // runs past the end
      "",
  };
  for (const std::string& bytes : cases) {
    // The previous round's migration wrote this file. If it stayed, the next migration would do
    // nothing and the check of its text would prove nothing.
    fs::remove(repo() / "DRUSKINDEX");
    write(".drusk/index", bytes);
    auto index = drusk_.parse_legacy_index();
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind(), ErrorKind::Wrapped);
    ASSERT_TRUE(drusk_.migrate_index());
    EXPECT_EQ(index_text(), "{\"entries\":[]}");
    EXPECT_EQ(read(".drusk/index"), bytes);  // never changed
  }
  // The parser itself reports plain text, which parse_legacy_index passes on as an error of kind
  // Wrapped.
  auto flipped_error = legacy_index::Index::parse(flipped);
  ASSERT_FALSE(flipped_error);
  EXPECT_EQ(flipped_error.error(), "Index file corrupted");
}

TEST_F(LegacyTest, MigrateWritesIndexAndHeadOnce) {
  // Just the first line counts, without the spaces around it.
  write(".drusk/HEAD", "  feature/x \nsecond line\n");
  ASSERT_TRUE(drusk_.migrate());
  EXPECT_EQ(index_text(), "{\"entries\":[]}");
  EXPECT_EQ(read(".drusk/DRUSKHEAD"), "feature/x");
  // Both exist now: nothing is read or written again.
  write(".drusk/HEAD", "other");
  write(".drusk/index", legacy_file({{1, 5, 0, 0, 0, "a.txt"}}));
  ASSERT_TRUE(drusk_.migrate());
  EXPECT_EQ(index_text(), "{\"entries\":[]}");
  EXPECT_EQ(read(".drusk/DRUSKHEAD"), "feature/x");
}

// The index is migrated before HEAD, so a missing HEAD fails the call but leaves the empty index
// behind. A second call finds that index and fails on HEAD again.
TEST_F(LegacyTest, NewRepositoryGetsAnEmptyIndexAndFailsWithoutHead) {
  auto first = drusk_.migrate();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Io);
  EXPECT_EQ(index_text(), "{\"entries\":[]}");
  EXPECT_FALSE(fs::exists(repo() / "DRUSKHEAD"));
  auto again = drusk_.migrate();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace drusk
