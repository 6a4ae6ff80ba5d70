// The index: its exact JSON form, the reader's tolerance and errors, the
// reuse test, id conversion and the update after a commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "drusk_lib/index.h"
#include "tree_fixture.h"

namespace drusk {
namespace {

namespace fs = std::filesystem;
using testing::TreeRepoTest;

// Fills the hash with consecutive values from `first`, so entries with different start bytes are
// easy to tell apart. The cast wraps past 255, which the large tests rely on: start 250 gives 250
// to 255, then 0 to 25.
HashBytes bytes_of(std::uint8_t first) {
  HashBytes h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(first + i);
  return h;
}

// The JSON text that `bytes_of(first)` should produce. The sum here is an int and does not wrap,
// so `first` must be at most 224 for the two helpers to agree; the tests pass 0, 1 and 200.
std::string hash_json(std::uint8_t first) {
  std::string out = "[";
  for (int i = 0; i < 32; ++i) out += (i ? "," : "") + std::to_string(first + i);
  return out + "]";
}

// Pins the text byte for byte. Keys come out in alphabetical order while entries keep the order
// they were given in.
TEST(IndexFormatTest, WritesCompactJsonWithSortedKeys) {
  Entry file{"a.txt", false, 5, *DateTime::from_parts(1700000000, 123456789), DiffStatus::Unchanged, bytes_of(0)};
  // The stored time is one signed count of nanoseconds: -1 s plus 999999999 ns is -1000000000 +
  // 999999999 = -1, the `mtime` expected below.
  Entry dir{"", true, 0, *DateTime::from_parts(-1, 999999999), DiffStatus::Added, bytes_of(200)};
  Entry odd{"q\"\\\n\x01/é", false, 0, *DateTime::from_parts(0, 0), DiffStatus::Deleted, bytes_of(1)};
  auto text = index_to_json({dir, file, odd});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"entries\":[{\"hash\":" + hash_json(200) +
                       ",\"is_dir\":true,\"mtime\":-1,\"path\":\"\",\"size\":0,\"status\":\"Added\"},"
                       "{\"hash\":" + hash_json(0) +
                       ",\"is_dir\":false,\"mtime\":1700000000123456789,\"path\":\"a.txt\",\"size\":5,"
                       "\"status\":\"Unchanged\"},"
                       "{\"hash\":" + hash_json(1) +
                       ",\"is_dir\":false,\"mtime\":0,\"path\":\"q\\\"\\\\\\n\\u0001/é\",\"size\":0,"
                       "\"status\":\"Deleted\"}]}");
  EXPECT_EQ(*index_to_json({}), "{\"entries\":[]}");
  // Reading it back gives the same entries.
  auto back = index_from_json(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (std::vector<Entry>{dir, file, odd}));
}

TEST(IndexFormatTest, LargeIndexReadsTheSameAsASmallOne) {
  // Large enough to be read in pieces; one path holds the text between two
  // entries, so a cut may fall inside it.
  std::vector<Entry> entries;
  // Entry 7000 carries "},{" inside its path, the same characters that separate two entries. A
  // reader that cut there without noticing it is within a string would split one entry in two.
  for (int i = 0; i < 30000; ++i)
    entries.push_back(Entry{"folder/file_" + std::to_string(i) + (i == 7000 ? "},{\"hash\":[" : ""), i % 3 == 0,
                            static_cast<std::uint64_t>(i), *DateTime::from_parts(i, 5), DiffStatus::Unchanged,
                            bytes_of(static_cast<std::uint8_t>(i))});
  auto text = index_to_json(entries);
  ASSERT_TRUE(text);
  ASSERT_GT(text->size(), 4u << 20);
  auto back = index_from_json(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, entries);
  // A damaged entry far into the file, and a NUL byte between two entries, still fail.
  const std::string nul(1, '\0');
  for (const std::string& damage : {std::string("\"status\":\"Gone\""), nul}) {
    std::string bad = *text;
    // The closing quote in the pattern makes it match this one path. Entry 25000 lies well behind
    // entry 7000, so a search for "},{" from here meets a real boundary and not the lookalike in
    // that path.
    size_t at = bad.find("\"path\":\"folder/file_25000\"");
    ASSERT_NE(at, std::string::npos);
    // The offset of 2 steps over "}," so the NUL lands just before the next entry's opening brace,
    // outside any string.
    if (damage == nul)
      bad.insert(bad.find("},{", at) + 2, damage);
    else
      bad.replace(bad.find("\"status\":\"Unchanged\"", at), 21, damage);
    EXPECT_FALSE(index_from_json(bad)) << damage;
  }
}

// Written in pieces, a large index is the same text as its entries written
// one by one and joined; the writer hands it out in pieces of bounded size.
TEST(IndexFormatTest, LargeIndexIsWrittenInPiecesOfTheSameText) {
  std::vector<Entry> entries;
  for (int i = 0; i < 70000; ++i)
    entries.push_back(Entry{"d/f" + std::to_string(i), false, static_cast<std::uint64_t>(i), *DateTime::from_parts(i, 1),
                            DiffStatus::Unchanged, bytes_of(static_cast<std::uint8_t>(i))});
  std::string expected = "{\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    auto one = index_to_json({entries[i]});
    ASSERT_TRUE(one);
    if (i > 0) expected += ",";
    // The wrapper is 12 characters in front and 2 behind, hence a length of size - 14. This ties
    // the piecewise writer to the single-entry form: any comma lost or doubled where two pieces
    // meet shows up as a difference.
    expected += one->substr(12, one->size() - 14);  // without {"entries":[ and ]}
  }
  expected += "]}";
  std::string joined;
  size_t pieces = 0, largest = 0;
  ASSERT_TRUE(write_index_json(entries, [&](std::string_view piece) -> Status {
    joined.append(piece);
    ++pieces;
    largest = std::max(largest, piece.size());
    return {};
  }));
  EXPECT_EQ(joined, expected);
  EXPECT_GT(pieces, 1u);
  // No piece may exceed 2 MiB, so what a caller has to hold at once stays bounded however many
  // entries there are.
  EXPECT_LE(largest, 2u << 20);
  // A failing writer ends it at once; an entry the format cannot hold fails
  // before anything is handed out.
  size_t calls = 0;
  // The callback's error must stop the loop and come back as the result. One call in total shows
  // that no further piece is offered after the refusal.
  auto refused = write_index_json(entries, [&](std::string_view) -> Status {
    ++calls;
    return fail(ErrorKind::Io);
  });
  EXPECT_FALSE(refused);
  EXPECT_EQ(calls, 1u);
  // A lone 0xff byte is not valid UTF-8. Entry 50000 sits several megabytes into the text, so a
  // writer that checked entries only as it reached them would already have handed out pieces, and
  // the count below would not be 0.
  entries[50000].path = "\xff";
  calls = 0;
  EXPECT_FALSE(write_index_json(entries, [&](std::string_view) -> Status {
    ++calls;
    return {};
  }));
  EXPECT_EQ(calls, 0u);
}

