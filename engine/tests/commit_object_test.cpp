// Commit texts, their ids, reading them back, and the commit's JSON form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "drusk_lib/commit/parser.h"
#include "drusk_lib/commit/raw.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace drusk {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in Commit's own
// namespace; inside the unnamed namespace below it would not be found and a failed comparison
// would not print the commit's text.
void PrintTo(const Commit& commit, std::ostream* os) { *os << debug_text(commit); }

namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Both have the form of a real id, 64 lowercase hex digits, but no object is stored under them;
// hash_object accepts them all the same.
const std::string kTree(64, 'c');
const std::string kParent(64, 'd');

// Takes the value without a check, so it is only for times that DateTime can hold.
DateTime millis(std::int64_t ms) { return DateTime::from_millis(ms).value(); }

// The first two characters of an id name the folder and the other 62 the file in it. An id shorter
// than two characters would make substr throw.
fs::path object_path(const fs::path& dir, const std::string& id) { return dir / id.substr(0, 2) / id.substr(2); }

TEST(CommitText, IsWrittenInTheFixedOrderWithoutFinalLineFeed) {
  // Without parents there is no parent line at all, not an empty one.
  EXPECT_EQ(commit_text(kTree, {}, millis(1700000000123), "a", "m"),
            "tree " + kTree + "\ntime 1700000000123\nauthor a\n\nm");
  // Parents keep the order they are given in, one line each. The line feed at the end belongs to
  // the message, and the writer keeps it.
  EXPECT_EQ(commit_text(kTree, {kParent, kTree}, millis(-1), "a b", "fix\n"),
            "tree " + kTree + "\nparent " + kParent + "\nparent " + kTree + "\ntime -1\nauthor a b\n\nfix\n");
  // Sub-millisecond parts are dropped towards the past.
  auto t = DateTime::from_parts(-1, 999'999'999).value();
  // The nanoseconds count forward from the second, so this is one nanosecond before the epoch:
  // -1000 + 999 = -1. Rounding towards zero would give 0.
  EXPECT_EQ(t.to_millis(), -1);
  // 1 s and 1,999,999 ns are 1000 + 1 ms; the remaining 999,999 ns are dropped, not rounded up.
  EXPECT_EQ(DateTime::from_parts(1, 1'999'999).value().to_millis(), 1001);
}

TEST(CommitHash, IdIsTheDigestOfTheCommitObjectAndWritingIsOptional) {
  TempDir dir;
  const fs::path objects = dir.path() / "objects";
  // The last argument decides whether the object is stored. With false only the id is worked out.
  auto dry = Commit::hash_object(kTree, {}, millis(1700000000123), "a", "m", objects, false);
  ASSERT_TRUE(dry);
  // BLAKE3 of "commit 100\n" followed by the 100-byte text.
  EXPECT_EQ(dry->hash, "c66116088ab665ae65867052a1c117259be045027f1276950bcc7876cfbeb4e3");
  // The dry run must not even create the object folder.
  EXPECT_FALSE(fs::exists(objects));

  auto written = Commit::hash_object(kTree, {}, millis(1700000000123), "a", "m", objects, true);
  ASSERT_TRUE(written);
  // Compares whole commits, so storing may change nothing in the returned value.
  EXPECT_EQ(*written, *dry);
  const fs::path file = object_path(objects, written->hash);
  // The file holds the bare text; the "commit 100\n" prefix goes into the digest but not to disk.
  // The 100 bytes are 70 for the tree line, 19 for the time line, 9 for the author line, 1 for the
  // empty line and 1 for "m".
  EXPECT_EQ(testing::read_file(file), commit_text(kTree, {}, millis(1700000000123), "a", "m"));

  // A second write of the same commit leaves the object file untouched.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Read back from the file because the file system may store the time more coarsely than it was
  // set. Being an hour old, it would differ clearly from the time of a rewrite.
  const auto before = fs::last_write_time(file);
  ASSERT_TRUE(Commit::hash_object(kTree, {}, millis(1700000000123), "a", "m", objects, true));
  EXPECT_EQ(fs::last_write_time(file), before);

  // The returned commit keeps the time exactly as passed in.
  auto precise = DateTime::from_parts(1700000000, 123'456'789).value();
  auto c = Commit::hash_object(kTree, {kParent}, precise, "a", "m", objects, false);
  ASSERT_TRUE(c);
  // The text carries only 1700000000123 ms, so a commit read back from it would lack the last
  // 456,789 ns. Code that compares a returned commit with a parsed one needs whole milliseconds.
  EXPECT_EQ(c->time, precise);
  EXPECT_EQ(c->parents, std::vector<std::string>{kParent});
}

