/*
 * Checks that exported files come out as a readable ZIP archive, with names, contents, checksums
 * and times taken from the raw bytes by a small reader written here. The first tests call
 * write_zip on a made-up object store: Fixture lays out the objects, write_zip turns the file list
 * into an archive, and read_zip parses it. The later ones go through export_commit on a
 * repository, which adds the lock, the archive name and the commit lookup. After a cancel or a
 * failure the archive left on disk is checked as well as the error.
 */
#include "drusk_lib/export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What the central directory says about one entry.
struct ZipEntry {
  std::string name;
  uint16_t made_by = 0;
  uint16_t flags = 0;  // general purpose bits
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  // For entries made on Unix, which have 3 in the high byte of made_by, the upper 16 bits hold the
  // file mode.
  uint32_t external = 0;
  uint64_t local_offset = 0;
  std::string data;
};

// Reads a little-endian number of at most four bytes, starting from its highest byte: the bytes 34
// 12 give 0x12, then 0x12 << 8 | 0x34 = 0x1234. The cast keeps bytes above 0x7F from being
// sign-extended, and at() throws on a cut-off archive instead of reading past its end.
uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

// The CRC-32 that ZIP uses, worked out bit by bit from the expected content. 0u - (crc & 1u) is
// all ones when the low bit is set and zero otherwise, so the polynomial is mixed in only for a
// set bit.
uint32_t crc32_of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Reads the end record and the central directory of a (small) archive, and
// each entry's stored bytes through its local header.
std::vector<ZipEntry> read_zip(const fs::path& path) {
  std::string z = testing::read_file(path);
  size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(eocd, std::string::npos) << "no end of central directory";
  // EXPECT_NE only records the failure, and ASSERT_NE cannot be used in a function that returns a
  // value, so this return keeps npos out of the offsets below.
  if (eocd == std::string::npos) return {};
  uint32_t count = le(z, eocd + 10, 2);
  size_t at = le(z, eocd + 16, 4);
  std::vector<ZipEntry> out;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(z.substr(at, 4), std::string("PK\x01\x02", 4));
    ZipEntry e;
    e.made_by = le(z, at + 4, 2);
    e.flags = le(z, at + 8, 2);
    e.method = le(z, at + 10, 2);
    e.dos_time = le(z, at + 12, 2);
    e.dos_date = le(z, at + 14, 2);
    e.crc = le(z, at + 16, 4);
    e.size = le(z, at + 24, 4);
    uint32_t name_len = le(z, at + 28, 2), extra_len = le(z, at + 30, 2), comment_len = le(z, at + 32, 2);
    e.external = le(z, at + 38, 4);
    e.local_offset = le(z, at + 42, 4);
    e.name = z.substr(at + 46, name_len);
    size_t local = e.local_offset;
    // The local header has its own name and extra lengths, and its extra field may differ from the
    // central one, so the start of the data is worked out from these. Taking e.size bytes is right
    // only for stored entries, where the uncompressed size is also the size in the archive.
    uint32_t lname = le(z, local + 26, 2), lextra = le(z, local + 28, 2);
    e.data = z.substr(local + 30 + lname + lextra, e.size);
    out.push_back(e);
    // A central record is 46 fixed bytes plus three variable parts: for the name "one" without
    // extra field or comment, the next record starts 49 bytes on.
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

// A tiny object store with the files of a fake commit.
struct Fixture {
  // Must stay the first member, because the paths below are initialised from it in declaration
  // order.
  TempDir dir;
  fs::path workdir = dir.path() / "work";
  fs::path objects = dir.path() / "objects";
  fs::path out = dir.path() / "out";
  std::vector<ExportFile> files;

  Fixture() { fs::create_directories(out); }

  void add(const std::string& relative, const std::string& content, bool with_id = true) {
    // The id is the file's index, padded in front with 'a' to 64 characters, not a hash of the
    // content. The second file gets 63 times 'a' and then 1, so files with equal content still
    // have different ids.
    std::string id = std::to_string(files.size());
    id = std::string(64 - id.size(), 'a') + id;
    fs::create_directories(objects / id.substr(0, 2));
    std::ofstream(objects / id.substr(0, 2) / id.substr(2), std::ios::binary) << content;
    files.push_back({workdir / relative, with_id ? std::optional<std::string>(id) : std::nullopt});
  }
};

TEST(WriteZip, StoredEntriesWithCrcPermissionsAndOneTime) {
  Fixture f;
  f.add("a/b/c.txt", "hello");
  f.add("empty", "");
  // 3 MiB and 17 bytes is an odd size, so copying in power-of-two blocks has to end with a partial
  // one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  f.add("big.bin", big);
  f.add("\xc3\xa9t\xc3\xa9.txt", "utf8");
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(write_zip(f.files, f.workdir, f.objects, f.out / "x.zip", nullptr, cancel));

  auto entries = read_zip(f.out / "x.zip");
  ASSERT_EQ(entries.size(), 4u);
  const char* names[] = {"a/b/c.txt", "empty", "big.bin", "\xc3\xa9t\xc3\xa9.txt"};
  const std::string contents[] = {"hello", "", big, "utf8"};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_EQ(entries[i].method, 0) << "stored";
    EXPECT_EQ(entries[i].made_by >> 8, 3) << "unix";
    // 0100644 is a regular file that its owner may write and everyone may read.
    EXPECT_EQ(entries[i].external >> 16, 0100644u);
    EXPECT_EQ(entries[i].data, contents[i]);
    EXPECT_EQ(entries[i].crc, crc32_of(contents[i]));
    EXPECT_EQ(entries[i].dos_time, entries[0].dos_time);
    EXPECT_EQ(entries[i].dos_date, entries[0].dos_date);
  }
}