TEST(IndexFormatTest, LookupFindsEveryPathAndTheLastEntryOfARepeatedOne) {
  std::vector<Entry> entries;
  for (int i = 0; i < 5000; ++i) {
    Entry e;
    // Paths repeat after 4000, so p0 to p999 occur twice and the rest once. The size holds the
    // entry's position, which tells the two occurrences apart.
    e.path = "p" + std::to_string(i % 4000);
    e.size = static_cast<std::uint64_t>(i);
    entries.push_back(std::move(e));
  }
  Entry root;
  root.is_dir = true;
  entries.push_back(std::move(root));
  const EntryLookup lookup(entries);
  // 4000 distinct names plus the root, whose path is the empty string; the 1000 repeats add
  // nothing.
  EXPECT_EQ(lookup.size(), 4001u);
  for (int i = 0; i < 4000; ++i) {
    auto found = lookup.find("p" + std::to_string(i));
    ASSERT_NE(found, lookup.end()) << i;
    // The later entry wins: p5 is stored at positions 5 and 4005, and the lookup must return size
    // 4005, while p1000 occurs once and gives 1000.
    EXPECT_EQ(found->second->size, static_cast<std::uint64_t>(i < 1000 ? i + 4000 : i));
  }
  EXPECT_TRUE(lookup.at("")->is_dir);
  EXPECT_EQ(lookup.count("p4000"), 0u);
  EXPECT_THROW(lookup.at("p4000"), std::out_of_range);
  // A lookup without entries must still answer: `find` gives `end()`, and the empty path is absent
  // unless a root entry was put in.
  const EntryLookup empty;
  EXPECT_EQ(empty.find("p1"), empty.end());
  EXPECT_EQ(EntryLookup(std::vector<Entry>{}).count(""), 0u);
}

