// The BLAKE3 build and its multi-threaded update against the official test
// vectors and against the reference (serial) update.
#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "utils/hash_object/blake3_parallel.h"
#include "utils/hash_object/hash_object.h"

namespace drusk {
namespace {

using Update = void (*)(blake3_hasher*, const void*, std::size_t);

void serial_update(blake3_hasher* h, const void* data, std::size_t len) {
  blake3_hasher_update(h, data, len);
}
void parallel_update(blake3_hasher* h, const void* data, std::size_t len) {
  blake3_hasher_update_parallel(h, data, len);
}

// Hashes `data` fed to `update` in pieces of the given lengths (the last
// piece takes whatever is left).
std::string digest_in_pieces(const std::vector<std::uint8_t>& data, Update update,
                             const std::vector<std::size_t>& pieces = {}) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  std::size_t pos = 0;
  for (std::size_t piece : pieces) {
    const std::size_t n = std::min(piece, data.size() - pos);
    update(&h, data.data() + pos, n);
    pos += n;
  }
  update(&h, data.data() + pos, data.size() - pos);
  Digest d{};
  blake3_hasher_finalize(&h, d.data(), d.size());
  return to_hex(d);
}

std::vector<std::uint8_t> vector_input(std::size_t len) {
  std::vector<std::uint8_t> data(len);
  for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  return data;
}

struct Vector {
  std::size_t len;
  const char* hash;  // first 32 bytes of the official extended output
};

// From the BLAKE3 repository's test_vectors/test_vectors.json.
constexpr Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
    {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
    {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
    {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
    {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
    {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
    {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

TEST(Blake3Vectors, OneShotSerialAndParallel) {
  for (const auto& v : kVectors) {
    const auto data = vector_input(v.len);
    EXPECT_EQ(digest_in_pieces(data, serial_update), v.hash) << "serial, length " << v.len;
    EXPECT_EQ(digest_in_pieces(data, parallel_update), v.hash) << "parallel, length " << v.len;
  }
}

TEST(Blake3Vectors, InPieces) {
  // Piece lengths that cut inside blocks and chunks, at chunk boundaries, and
  // that leave a partial chunk before a large parallel update.
  const std::vector<std::vector<std::size_t>> cuts = {
      {1}, {63, 1, 64}, {1023}, {1024}, {1025}, {7, 1024 * 3 + 5}, {1024 * 2, 1}, {100, 16384}, {17000, 1}};
  for (const auto& v : kVectors) {
    const auto data = vector_input(v.len);
    for (const auto& pieces : cuts) {
      EXPECT_EQ(digest_in_pieces(data, serial_update, pieces), v.hash) << "serial, length " << v.len;
      EXPECT_EQ(digest_in_pieces(data, parallel_update, pieces), v.hash)
          << "parallel, length " << v.len << ", first piece " << pieces[0];
    }
  }
}

TEST(Blake3Parallel, MatchesSerialOnRandomInputs) {
  std::mt19937_64 rng(20261221);
  std::vector<std::uint8_t> data(40u << 20);  // 40 MiB
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());

  const std::size_t kChunk = 1024;
  // Lengths at chunk and subtree boundaries (powers of two chunks and one
  // byte either side), at the task split size, and a few odd ones.
  std::vector<std::size_t> lengths = {16383, 16384, 16385, 3 * kChunk * 1024 + 17, data.size()};
  for (std::size_t chunks : {16u, 64u, 256u, 1024u, 4096u, 16384u}) {
    for (long delta : {-1L, 0L, 1L}) lengths.push_back(chunks * kChunk + delta);
  }
  for (int i = 0; i < 6; ++i) lengths.push_back(16384 + rng() % (data.size() - 16384));

  for (std::size_t len : lengths) {
    const std::vector<std::uint8_t> input(data.begin(), data.begin() + static_cast<long>(len));
    const std::string expected = digest_in_pieces(input, serial_update);
    EXPECT_EQ(digest_in_pieces(input, parallel_update), expected) << "length " << len;
    // A header-sized first piece, as when an object is hashed, and an odd cut.
    EXPECT_EQ(digest_in_pieces(input, parallel_update, {11}), expected) << "length " << len;
    EXPECT_EQ(digest_in_pieces(input, parallel_update, {len / 3, 5 * kChunk}), expected) << "length " << len;
  }
}

TEST(Blake3Parallel, ReportsHashedPiecesOnce) {
  // The pieces reported as hashed (whose memory a caller may then release)
  // lie inside the input, never overlap, and cover nearly all of it.
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> data((24u << 20) + 777);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::mutex mutex;
  std::map<const std::uint8_t*, std::size_t> pieces;
  const HashedPieceFn record = [&](const std::uint8_t* p, std::size_t len) {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(pieces.emplace(p, len).second);
  };

  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, "blob 25166601\n", 14);  // a header first, as for an object
  blake3_hasher_update_parallel(&h, data.data(), data.size(), &record);
  Digest d{};
  blake3_hasher_finalize(&h, d.data(), d.size());

  blake3_hasher ref;
  blake3_hasher_init(&ref);
  blake3_hasher_update(&ref, "blob 25166601\n", 14);
  blake3_hasher_update(&ref, data.data(), data.size());
  Digest want{};
  blake3_hasher_finalize(&ref, want.data(), want.size());
  EXPECT_EQ(to_hex(d), to_hex(want));

  std::size_t covered = 0;
  const std::uint8_t* end_of_last = data.data();
  for (const auto& [p, len] : pieces) {
    EXPECT_GE(p, end_of_last);
    EXPECT_LE(p + len, data.data() + data.size());
    EXPECT_LE(len, kHashedPieceLen);
    end_of_last = p + len;
    covered += len;
  }
  EXPECT_GT(covered, data.size() * 9 / 10);
}

}  // namespace
}  // namespace drusk