TEST(CommitHash, LineFeedInAHeaderFieldIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const fs::path objects = dir.path() / "objects";
  // Each case puts a line feed into one field only: author, tree, then parent. Written out, it
  // would end the header line early and the rest would be read as a line of its own.
  struct Case {
    std::string tree, parent, author;
  } cases[] = {{kTree, kParent, "a\nb"}, {kTree + "\n", kParent, "a"}, {kTree, kParent + "\nx", "a"}};
  for (const Case& c : cases) {
    auto commit = Commit::hash_object(c.tree, {c.parent}, millis(0), c.author, "m", objects, true);
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().kind(), ErrorKind::InvalidCommitObject);
  }
  // Writing was asked for in all three cases, so a missing folder shows that the fields are
  // checked before anything is created.
  EXPECT_FALSE(fs::exists(objects));
  // A line feed in the message is ordinary.
  EXPECT_TRUE(Commit::hash_object(kTree, {}, millis(0), "a", "line 1\nline 2", objects, true));
}

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing: 1,000,000 ns
// gives .001 and 1,000 ns gives .000001. Years past 9999 get a plus sign and years before 0 a
// minus sign.
TEST(CommitTime, Rfc3339ShowsOnlyTheFractionDigitsNeeded) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {1700000000, 123'000'000, "2023-11-14T22:13:20.123Z"},
      {1700000000, 0, "2023-11-14T22:13:20Z"},
      {1700000000, 123'456'000, "2023-11-14T22:13:20.123456Z"},
      {1700000000, 123'456'789, "2023-11-14T22:13:20.123456789Z"},
      {1700000000, 1'000'000, "2023-11-14T22:13:20.001Z"},
      {1700000000, 1'000, "2023-11-14T22:13:20.000001Z"},
      {-1, 999'000'000, "1969-12-31T23:59:59.999Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {-62167219200, 0, "0000-01-01T00:00:00Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
      {253402300800, 0, "+10000-01-01T00:00:00Z"},
      {-62167219201, 0, "-0001-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    auto t = DateTime::from_parts(c.seconds, c.nanos);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->to_rfc3339(), c.text);
  }
  // The nanoseconds must stay below one full second; a larger number is refused, not carried over
  // into the seconds.
  EXPECT_FALSE(DateTime::from_parts(0, 1'000'000'000));
}

TEST(CommitJson, KeysComeOutSortedWithAnRfc3339Time) {
  // The fields are set by position: tree, parents, author, time, message, hash. Reordering the
  // members of Commit would break this line or quietly swap strings.
  Commit c{kTree, {kParent}, "a", millis(1700000000123), "m", "h"};
  // The order comes from nlohmann::json, whose default object type keeps its keys sorted, and not
  // from the order of the members.
  EXPECT_EQ(nlohmann::json(c).dump(), R"({"author":"a","hash":"h","message":"m","parents":[")" + kParent +
                                          R"("],"time":"2023-11-14T22:13:20.123Z","tree":")" + kTree + "\"}");
  c.time = millis(1700000000000);
  c.parents.clear();
  EXPECT_EQ(nlohmann::json(c)["time"], "2023-11-14T22:13:20Z");
  // No parents must give an empty array, not null or a missing key, so that readers can loop over
  // it without a special case.
  EXPECT_EQ(nlohmann::json(c)["parents"], nlohmann::json::array());
}

// Parses a text without any file. The id "h" is passed through as it is, which shows that parsing
// does not compare the id with the text.
Result<Commit> parse(const std::string& text) { return RawCommit{"h", text}.parse_commit(); }

TEST(CommitParse, ReadsBackWhatWasWritten) {
  TempDir dir;
  const fs::path objects = dir.path() / "objects";
  // Chosen so that nothing is lost on the way: the time is in whole milliseconds and the message
  // does not end in a line feed, which reading would strip.
  auto c = Commit::hash_object(kTree, {kParent, kTree}, millis(-1), "x y", "\n\ntitle\n\nbody", objects, true);
  ASSERT_TRUE(c);
  auto raw = RawCommit::create(objects, c->hash);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->hash, c->hash);
  auto back = raw->parse_commit();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *c);  // leading empty lines of the message survive
}