TEST(IndexFormatTest, WhatTheFormatCannotHoldIsAnError) {
  // 10^10 seconds are 10^19 nanoseconds, above the signed 64-bit maximum of about 9.22 * 10^18, so
  // the time cannot be written as `mtime`.
  Entry late{"x", false, 0, *DateTime::from_parts(10'000'000'000, 0), DiffStatus::Unchanged, {}};  // year 2286
  Entry bad_path{"a\xff", false, 0, DateTime{}, DiffStatus::Unchanged, {}};
  for (const Entry& e : {late, bad_path}) {
    auto text = index_to_json({e});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), ErrorKind::Io);
  }
}

TEST(IndexFormatTest, ReaderAcceptsEveryValidForm) {
  const std::string h = hash_json(0);
  const std::string forms[] = {
      // keys in any order, white space, unknown keys at both levels
      " { \"extra\" : [1, {\"x\": null}], \"entries\" : [ {\"status\":\"Unchanged\",\"size\":5,\"path\":\"a.txt\","
      "\"mtime\":7000000000,\"is_dir\":false,\"hash\":" + h + ",\"more\":1.5e3} ] } \n",
      // a record as the array of its values in declaration order
      "{\"entries\":[[\"a.txt\",false,5,7000000000,\"Unchanged\"," + h + "]]}",
      "[[[\"a.txt\",false,5,7000000000,\"Unchanged\"," + h + "]]]",
      // the one-key object form of a status
      "{\"entries\":[{\"hash\":" + h + ",\"is_dir\":false,\"mtime\":7000000000,\"path\":\"a\\u002etxt\",\"size\":5,"
      "\"status\":{\"Unchanged\":null}}]}",
  };
  for (const std::string& text : forms) {
    auto entries = index_from_json(text);
    ASSERT_TRUE(entries) << text << ": " << entries.error();
    ASSERT_EQ(entries->size(), 1u) << text;
    const Entry& e = entries->front();
    EXPECT_EQ(e.path, "a.txt");
    EXPECT_EQ(e.size, 5u);
    EXPECT_EQ(e.mtime.unix_seconds(), 7);
    EXPECT_EQ(e.hash, bytes_of(0));
  }
}

class IndexTest : public TreeRepoTest {};