TEST(WriteZip, ProgressAfterEachFileEndsAtExactly100) {
  Fixture f;
  f.add("one", "1");
  f.add("two", "2", /*with_id=*/false);  // counted, but no entry
  f.add("three", "3");
  std::vector<std::pair<float, std::string>> seen;
  ExportProgress progress = [&](float p, const std::string& path) { seen.emplace_back(p, path); };
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(write_zip(f.files, f.workdir, f.objects, f.out / "x.zip", &progress, cancel));
  ASSERT_EQ(seen.size(), 3u);
  // Progress counts the files of the list, not the entries: 1 of 3, 2 of 3, 3 of 3, though the
  // archive gets only two. The last value is compared exactly, so rounding must not leave it just
  // off 100.
  EXPECT_FLOAT_EQ(seen[0].first, 33.333336f);
  EXPECT_FLOAT_EQ(seen[1].first, 66.66667f);
  EXPECT_EQ(seen[2].first, 100.0f);
  EXPECT_EQ(seen[1].second, (f.workdir / "two").string());
  EXPECT_EQ(read_zip(f.out / "x.zip").size(), 2u);
}

TEST(WriteZip, CancelBeforeAFileLeavesAValidArchiveOfTheEntriesSoFar) {
  Fixture f;
  f.add("one", "1");
  f.add("two", "2");
  f.add("three", "3");
  std::atomic<bool> cancel{false};
  // The flag goes up after the first file, so the second must not be started. The archive still
  // has to be closed with its directory, or read_zip could not find the one entry.
  ExportProgress progress = [&](float, const std::string&) { cancel = true; };  // cancel after the first
  auto r = write_zip(f.files, f.workdir, f.objects, f.out / "x.zip", &progress, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  auto entries = read_zip(f.out / "x.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "one");

  std::atomic<bool> already{true};
  r = write_zip(f.files, f.workdir, f.objects, f.out / "y.zip", nullptr, already);
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(fs::exists(f.out / "y.zip"));
  EXPECT_TRUE(read_zip(f.out / "y.zip").empty());
}

TEST(WriteZip, MissingObjectIsIoAndTheArchiveStaysValid) {
  Fixture f;
  f.add("one", "1");
  f.add("two", "2");
  // Only the second object goes, so the failure comes when the first entry is already written.
  fs::remove_all(f.objects / f.files[1].id->substr(0, 2) / f.files[1].id->substr(2));
  std::atomic<bool> cancel{false};
  auto r = write_zip(f.files, f.workdir, f.objects, f.out / "x.zip", nullptr, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  auto entries = read_zip(f.out / "x.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data, "1");
}

TEST(WriteZip, EmptyListGivesAnEmptyArchiveAndOverwritesAnOldOne) {
  Fixture f;
  std::ofstream(f.out / "x.zip") << "old content";
  std::atomic<bool> cancel{false};
  int calls = 0;
  ExportProgress progress = [&](float, const std::string&) { ++calls; };
  ASSERT_TRUE(write_zip({}, f.workdir, f.objects, f.out / "x.zip", &progress, cancel));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(read_zip(f.out / "x.zip").empty());
}

// Bit 11 tells unzip tools the name is UTF-8; without it they read CP437.
TEST(WriteZip, NonAsciiNamesCarryTheUtf8Flag) {
  Fixture f;
  f.add("sub dir/\xe5\x9b\xbe\xe7\x89\x87 \xe6\x96\x87\xe4\xbb\xb6.psd", "psd");
  f.add("\xc3\xa9t\xc3\xa9.txt", "utf8");
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(write_zip(f.files, f.workdir, f.objects, f.out / "x.zip", nullptr, cancel));
  auto entries = read_zip(f.out / "x.zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "sub dir/\xe5\x9b\xbe\xe7\x89\x87 \xe6\x96\x87\xe4\xbb\xb6.psd");
  EXPECT_EQ(entries[1].name, "\xc3\xa9t\xc3\xa9.txt");
  for (const auto& e : entries) EXPECT_TRUE(e.flags & 0x800) << e.name;
}

TEST(WriteZip, ArchiveInAMissingFolderIsIo) {
  Fixture f;
  std::atomic<bool> cancel{false};
  auto r = write_zip({}, f.workdir, f.objects, f.out / "missing" / "x.zip", nullptr, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

TEST(ZipEntryName, RelativeToTheWorkdirAndNeverLeavingIt) {
  // Repeated and trailing slashes fall away. A path that climbs out, lies elsewhere or folds back
  // to the workdir itself gets an error, not a name.
  struct Case {
    const char* path;
    const char* workdir;
    const char* name;  // nullptr: InvalidTreePath
  } cases[] = {
      {"/w/a/b/c.txt", "/w", "a/b/c.txt"}, {"/w//a/b", "/w/", "a/b"},       {"rel/x", "rel", "x"},
      {"/w/../etc/passwd", "/w", nullptr}, {"/elsewhere/x", "/w", nullptr},  // absolute: would unpack outside
      {"w/sub/..", "w", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = zip_entry_name(c.path, c.workdir);
    if (c.name) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.name);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidTreePath);
    }
  }
}

}  // namespace
}  // namespace drusk

#include "ops_fixture.h"

namespace drusk {
namespace {

class ExportCommitTest : public testing::OpsRepoTest {};

TEST_F(ExportCommitTest, WritesNameDotZipWithEveryFileOfTheCommit) {
  write("a/b/c.txt", "deep");
  write("top.txt", "top");
  // An empty folder gets no entry, so only the two files are expected below.
  fs::create_directories(work() / "empty");
  std::string id = commit("first");
  write("top.txt", "changed after the commit");
  fs::path out = tmp_.path() / "out";
  fs::create_directories(out);
  std::atomic<bool> cancel{false};
  std::vector<float> seen;
  ExportProgress progress = [&](float p, const std::string&) { seen.push_back(p); };
  ASSERT_TRUE(drusk_.export_commit(id, "project 2024", out.string(), &progress, cancel));
  auto entries = read_zip(out / "project 2024.zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a/b/c.txt");
  EXPECT_EQ(entries[0].data, "deep");
  EXPECT_EQ(entries[1].name, "top.txt");
  EXPECT_EQ(entries[1].data, "top") << "the commit's content, not the folder's";
  EXPECT_EQ(seen, (std::vector<float>{50.0f, 100.0f}));
  EXPECT_FALSE(fs::exists(repo() / "EXPORT.lock"));
}

TEST_F(ExportCommitTest, HeldLockSkipsBadInputFails) {
  write("a.txt", "a");
  std::string id = commit("first");
  fs::path out = tmp_.path() / "out";
  fs::create_directories(out);
  std::atomic<bool> cancel{false};

  // The file's presence is enough to count as a running export. The call then returns success
  // without writing, which is why the result alone does not tell whether there is an archive.
  std::ofstream(repo() / "EXPORT.lock") << "1";
  bool skipped = false;
  EXPECT_TRUE(drusk_.export_commit(id, "x", out.string(), nullptr, cancel, &skipped));
  EXPECT_TRUE(skipped) << "the caller can tell nothing was written";
  EXPECT_FALSE(fs::exists(out / "x.zip"));
  fs::remove(repo() / "EXPORT.lock");
  EXPECT_TRUE(drusk_.export_commit(id, "x", out.string(), nullptr, cancel, &skipped));
  EXPECT_FALSE(skipped);
  EXPECT_TRUE(fs::exists(out / "x.zip"));
  fs::remove(out / "x.zip");

  // A well-formed id that no commit has, so it is the lookup that fails.
  auto missing = drusk_.export_commit(std::string(64, 'c'), "x", out.string(), nullptr, cancel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::CommitNotFound);
  EXPECT_FALSE(fs::exists(out / "x.zip"));

  // A name that would leave the folder, and no name at all (a hidden ".zip").
  for (const std::string name : {"../x", "a/b", ""}) {
    SCOPED_TRACE(name);
    auto refused = drusk_.export_commit(id, name, out.string(), nullptr, cancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InsufficientPermissions);
    EXPECT_FALSE(fs::exists(repo() / "EXPORT.lock"));
  }
  // This is where "../x" would have put its archive, one level above out.
  EXPECT_FALSE(fs::exists(tmp_.path() / "x.zip"));
  EXPECT_TRUE(fs::is_empty(out)) << "no .zip, nothing else";
}

// Entries carry the UTC time whatever the local time zone is.
TEST_F(ExportCommitTest, EntryTimesAreUtcInAnyTimeZone) {
  write("a.txt", "a");
  std::string id = commit("first");
  fs::path out = tmp_.path() / "out";
  fs::create_directories(out);
  std::atomic<bool> cancel{false};
  // Tokyo is nine hours ahead of UTC, so a local time in the entry would miss the window below by
  // 32400 seconds. The C library takes up the changed TZ at tzset.
  env_.set("TZ", "Asia/Tokyo");
  ::tzset();
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(drusk_.export_commit(id, "x", out.string(), nullptr, cancel));
  const std::time_t after = std::time(nullptr);
  env_.unset("TZ");
  ::tzset();
  auto entries = read_zip(out / "x.zip");
  ASSERT_EQ(entries.size(), 1u);
  // The ZIP date-time read as UTC.
  std::tm t{};
  // A DOS date keeps the years since 1980 in its top 7 bits, then 4 bits for the month and 5 for
  // the day, while tm counts years from 1900 and months from 0. 22629 gives 44 + 80 = 124, 3 - 1 =
  // 2 and 5, which is 5 March 2024.
  t.tm_year = (entries[0].dos_date >> 9) + 80;
  t.tm_mon = ((entries[0].dos_date >> 5) & 15) - 1;
  t.tm_mday = entries[0].dos_date & 31;
  t.tm_hour = entries[0].dos_time >> 11;
  t.tm_min = (entries[0].dos_time >> 5) & 63;
  // Seconds are stored halved in 5 bits, so 31 is kept as 15 and comes back as 30. The slack of 2
  // below allows for that.
  t.tm_sec = (entries[0].dos_time & 31) * 2;
  const std::time_t stamped = ::timegm(&t);
  EXPECT_GE(stamped, before - 2);
  EXPECT_LE(stamped, after + 2);
}

}  // namespace
}  // namespace drusk