TEST(CommitParse, LineRulesOfTheText) {
  // A complete header with its empty line, so whatever follows is message. The cases share the
  // same header values, which lets the loop check tree, author and time alike for each of them.
  const std::string head = "tree " + kTree + "\ntime 5\nauthor a\n\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {head + "m\n\n", "m"},                 // trailing line feeds go
      {head + "\n\n\n", ""},                 // a message of only line feeds reads back empty
      {head + "a\r\nb\r\n", "a\nb"},         // carriage-return-line-feed pairs become line feeds
      {head + "a\rb", "a\rb"},               // a lone carriage return stays
      {head + "tree x\nparent y", "tree x\nparent y"},  // message lines may look like header lines
      {"tree " + kTree + "\ntime 5\nauthor a", ""},     // stops after the author line
      {"tree " + kTree + "\r\ntime 5\r\nauthor a\r\n\r\nm\r\n", "m"},
  };
  for (const Case& c : cases) {
    auto commit = parse(c.text);
    ASSERT_TRUE(commit) << c.text;
    EXPECT_EQ(commit->message, c.message) << c.text;
    EXPECT_EQ(commit->tree, kTree);
    EXPECT_EQ(commit->author, "a");
    EXPECT_EQ(commit->time, millis(5));
    EXPECT_EQ(commit->hash, "h");
  }
}