// Damage must surface as InvalidIndexFile from `build_workdir_map`, and the file must keep its
// bytes: the reader neither repairs nor replaces it. The last text nests 100000 arrays, so the
// parser has to refuse deep nesting with an error instead of recursing until the stack runs out.
TEST_F(IndexTest, DamagedIndexFilesAreInvalidAndLeftAsTheyAre) {
  const std::string h = hash_json(0);
  auto entry = [&](const std::string& fields) { return "{\"entries\":[{" + fields + "}]}"; };
  const std::string ok = "\"hash\":" + h + ",\"is_dir\":false,\"mtime\":1,\"path\":\"a\",\"size\":1,";
  const std::string cases[] = {
      "",
      "not json",
      "{\"entries\":[]} trailing",
      "{\"other\":[]}",
      "{\"entries\":[],\"entries\":[]}",
      entry(ok),                                        // no status
      entry(ok + "\"status\":\"Renamed\""),             // not one of the four
      entry(ok + "\"status\":\"Unchanged\",\"size\":1"),  // a key twice
      entry("\"hash\":[1,2,3],\"is_dir\":false,\"mtime\":1,\"path\":\"a\",\"size\":1,\"status\":\"Added\""),
      entry("\"hash\":" + h.substr(0, h.size() - 1) + ",256],\"is_dir\":false,\"mtime\":1,\"path\":\"a\",\"size\":1,"
            "\"status\":\"Added\""),
      entry("\"hash\":" + h + ",\"is_dir\":false,\"mtime\":1.5,\"path\":\"a\",\"size\":1,\"status\":\"Added\""),
      entry("\"hash\":" + h + ",\"is_dir\":false,\"mtime\":99999999999999999999,\"path\":\"a\",\"size\":1,"
            "\"status\":\"Added\""),
      entry("\"hash\":" + h + ",\"is_dir\":false,\"mtime\":1,\"path\":\"a\",\"size\":-1,\"status\":\"Added\""),
      entry("\"hash\":" + h + ",\"is_dir\":0,\"mtime\":1,\"path\":\"a\",\"size\":1,\"status\":\"Added\""),
      entry("\"hash\":" + h + ",\"is_dir\":false,\"mtime\":1,\"path\":\"\\ud800\",\"size\":1,\"status\":\"Added\""),
      "{\"entries\":[{\"hash\":" + h,  // cut short
      std::string(100000, '['),
  };
  for (const std::string& text : cases) {
    write(".drusk/DRUSKINDEX", text);
    auto map = drusk_.build_workdir_map();
    ASSERT_FALSE(map) << text;
    EXPECT_EQ(map.error().kind(), ErrorKind::InvalidIndexFile) << text;
    EXPECT_EQ(read(".drusk/DRUSKINDEX"), text);
  }
  // The JSON is complete before the stray byte, yet the kind is Io, not InvalidIndexFile: text
  // that is not UTF-8 counts as a failed read. A missing file is reported the same way.
  write(".drusk/DRUSKINDEX", "{\"entries\":[]}\xff");
  auto not_utf8 = drusk_.build_workdir_map();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), ErrorKind::Io);
  fs::remove(repo() / "DRUSKINDEX");
  auto missing = drusk_.build_workdir_map();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

// A large index file is read a block at a time; whatever its text, the
// result is the one its whole text gives.
TEST_F(IndexTest, LargeIndexFileReadsAsItsWholeText) {
  std::vector<Entry> entries;
  for (int i = 0; i < 130000; ++i)
    entries.push_back(Entry{"folder/file_" + std::to_string(i) + (i == 70000 ? "},{\"hash\":[" : ""), i % 3 == 0,
                            static_cast<std::uint64_t>(i), *DateTime::from_parts(i, 5), DiffStatus::Unchanged,
                            bytes_of(static_cast<std::uint8_t>(i))});
  const auto text = index_to_json(entries);
  ASSERT_TRUE(text);
  ASSERT_GT(text->size(), 20u << 20);  // more than one block
  // `damage` put in at the entry of `path`, or at the end when it is empty.
  auto damaged = [&](const std::string& path, const std::string& damage) {
    // Works on a copy, so every case starts from the intact text. For a named path the damage goes
    // in front of the entry that follows it; for an empty path it is appended.
    std::string out = *text;
    if (path.empty()) return out + damage;
    const size_t at = out.find("\"path\":\"" + path + "\"");
    return out.insert(out.find("},{", at) + 2, damage);
  };
  struct Case {
    const char* what;
    std::string text;
    std::optional<ErrorKind> error;
  };
  const Case cases[] = {
      {"as written", *text, std::nullopt},
      {"white space after it", damaged("", " \n"), std::nullopt},
      {"a NUL between two entries of the last block", damaged("folder/file_125000", std::string(1, '\0')),
       ErrorKind::InvalidIndexFile},
      {"an unknown field in the first block", damaged("folder/file_10", "\"x\":1,"), ErrorKind::InvalidIndexFile},
      {"a byte that is not UTF-8 in a later block", damaged("folder/file_100000", "\xff"), ErrorKind::Io},
      {"cut short", text->substr(0, text->size() - 1), ErrorKind::InvalidIndexFile},
  };
  // A case without an error kind must read back completely. It must also carry a `source`, which
  // is what an IndexRefresh is later built from.
  for (const Case& c : cases) {
    write(".drusk/DRUSKINDEX", c.text);
    auto read = read_index_file(drusk_.workdir);
    if (!c.error) {
      ASSERT_TRUE(read) << c.what;
      EXPECT_EQ(read->entries, entries) << c.what;
      EXPECT_TRUE(read->source) << c.what;
      continue;
    }
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().kind(), *c.error) << c.what;
  }
}