TEST(CommitParse, EmptyOrShortTextKeepsTheStartValues) {
  // Taken before parsing, so that the time given to an empty text can be pinned between two
  // readings of the clock.
  const DateTime before = DateTime::now();
  auto empty = parse("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->tree, "");
  EXPECT_TRUE(empty->parents.empty());
  EXPECT_EQ(empty->author, "");
  EXPECT_EQ(empty->message, "");
  EXPECT_GE(empty->time, before);  // the current time
  EXPECT_LE(empty->time, DateTime::now());

  // A text may also stop right after the tree line; the fields that were not reached keep their
  // start values.
  auto tree_only = parse("tree tree t\n");
  ASSERT_TRUE(tree_only);
  EXPECT_EQ(tree_only->tree, "t");  // every leading repetition of the keyword goes
  auto author = parse("tree t\ntime 0\nauthor author author x\n");
  ASSERT_TRUE(author);
  EXPECT_EQ(author->author, "x");
}

TEST(CommitParse, MalformedTextsAreInvalidCommitObjects) {
  const std::string tree = "tree " + kTree + "\n";
  // Unlike a text that merely stops early, a line that is out of order or badly formed fails the
  // whole parse. The kind of error is the same for each, so callers cannot tell the causes apart
  // by it.
  const std::string texts[] = {
      "tree" + kTree + "\ntime 5\nauthor a\n\nm",              // no space after the keyword
      tree + tree + "time 5\nauthor a\n\nm",                   // a second tree line
      "time 5\n" + tree + "author a\n\nm",                     // time before tree
      tree + "time 5\nauthor a\nmessage\n",                    // no empty line after the author
      tree + "author a\ntime 5\n\nm",                          // author before time
      tree + "parent\ntime 5\nauthor a\n\nm",                  // parent keyword without its space
      tree + "time 5\ntime 6\nauthor a\n\nm",                  // a second time line
      "\n" + tree,                                             // empty first line
      "garbage \x01\x02",
  };
  for (const std::string& text : texts) {
    auto commit = parse(text);
    ASSERT_FALSE(commit) << text;
    EXPECT_EQ(commit.error().kind(), ErrorKind::InvalidCommitObject) << text;
  }
}

TEST(CommitParse, TimeValues) {
  struct Case {
    std::string value;
    // Empty when the value has to be refused.
    std::optional<std::int64_t> millis;
  } cases[] = {
      {"+5", 5},
      {"-1", -1},
      {"0", 0},
      {"1700000000123", 1700000000123},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 5", std::nullopt},
      {"+", std::nullopt},
      {"9223372036854775808", std::nullopt},   // beyond 64 bits
      {"-9223372036854775809", std::nullopt},  // beyond 64 bits
      {"9223372036854775807", std::nullopt},   // fits 64 bits, but no date that far
      {"-9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    // The value goes in untouched, so " 5" leaves two spaces after the keyword: one belongs to the
    // keyword, the other makes the number invalid.
    auto commit = parse("tree t\ntime " + c.value + "\nauthor a\n\nm");
    if (c.millis) {
      ASSERT_TRUE(commit) << c.value;
      EXPECT_EQ(commit->time.to_millis(), *c.millis);
    } else {
      ASSERT_FALSE(commit) << c.value;
      EXPECT_EQ(commit.error().kind(), ErrorKind::InvalidCommitObject) << c.value;
    }
  }
}

TEST(CommitParse, BadTimeValuesAreLogged) {
  TempDir dir;
  ::setenv("DRUSK_LOG", "error", 1);
  ::setenv("NO_COLOR", "1", 1);
  {
    // The variables are set first so that they are in place when the logger is installed. The
    // inner block ends the guard before the log files are read.
    auto guard = log::install_thread_logger(dir.path());
    EXPECT_FALSE(parse_commit_time("12a"));
    EXPECT_FALSE(parse_commit_time("9223372036854775807"));
  }
  ::unsetenv("DRUSK_LOG");
  std::string logged;
  // Joins the files found in the folder, so the test does not depend on how the logger names them.
  for (const auto& entry : fs::directory_iterator(dir.path())) logged += testing::read_file(entry.path());
  EXPECT_NE(logged.find("parse timestamp error: "), std::string::npos) << logged;
  // The two values fail at different stages: "12a" is no number, while 9223372036854775807 is a
  // valid 64-bit number that no date can stand for. Each stage has its own log text.
  EXPECT_NE(logged.find("convert timestamp to DateTime<Utc> error: 9223372036854775807"), std::string::npos)
      << logged;
}

// The next state depends only on the current state and the line, so each rule can be checked
// alone. An empty author name is allowed, but a single space does not pass for the empty line.
// After the empty line any text is message, and that state is never left.
TEST(ParserNext, TransitionTable) {
  using S = ParserState;
  struct Case {
    S state;
    std::string line;
    std::optional<S> next;
  } cases[] = {
      {S::Start, "tree x", S::TreeLine},   {S::Start, "parent x", std::nullopt},
      {S::TreeLine, "parent x", S::ParentLine}, {S::ParentLine, "parent x", S::ParentLine},
      {S::ParentLine, "time 1", S::TimeLine},   {S::TreeLine, "time 1", S::TimeLine},
      {S::TreeLine, "parent", std::nullopt},    {S::TreeLine, "author a", std::nullopt},
      {S::TimeLine, "author ", S::AuthorLine},  {S::TimeLine, "parent x", std::nullopt},
      {S::AuthorLine, "", S::BlankLine},        {S::AuthorLine, " ", std::nullopt},
      {S::BlankLine, "", S::MessageLine},       {S::BlankLine, "tree x", S::MessageLine},
      {S::MessageLine, "", S::MessageLine},
  };
  for (const Case& c : cases) {
    auto next = Parser::next(c.state, c.line);
    if (c.next) {
      ASSERT_TRUE(next) << c.line;
      EXPECT_EQ(*next, *c.next) << c.line;
    } else {
      ASSERT_FALSE(next) << c.line;
      EXPECT_EQ(next.error().kind(), ErrorKind::InvalidCommitObject);
    }
  }
}

TEST(RawCommitRead, MissingDamagedAndMalformedIds) {
  TempDir dir;
  const fs::path objects = dir.path() / "repo" / "objects";
  fs::create_directories(objects);
  // The content is a proper commit text, so if the id "../../secret" were followed, the read would
  // succeed. Only the check of the id can make it fail.
  dir.write("secret", "tree x\ntime 1\nauthor a\n\nm");  // outside the object directory

  // Well formed but not stored, which must be told apart from an id that is malformed.
  const std::string missing(64, 'e');
  auto raw = RawCommit::create(objects, missing);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind(), ErrorKind::CommitNotFound);
  EXPECT_EQ(raw.error().display(), "commit not found " + missing);

  // The last two each break one rule: 64 characters but in upper case, and valid digits but one
  // too few.
  for (const std::string& id : {std::string("../../secret"), std::string(""), std::string("a"),
                                std::string("ab"), std::string(64, 'E'), std::string(63, 'a')}) {
    auto bad = RawCommit::create(objects, id);
    ASSERT_FALSE(bad) << id;
    EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidHashString) << id;
    EXPECT_EQ(bad.error().display(), "invalid hash string " + id);
  }

  const std::string id(64, 'f');
  // The byte 0xff never occurs in UTF-8. The id is valid and the file exists, so the error has to
  // come from reading the text.
  dir.write("repo/objects/ff/" + id.substr(2), "tree x\ntime 1\nauthor \xff\n\nm");
  auto not_utf8 = RawCommit::create(objects, id);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), ErrorKind::Io);
}

// Commit texts of every length read back whole, from an object folder named
// with or without a final separator; reading one leaves its access time (a
// history is read whole by every edit, and each changed time is an inode to
// write back).
TEST(RawCommitRead, ReadsWholeTextsAndLeavesTheAccessTime) {
  TempDir dir;
  const fs::path objects = dir.path() / "objects";
  // The lengths include an empty file and both sides of 1024, where a reader working with a fixed
  // buffer could lose or add bytes.
  for (std::size_t length : {std::size_t{0}, std::size_t{200}, std::size_t{1023}, std::size_t{1024},
                             std::size_t{1025}, std::size_t{5000}, std::size_t{70000}}) {
    SCOPED_TRACE(length);
    std::string text = "tree " + kTree + "\ntime 1\nauthor a\n\n";
    // The header takes 87 bytes. A longer length is padded here, so 200 gets 113 times "m"; length
    // 0 stays at 87 here and is cut by the next line.
    text.resize(std::max(length, text.size()), 'm');
    text.resize(length);
    const std::string hex_id(64, 'a');
    // The id is not the digest of the text; reading does not compare them, so one id serves for
    // each length.
    const fs::path file = dir.write("objects/aa/" + hex_id.substr(2), text);
    // An access time no later than the modification time: one a relative
    // access time update would move.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    for (const fs::path& folder : {objects, fs::path(objects.string() + "/")}) {
      auto raw = RawCommit::create(folder, hex_id);
      ASSERT_TRUE(raw) << raw.error().debug();
      EXPECT_EQ(raw->text, text);
      EXPECT_EQ(raw->hash, hex_id);
    }
    // Looked at after both reads, so either of them would show; stat itself does not touch the
    // access time.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << "reading the commit changed its access time";
    fs::remove(file);
  }
  // A folder under the id: what the general reader says of it.
  const std::string id(64, 'b');
  // Something does exist under the id, so the error is Io and not CommitNotFound.
  fs::create_directories(objects / "bb" / id.substr(2));
  auto folder = RawCommit::create(objects, id);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace drusk