TEST_F(IndexTest, UpdateAfterACommitListsDirectoriesThenFiles) {
  write("a.txt", "hello");
  write("d/b.txt", "b");
  write("x.log", "ignored");
  record();
  auto index = read_index_file(work());
  ASSERT_TRUE(index);
  std::vector<std::pair<std::string, bool>> seen;
  for (const Entry& e : index->entries) {
    seen.emplace_back(e.path, e.is_dir);
    EXPECT_EQ(e.status, DiffStatus::Unchanged);
    if (e.is_dir) {
      EXPECT_EQ(e.size, 0u);
    }
  }
  // Directories come first, starting with the root as the empty path, then files by their full
  // path. The log file is absent because ignored files get no entry.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"", true}, {"d", true}, {"a.txt", false}, {"d/b.txt", false}}));
  EXPECT_EQ(index->lookup.at("a.txt")->size, 5u);
  const std::string text = read(".drusk/DRUSKINDEX");
  // `rfind` with position 0 tests only the start of the text, so this is a prefix check. None of
  // the recorded paths holds a space, so any white space found would come from the format itself.
  EXPECT_EQ(text.rfind("{\"entries\":[{\"hash\":[", 0), 0u);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
}

TEST_F(IndexTest, FailedUpdateLeavesTheOldIndex) {
  write("a.txt", "a");
  record();
  const std::string before = read(".drusk/DRUSKINDEX");
  // A tree without an id.
  auto map = drusk_.build_workdir_map();
  ASSERT_TRUE(map);
  // The map was built but `update_trees_hash` has not run, so a tree still lacks its id. The
  // update must fail before it touches the file on disk, which the comparison below confirms.
  auto none = drusk_.update_index(*map);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::ObjectHashIsNone);
  EXPECT_EQ(read(".drusk/DRUSKINDEX"), before);
  // A modification time after 2262 is no failure: the entry is not trusted.
  ASSERT_TRUE(map->update_trees_hash(drusk_.object_dir()));
  // The first element leaves the access time alone. The second is the 10^10 seconds that
  // `index_to_json` refuses; `update_index` avoids that failure by storing `no_file_time()`
  // instead.
  struct timespec times[2] = {{0, UTIME_OMIT}, {10'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, key("a.txt").c_str(), times, 0), 0);
  auto late = drusk_.update_index(*map);
  ASSERT_TRUE(late) << late.error().debug();
  EXPECT_EQ(late->lookup.at("a.txt")->mtime, no_file_time());
  // No temporary file is left in .drusk.
  for (const auto& e : fs::directory_iterator(repo())) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST_F(IndexTest, FilesChangedSinceTheyWereReadAreNotTrusted) {
  write("old.txt", "a");
  write("new.txt", "b");
  record();
  auto map = drusk_.build_workdir_map();
  ASSERT_TRUE(map);
  ASSERT_TRUE(map->update_trees_hash(drusk_.object_dir()));
  // old.txt was last written before the reading began, new.txt after it.
  const DateTime since = file_clock_now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the clock moves past `since`
  const std::int64_t s = since.unix_seconds();
  struct timespec before[2] = {{0, UTIME_OMIT}, {s - 5, 0}};
  struct timespec after[2] = {{0, UTIME_OMIT}, {s, static_cast<long>(since.nanos) + 1}};
  // A nanosecond field must stay below 10^9. When `since` ends in 999999999, adding 1 would make
  // `utimensat` fail, so the stamp carries over to the next full second.
  if (since.nanos == 999'999'999) after[1] = {s + 1, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, key("old.txt").c_str(), before, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, key("new.txt").c_str(), after, 0), 0);
  // With `since` given, a file modified later than that may differ from what was hashed. Here
  // old.txt is 5 s before it and trusted, new.txt is 1 ns after it and is not.
  auto index = drusk_.update_index(*map, since);
  ASSERT_TRUE(index) << index.error().debug();
  struct stat st {};
  ASSERT_EQ(::stat(key("old.txt").c_str(), &st), 0);
  EXPECT_TRUE(maybe_unchanged(*index->lookup.at("old.txt"), st));
  ASSERT_EQ(::stat(key("new.txt").c_str(), &st), 0);
  EXPECT_FALSE(maybe_unchanged(*index->lookup.at("new.txt"), st));
  // Without a reading time (a switch wrote the files itself) both are trusted,
  // once their stamp is out of the current second.
  struct timespec earlier[2] = {{0, UTIME_OMIT}, {s - 2, static_cast<long>(since.nanos)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, key("new.txt").c_str(), earlier, 0), 0);
  // The stamp was just changed, so `st` must be read again; the old one would be compared with an
  // entry holding the new time.
  ASSERT_EQ(::stat(key("new.txt").c_str(), &st), 0);
  auto plain = drusk_.update_index(*map);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(maybe_unchanged(*plain->lookup.at("new.txt"), st));
}

TEST_F(IndexTest, MaybeUnchangedTrustsOnlySizeAndSecond) {
  write("a.txt", "hello");
  record();
  auto index = read_index_file(work());
  ASSERT_TRUE(index);
  const Entry& entry = *index->lookup.at("a.txt");
  EXPECT_TRUE(maybe_unchanged(entry, drusk_));
  Entry same_second = entry;
  // The remainder keeps the value in range: 999999999 becomes 0 and not 10^9. The second is
  // untouched, so the entry must still match.
  same_second.mtime.nanos = (entry.mtime.nanos + 1) % 1'000'000'000;
  EXPECT_TRUE(maybe_unchanged(same_second, drusk_));
  Entry other_second = entry;
  other_second.mtime.seconds -= std::chrono::seconds(1);
  EXPECT_FALSE(maybe_unchanged(other_second, drusk_));
  // Five bytes again, so with the second aligned below the entry matches although the content
  // differs. The test sees no content, which is why an entry for a file stamped in the current
  // second is recorded with `no_file_time()`.
  write("a.txt", "hellO");  // same size; the test may cross a second, so compare with the file's own time
  struct stat st {};
  ASSERT_EQ(::stat(key("a.txt").c_str(), &st), 0);
  Entry rewritten = entry;
  rewritten.mtime = *DateTime::from_parts(st.st_mtim.tv_sec, 0);
  EXPECT_TRUE(maybe_unchanged(rewritten, drusk_));
  // Six bytes against the recorded five: the size alone rules the entry out.
  write("a.txt", "hello!");
  rewritten.mtime = *DateTime::from_parts(st.st_mtim.tv_sec, 0);
  EXPECT_FALSE(maybe_unchanged(rewritten, drusk_));
  fs::remove(key("a.txt"));
  // A directory now stands where the entry recorded a file, so the entry must not match.
  fs::create_directory(key("a.txt"));
  EXPECT_FALSE(maybe_unchanged(entry, drusk_));
}

TEST(HashStringTest, ConvertsOrGivesTheReason) {
  // 64 digits make the 32 bytes of an id, and upper case is accepted; index 31 is the last byte.
  auto upper = convert_hash_string_to_bytes(std::string(64, 'F'));
  ASSERT_TRUE(upper);
  EXPECT_EQ((*upper)[31], 0xFF);
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {std::string(63, 'a'), "invalid hash string Odd number of digits"},
      {std::string(62, 'a'), "invalid hash string hash_bytes length: 31"},
      {"", "invalid hash string hash_bytes length: 0"},
      {"0g" + std::string(62, '0'), "invalid hash string Invalid character 'g' at position 1"},
      {std::string(10, '0') + "é" + std::string(52, '0'), "invalid hash string Invalid character 'é' at position 10"},
  };
  // The é case has 10 + 2 + 52 = 64 bytes, so it passes the even-length check and fails on the
  // character. The message must show both bytes of é as one character and give its byte position,
  // 10. An empty string has no bad digit and fails only on its length.
  for (const Case& c : cases) {
    auto r = convert_hash_string_to_bytes(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidHashString);
    EXPECT_EQ(r.error().display(), c.error);
  }
}

}  // namespace
}  // namespace drusk
