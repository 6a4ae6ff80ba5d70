// The text of DRUSKINDEX: the compact JSON writer and a strict reader of
// the one document it holds (large ones read in pieces in parallel).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>

#include <tbb/parallel_for.h>

#include "drusk_lib/index.h"
#include "drusk_lib/object/path_key.h"
#include "utils/file.h"
#include "utils/parallel.h"

namespace drusk {

namespace {

// Turns a list of entries into compact JSON and parses that JSON back. Writing checks the whole
// list first, formats slices in parallel and hands the text to a callback in order. Reading has
// two quick routes, one over a text in memory and one over a file descriptor read in blocks; both
// cut the text where one entry ends and the next begins, and give each piece to its own
// IndexReader. They rest on the exact bytes append_entry emits, so head, tail, separator and key
// order must change together. When the in-memory route returns nothing, index_from_json falls back
// to one sequential IndexReader, which also supplies the error message.
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

DruskError unwritable(std::errc code, const std::string& what) {
  return DruskError::io_message(std::make_error_code(code), what);
}

// ---- writing ----

void append_json_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // The unsigned copy keeps bytes from 0x80 up out of the `< 0x20` test, so UTF-8 sequences pass
    // through unescaped even where char is signed.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

template <class Int>
void append_int(std::string& out, Int value) {
  // The longest 64-bit decimal takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Nanoseconds since the epoch, none when they do not fit in 64 bits.
std::optional<std::int64_t> to_nanos(const DateTime& time) {
  std::int64_t ns = 0;
  // The product and the sum are checked separately, because seconds that just fit can still
  // overflow once the nanoseconds are added. Signed 64-bit nanoseconds reach roughly from the year
  // 1677 to 2262.
  if (__builtin_mul_overflow(time.unix_seconds(), kNanosPerSecond, &ns)) return std::nullopt;
  if (__builtin_add_overflow(ns, static_cast<std::int64_t>(time.nanos), &ns)) return std::nullopt;
  return ns;
}

}  // namespace

// Uses the same conversion as check_index_entries, so a caller can find out beforehand whether a
// time would make the write fail.
bool index_can_hold(const DateTime& time) { return to_nanos(time).has_value(); }

namespace {

// Splits a signed count into whole seconds and a fraction that is never negative. Division
// truncates toward zero, so counts before the epoch need a correction: -1,500,000,000 first gives
// -1 s and -500,000,000 ns, then becomes -2 s and 500,000,000 ns.
DateTime from_nanos(std::int64_t ns) {
  std::int64_t secs = ns / kNanosPerSecond;
  std::int64_t rem = ns % kNanosPerSecond;
  if (rem < 0) {
    rem += kNanosPerSecond;
    --secs;
  }
  // Any 64-bit nanosecond count lies within the years DateTime holds.
  return *DateTime::from_parts(secs, static_cast<std::uint32_t>(rem));
}

// ---- reading ----

// A strict reader of the one JSON document DRUSKINDEX holds.
class IndexReader {
 public:
  // Keeps only a view, so the text must outlive the reader. A reader serves one pass: pos_ moves
  // forward and error_ is not reset.
  explicit IndexReader(std::string_view text) : text_(text) {}

  // Entries separated by commas filling the whole text (a piece of the
  // entries array, for reading a large index in parallel).
  tl::expected<std::vector<Entry>, std::string> read_entry_list() {
    std::vector<Entry> entries;
    for (bool more = true; more;) {
      entries.emplace_back();
      if (!read_entry(entries.back())) return tl::unexpected(error_);
      char c = peek();
      // peek() returns 0 both at the end and for a real NUL byte, so the position decides whether
      // the list is finished.
      if (pos_ >= text_.size()) break;
      if (c != ',') {
        fail("expected `,`");
        return tl::unexpected(error_);
      }
      // Once a comma is consumed another entry has to follow, so a piece ending in a comma is
      // rejected.
      ++pos_;
    }
    return entries;
  }

  tl::expected<std::vector<Entry>, std::string> read() {
    std::vector<Entry> entries;
    if (!read_index(entries)) return tl::unexpected(error_);
    skip_ws();
    if (pos_ < text_.size()) {
      fail("trailing characters");
      return tl::unexpected(error_);
    }
    return entries;
  }

 private:
  // Records the message with the position of pos_ and returns false, so callers can write `return
  // fail(...)`. The first message wins; later calls leave it alone. Line and column are counted
  // from the start of this reader's text, in bytes and from 1, so within a piece they are relative
  // to that piece.
  bool fail(const std::string& message) {
    if (!error_.empty()) return false;
    // Found by rescanning the text, so parsing itself carries no line bookkeeping and the cost
    // falls on the failure path.
    size_t line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }

  // The next non-white-space character (not consumed), or 0 at the end.
  char peek() {
    skip_ws();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // Skips white space and consumes `c`. On a mismatch pos_ stays on the offending character, which
  // is where the message then points.
  bool expect(char c, const char* what) {
    if (peek() != c) {
      if (pos_ >= text_.size()) return fail(std::string("EOF while parsing ") + what);
      return fail(std::string("expected `") + c + "` in " + what);
    }
    ++pos_;
    return true;
  }

  // After "[" or "{" and an element: true with `more` set when "," follows,
  // false `more` when the closing character does.
  bool next_element(char close, bool& more, const char* what) {
    char c = peek();
    if (c == ',') {
      ++pos_;
      more = true;
      return true;
    }
    if (c == close) {
      ++pos_;
      more = false;
      return true;
    }
    if (c == '\0') return fail(std::string("EOF while parsing ") + what);
    return fail(std::string("expected `,` or `") + close + "` in " + what);
  }

  bool read_hex4(unsigned& value) {
    // Checked once for all four digits, so the loop can index the text without testing for the end
    // again.
    if (pos_ + 4 > text_.size()) return fail("EOF while parsing a string");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        return fail("invalid escape");
    }
    return true;
  }

  // Encodes one code point in one to four bytes, lead byte first, then six bits per continuation
  // byte. For example 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80. Surrogates are not
  // tested here; read_string has rejected or combined them before the call.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool read_string(std::string& out) {
    if (peek() != '"') return fail("invalid type: expected a string");
    ++pos_;
    out.clear();
    // Fast path: no escape before the closing quotation mark.
    {
      // The nearest quotation mark closes the string only if no backslash comes before it. A
      // backslash or a control character in the run drops to the loop below, which starts again
      // from the same pos_ with `out` still empty.
      const void* q = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
      if (q) {
        size_t end = static_cast<const char*>(q) - text_.data();
        std::string_view run = text_.substr(pos_, end - pos_);
        bool plain = run.find('\\') == std::string_view::npos;
        for (size_t i = 0; plain && i < run.size(); ++i) plain = static_cast<unsigned char>(run[i]) >= 0x20;
        if (plain) {
          out.assign(run);
          pos_ = end + 1;
          return true;
        }
      }
    }
    for (;;) {
      // Copies the longest run of ordinary characters at once; what stops it is a quotation mark,
      // a backslash, a control character or the end of the text.
      size_t run = pos_;
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20)
        ++pos_;
      out.append(text_.substr(run, pos_ - run));
      if (pos_ >= text_.size()) return fail("EOF while parsing a string");
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        // Steps back so that the reported column is that of the control character itself.
        --pos_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (pos_ >= text_.size()) return fail("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = 0;
          if (!read_hex4(cp)) return false;
          // Code points above 0xFFFF are spelled as two escapes, high half first, so a low half
          // met here has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              return fail("lone leading surrogate in hex escape");
            pos_ += 2;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  // An integer without fraction or exponent, as its sign and magnitude.
  bool read_integer(bool& negative, std::uint64_t& magnitude, const char* expected) {
    char c = peek();
    size_t start = pos_;
    negative = false;
    if (c == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
      // Goes back over a consumed minus sign so that the message points to the start of the value.
      pos_ = start;
      return fail(std::string("invalid type: expected ") + expected);
    }
    // JSON allows no leading zeros: `0` passes, `01` does not.
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9')
      return fail("invalid number");
    magnitude = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Overflow is tested digit by digit, so an overlong number is refused instead of wrapping
      // around.
      if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
          __builtin_add_overflow(magnitude, static_cast<unsigned>(text_[pos_] - '0'), &magnitude))
        return fail(std::string("number out of range, expected ") + expected);
      ++pos_;
    }
    // The digits may be only the front of a fraction or exponent, as in `12.5`; without this test
    // the error would surface later as a missing comma.
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
      return fail(std::string("invalid type: floating point number, expected ") + expected);
    return true;
  }

  bool read_u64(std::uint64_t& value, const char* expected) {
    bool negative;
    if (!read_integer(negative, value, expected)) return false;
    // `-0` is let through, since its magnitude is zero.
    if (negative && value != 0) return fail(std::string("invalid value: negative integer, expected ") + expected);
    return true;
  }

  bool read_i64(std::int64_t& value) {
    bool negative;
    std::uint64_t magnitude;
    if (!read_integer(negative, magnitude, "i64")) return false;
    if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) return fail("number out of range, expected i64");
    // The negative side reaches one further than the positive, to 2^63.
    if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return fail("number out of range, expected i64");
    // The negation is done on the unsigned magnitude, where it is well defined. For 2^63 it yields
    // 2^63 again, which converts to INT64_MIN; negating as a signed value would overflow.
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  bool read_bool(bool& value) {
    // Called for its effect of skipping white space. It leaves pos_ at or before the end of the
    // text, which substr needs in order not to throw.
    peek();
    if (text_.substr(pos_, 4) == "true") {
      pos_ += 4;
      value = true;
      return true;
    }
    if (text_.substr(pos_, 5) == "false") {
      pos_ += 5;
      value = false;
      return true;
    }
    return fail("invalid type: expected a boolean");
  }

  // Skips any JSON value (unknown keys).
  bool skip_value(int depth = 0) {
    // Unknown values may nest to any depth, so the recursion is capped to protect the stack. The
    // outermost value has depth 0, so depth 128 is still read and 129 is refused.
    if (depth > 128) return fail("recursion limit exceeded");
    char c = peek();
    if (c == '"') {
      std::string ignored;
      return read_string(ignored);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      // An empty container is handled before the loop, because the loop expects an element first
      // and would reject the closing character.
      if (peek() == close) {
        ++pos_;
        return true;
      }
      for (bool more = true; more;) {
        if (c == '{') {
          std::string key;
          if (!read_string(key) || !expect(':', "an object")) return false;
        }
        if (!skip_value(depth + 1) || !next_element(close, more, "a value")) return false;
      }
      return true;
    }
    if (c == 't' || c == 'f') {
      bool b;
      return read_bool(b);
    }
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-') ++pos_;
      auto digits = [&] {
        size_t from = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > from;
      };
      if (!digits()) return fail("invalid number");
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digits()) return fail("invalid number");
      }
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return fail("invalid number");
      }
      return true;
    }
    if (c == '\0') return fail("EOF while parsing a value");
    return fail("expected value");
  }

  // Takes a plain string such as "Added", or an object with that name as its one key and null as
  // its value, as in {"Added":null}. Both forms end in the same name lookup, so an unknown name
  // gives the same message.
  bool read_status(DiffStatus& status) {
    std::string name;
    char c = peek();
    if (c == '{') {
      ++pos_;
      if (!read_string(name) || !expect(':', "an object")) return false;
      skip_ws();
      if (text_.substr(pos_, 4) != "null") return fail("invalid type: expected unit");
      pos_ += 4;
      if (!expect('}', "an object")) return false;
    } else if (c == '"') {
      if (!read_string(name)) return false;
    } else {
      return fail("invalid type: expected a string or a map");
    }
    auto parsed = diff_status_from_name(name);
    if (!parsed)
      return fail("unknown variant `" + name + "`, expected one of `Added`, `Deleted`, `Modified`, `Unchanged`");
    status = *parsed;
    return true;
  }

  // Reads exactly 32 numbers from 0 to 255 into `hash`. On failure the array may be partly
  // overwritten, so its content counts only when true is returned.
  bool read_hash(HashBytes& hash) {
    if (!expect('[', "an array")) return false;
    size_t count = 0;
    if (peek() == ']') {
      ++pos_;
      return fail("invalid length 0, expected an array of length 32");
    }
    for (bool more = true; more;) {
      std::uint64_t v = 0;
      // Fast path for the writer's own form: one to three digits and a comma or "]".
      size_t p = pos_, digits = 0;
      // Scans with a local position, so when the fast form does not match, read_u64 starts afresh
      // at pos_. Up to four digits are taken in order to notice a number that is too long: `1000`
      // stops with four and goes to the slow path, which reads 1000 and then fails the range test
      // below.
      while (p < text_.size() && digits < 4 && text_[p] >= '0' && text_[p] <= '9') {
        v = v * 10 + static_cast<std::uint64_t>(text_[p] - '0');
        ++p;
        ++digits;
      }
      // The digit must be followed directly by a comma or bracket, and a multi-digit number must
      // not start with 0. Everything else, such as a space, a sign or a fraction, is left to
      // read_u64, which accepts it or words the error.
      if (digits >= 1 && digits <= 3 && p < text_.size() && (text_[p] == ',' || text_[p] == ']') &&
          !(digits > 1 && text_[pos_] == '0')) {
        pos_ = p;
      } else if (!read_u64(v, "u8")) {
        return false;
      }
      if (v > 255) return fail("invalid value: integer `" + std::to_string(v) + "`, expected u8");
      // Must come before the store: a 33rd number would otherwise be written past the end of the
      // array.
      if (count >= 32) return fail("trailing characters: expected an array of length 32");
      hash[count++] = static_cast<std::uint8_t>(v);
      if (!next_element(']', more, "an array")) return false;
    }
    if (count != 32) return fail("invalid length " + std::to_string(count) + ", expected an array of length 32");
    return true;
  }

  bool read_mtime(DateTime& mtime) {
    std::int64_t ns = 0;
    if (!read_i64(ns)) return false;
    mtime = from_nanos(ns);
    return true;
  }

  // The values serve as indexes into `seen` and kNames in read_entry, and their order is the order
  // of elements in an entry written as an array. kFieldCount has to stay last.
  enum Field { kPath, kIsDir, kSize, kMtime, kStatus, kHash, kFieldCount };

  bool read_field(int field, Entry& e) {
    switch (field) {
      case kPath: return read_string(e.path);
      case kIsDir: return read_bool(e.is_dir);
      case kSize: return read_u64(e.size, "u64");
      case kMtime: return read_mtime(e.mtime);
      case kStatus: return read_status(e.status);
      default: return read_hash(e.hash);
    }
  }

  static int field_of(std::string_view key) {
    if (key == "path") return kPath;
    if (key == "is_dir") return kIsDir;
    if (key == "size") return kSize;
    if (key == "mtime") return kMtime;
    if (key == "status") return kStatus;
    if (key == "hash") return kHash;
    return -1;
  }

  // Fills `e` from an object with its keys in any order, or from an array of the six values in
  // Field order. Unknown keys are skipped, while a repeated or missing one is an error. When false
  // is returned, `e` may be half filled.
  bool read_entry(Entry& e) {
    static const char* const kNames[] = {"path", "is_dir", "size", "mtime", "status", "hash"};
    char c = peek();
    if (c == '[') {
      ++pos_;
      for (int f = 0; f < kFieldCount; ++f) {
        if (f > 0 && !expect(',', "an array")) return false;
        // Tells a short array from a bad value: after three values and a comma, a closing bracket
        // here reports length 3.
        if (peek() == ']') return fail("invalid length " + std::to_string(f) + ", expected struct Entry with 6 elements");
        if (!read_field(f, e)) return false;
      }
      if (peek() != ']') return fail("trailing characters: expected struct Entry with 6 elements");
      ++pos_;
      return true;
    }
    if (c != '{') return fail("invalid type: expected struct Entry");
    ++pos_;
    bool seen[kFieldCount] = {};
    // An empty object skips the loop with nothing marked as seen, so the check at the end reports
    // `path` as missing.
    if (peek() == '}') {
      ++pos_;
    } else {
      std::string key;
      for (bool more = true; more;) {
        if (!read_string(key) || !expect(':', "an object")) return false;
        int f = field_of(key);
        if (f < 0) {
          if (!skip_value()) return false;
        } else {
          // Tested before the value is read, so a repeated key cannot overwrite the first value.
          if (seen[f]) return fail("duplicate field `" + key + "`");
          seen[f] = true;
          if (!read_field(f, e)) return false;
        }
        if (!next_element('}', more, "an object")) return false;
      }
    }
    for (int f = 0; f < kFieldCount; ++f)
      if (!seen[f]) return fail(std::string("missing field `") + kNames[f] + "`");
    return true;
  }

  bool read_entries(std::vector<Entry>& entries) {
    if (!expect('[', "an array")) return false;
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (bool more = true; more;) {
      // The entry is built in place and stays in the vector even if reading it fails; read()
      // returns the error instead of the list then.
      entries.emplace_back();
      if (!read_entry(entries.back()) || !next_element(']', more, "an array")) return false;
    }
    return true;
  }

  // Accepts an object with one `entries` key, other keys being skipped, or an array whose single
  // element is the entry list.
  bool read_index(std::vector<Entry>& entries) {
    char c = peek();
    if (c == '[') {
      ++pos_;
      if (peek() == ']') return fail("invalid length 0, expected struct Index with 1 element");
      if (!read_entries(entries)) return false;
      if (peek() != ']') return fail("trailing characters: expected struct Index with 1 element");
      ++pos_;
      return true;
    }
    if (c != '{') return fail(c == '\0' ? "EOF while parsing a value" : "invalid type: expected struct Index");
    ++pos_;
    // Kept apart from the list itself, because an empty `entries` array is valid and must not be
    // mistaken for a missing key.
    bool seen = false;
    if (peek() == '}') {
      ++pos_;
    } else {
      std::string key;
      for (bool more = true; more;) {
        if (!read_string(key) || !expect(':', "an object")) return false;
        if (key == "entries") {
          if (seen) return fail("duplicate field `entries`");
          seen = true;
          if (!read_entries(entries)) return false;
        } else if (!skip_value()) {
          return false;
        }
        if (!next_element('}', more, "an object")) return false;
      }
    }
    if (!seen) return fail("missing field `entries`");
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

namespace {

// The decimal text of every byte value, for the ids.
struct ByteTexts {
  // Four characters hold the longest text, `255`, with one to spare. to_chars writes no
  // terminator, which is why the lengths are kept alongside.
  char text[256][4];
  unsigned char length[256];
  ByteTexts() {
    for (unsigned v = 0; v < 256; ++v) {
      auto r = std::to_chars(text[v], text[v] + 4, v);
      length[v] = static_cast<unsigned char>(r.ptr - text[v]);
    }
  }
};

// One entry in the writer's form; its time was checked by check_index_entries.
void append_entry(std::string& out, const Entry& e) {
  // Built on the first call. Initialization of a function-local static is thread-safe, which
  // matters because slices are formatted in parallel.
  static const ByteTexts kBytes;
  // `hash` has to remain the first key, with no white space: together with the end of the previous
  // entry these bytes form the separator the readers search for. With another layout they would
  // find no place to cut.
  out.append("{\"hash\":[");
  for (size_t i = 0; i < e.hash.size(); ++i) {
    if (i > 0) out.push_back(',');
    const unsigned char b = e.hash[i];
    out.append(kBytes.text[b], kBytes.length[b]);
  }
  out.append("],\"is_dir\":");
  out.append(e.is_dir ? "true" : "false");
  out.append(",\"mtime\":");
  // Dereferenced without a test, so it relies on write_index_json having run check_index_entries
  // over the same entries.
  append_int(out, *to_nanos(e.mtime));
  out.append(",\"path\":");
  append_json_string(out, e.path);
  out.append(",\"size\":");
  append_int(out, e.size);
  out.append(",\"status\":\"");
  out.append(diff_status_name(e.status));
  out.append("\"}");
}

}  // namespace

// Stops at the first entry that cannot be represented and names its path in the error. A path that
// is not valid UTF-8 goes through lossy_utf8 first.
Status check_index_entries(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (!is_valid_utf8(e.path))
      return fail(unwritable(std::errc::illegal_byte_sequence, "path is not valid UTF-8").at_path(lossy_utf8(e.path)));
    if (!to_nanos(e.mtime))
      return fail(unwritable(std::errc::value_too_large, "modification time cannot be written to the index")
                      .at_path(e.path));
  }
  return {};
}

Status write_index_json(const std::vector<Entry>& entries, const std::function<Status(std::string_view)>& write) {
  // Runs over the whole list before anything is handed to `write`, so an unrepresentable entry
  // leaves no partial output behind.
  DRUSK_TRY(check_index_entries(entries));
  // Slices of entries are formatted in parallel, a few at a time, and go out
  // in order, gathered into pieces of up to a megabyte.
  constexpr size_t kSlice = 2048;
  constexpr size_t kSlicesAtOnce = 16;
  constexpr size_t kFlushAt = 1 << 20;
  std::string out = "{\"entries\":[";
  std::vector<std::string> slices(kSlicesAtOnce);
  for (size_t from = 0; from < entries.size(); from += kSlice * kSlicesAtOnce) {
    // The slices still needed, rounded up and capped at 16. With 5000 entries the first round gets
    // (5000 + 2047) / 2048 = 3 slices, the last one holding 904 entries.
    const size_t count = std::min(kSlicesAtOnce, (entries.size() - from + kSlice - 1) / kSlice);
    auto format = [&](size_t s) {
      // Each task touches only its own string, so no lock is needed. The strings are reused in the
      // next round, after this round's text has been copied or written.
      std::string& text = slices[s];
      text.clear();
      const size_t begin = from + s * kSlice;
      const size_t end = std::min(entries.size(), begin + kSlice);
      for (size_t i = begin; i < end; ++i) {
        // Tests the index in the whole list, not in the slice, so slices join without further
        // separators and only the very first entry lacks a comma.
        if (i > 0) text.push_back(',');
        append_entry(text, entries[i]);
      }
    };
    if (count == 1)
      format(0);
    else
      tbb::parallel_for(size_t(0), count, format);
    // Small pieces gather; a large one goes out as it is, after what gathered.
    for (size_t s = 0; s < count; ++s) {
      // With 700 KiB gathered, a 200 KiB slice is appended, while a 400 KiB one would pass the
      // limit: the gathered text is written first, then the slice on its own, which keeps the
      // order.
      if (out.size() + slices[s].size() < kFlushAt) {
        out.append(slices[s]);
        continue;
      }
      if (!out.empty()) DRUSK_TRY(write(out));
      out.clear();
      DRUSK_TRY(write(slices[s]));
    }
  }
  // Appended to whatever is still gathered, so the tail goes out even when the last slice was just
  // written. An empty list arrives here with the head alone and gives {"entries":[]}.
  out.append("]}");
  return write(out);
}

Result<std::string> index_to_json(const std::vector<Entry>& entries) {
  std::string text;
  // This callback cannot fail, so the one source of an error is the check of the entries.
  DRUSK_TRY(write_index_json(entries, [&](std::string_view piece) -> Status {
    text.append(piece);
    return {};
  }));
  return text;
}

namespace {

// Cuts `body` (entries in the writer's form, separated by commas) into pieces
// of about `piece_size` between entries, each up to and with its closing brace.
std::vector<std::string_view> cut_into_pieces(std::string_view body, size_t piece_size = 1 << 20) {
  constexpr std::string_view kBetween = "},{\"hash\":[";
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < body.size()) {
    // The search starts a full piece size ahead, so a piece is a little longer than that, by the
    // distance to the next separator. If the rest is short enough or holds no separator, it
    // becomes the last piece.
    size_t cut = body.size() - start > piece_size ? body.find(kBetween, start + piece_size) : std::string_view::npos;
    if (cut == std::string_view::npos) {
      pieces.push_back(body.substr(start));
      break;
    }
    // `cut` is the position of the closing brace. Adding 1 keeps the brace in this piece, and
    // adding 2 starts the next piece after the comma.
    pieces.push_back(body.substr(start, cut + 1 - start));
    start = cut + 2;
  }
  return pieces;
}

// The fewest bytes an entry in the writer's form takes, with its comma.
constexpr size_t kLeastEntryBytes = 135;

// A large index in the writer's own form is cut between entries and the
// pieces are read in parallel. A cut can only fall inside a path that holds
// the separator text, and then its piece does not read; any piece that does
// not read sends the whole text to the plain reader, whose result and
// messages are the ones that count.
std::optional<std::vector<Entry>> read_in_pieces(std::string_view text) {
  constexpr std::string_view kHead = "{\"entries\":[";
  constexpr std::string_view kTail = "]}";
  // A small folder's index is read while the folder is listed, and as long:
  // it is read in pieces as well, eight or more.
  constexpr size_t kPieceSize = 1 << 20, kLeastPieces = 8, kSmallestPiece = 64 << 10;
  if (text.size() < 2 * kSmallestPiece || text.substr(0, kHead.size()) != kHead ||
      text.substr(text.size() - kTail.size()) != kTail)
    return std::nullopt;
  const std::string_view body = text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  // Aims at eight pieces within fixed bounds: a 4 MiB body gives pieces of 512 KiB, while one
  // above 8 MiB stays at 1 MiB each and gets more pieces.
  const size_t piece_size = std::clamp(body.size() / kLeastPieces, kSmallestPiece, kPieceSize);
  const std::vector<std::string_view> pieces = cut_into_pieces(body, piece_size);
  std::vector<tl::expected<std::vector<Entry>, std::string>> read(pieces.size());
  parallel_for_each_index(pieces.size(), [&](size_t i) { read[i] = IndexReader(pieces[i]).read_entry_list(); }, 2);
  // The pieces go into one list, each moved to its place in parallel.
  std::vector<size_t> offsets(read.size() + 1, 0);
  for (size_t i = 0; i < read.size(); ++i) {
    if (!read[i]) return std::nullopt;
    offsets[i + 1] = offsets[i] + read[i]->size();
  }
  std::vector<Entry> entries(offsets.back());
  parallel_for_each_index(
      read.size(),
      [&](size_t i) {
        std::move(read[i]->begin(), read[i]->end(), entries.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
        *read[i] = {};
      },
      2);
  return entries;
}

}  // namespace

// Returns nothing when the file is not regular, is under 2 MiB, cannot be read or is not in the
// writer's form. That does not mean the index is invalid, merely that this route does not apply.
// The descriptor may have been read from by then, so its offset cannot be relied on afterwards.
std::optional<std::vector<Entry>> read_index_blocks(int fd) {
  constexpr std::string_view kHead = "{\"entries\":[";
  constexpr std::string_view kTail = "]}";
  constexpr std::string_view kBetween = "},{\"hash\":[";
  // Sixteen pieces of a megabyte at a time: enough for the threads, and the
  // whole text is never held.
  constexpr size_t kBlock = 16 << 20;
  constexpr size_t kMostCarried = 4 * kBlock;  // an entry longer than this is not the writer's
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(2 << 20)) return std::nullopt;
  std::vector<Entry> entries;
  // Pages of the room never filled are never touched.
  entries.reserve(static_cast<size_t>(st.st_size) / kLeastEntryBytes + 1);
  std::string block;
  bool head = true, eof = false;
  while (!eof) {
    // Read on until the block is full or the file ends. The part of an entry
    // carried over fills the room it left: the block keeps its size unless
    // one entry spans it.
    const size_t had = block.size();
    // With 300 bytes carried over, the block is filled up to 16 MiB in total; with 10 MiB carried
    // it grows to 26 MiB, so a pass always has at least 8 MiB to read into.
    block.resize(had < kBlock / 2 ? kBlock : had + kBlock);
    size_t have = had;
    while (have < block.size()) {
      const ssize_t n = ::read(fd, block.data() + have, block.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      // A short read is no sign of the end; only a read of zero bytes is. The loop therefore goes
      // on until the block is full or that happens.
      if (n == 0) {
        eof = true;
        break;
      }
      have += static_cast<size_t>(n);
    }
    block.resize(have);
    std::string_view text = block;
    size_t begin = 0;
    if (head) {
      if (text.size() < kHead.size() || text.substr(0, kHead.size()) != kHead) return std::nullopt;
      begin = kHead.size();
    }
    // The complete entries of the block end at its last separator, or at the tail.
    size_t end;
    if (eof) {
      // The head is added to the minimum so that head and tail cannot be matched from overlapping
      // or missing bytes.
      if (text.size() < begin + kTail.size() || text.substr(text.size() - kTail.size()) != kTail) return std::nullopt;
      end = text.size() - kTail.size();
    } else {
      // The last separator is used, so whatever follows it, even a whole entry, is carried into
      // the next pass. Its completeness cannot be told until more text arrives.
      const size_t cut = text.rfind(kBetween);
      if (cut == std::string_view::npos || cut < begin) {
        if (block.size() > kMostCarried) return std::nullopt;
        // `head` is still true if this is the first block, so the larger block is checked for the
        // head again and `begin` is set anew.
        continue;  // no whole entry yet: read on
      }
      end = cut + 1;
    }
    head = false;
    const std::vector<std::string_view> pieces = cut_into_pieces(text.substr(begin, end - begin));
    // One slot per piece, each written by its own task. A slot left empty means that the piece was
    // refused, and the loop below then gives up the whole read.
    std::vector<std::optional<std::vector<Entry>>> read(pieces.size());
    parallel_for_each_index(
        pieces.size(),
        [&](size_t i) {
          // A text that is not UTF-8 is refused whole; a piece begins and ends at ASCII.
          if (!is_valid_utf8(pieces[i])) return;
          auto got = IndexReader(pieces[i]).read_entry_list();
          if (got) read[i] = std::move(*got);
        },
        2);
    // Runs in piece order after the parallel part has finished, which keeps the entries in file
    // order.
    for (auto& piece : read) {
      if (!piece) return std::nullopt;
      std::move(piece->begin(), piece->end(), std::back_inserter(entries));
      piece.reset();
    }
    // Must come after the pieces have been read, since they are views into `block`. What remains
    // starts at the opening brace of the next entry.
    if (!eof) block.erase(0, end + 1);  // and the comma after the last entry
  }
  return entries;
}

tl::expected<std::vector<Entry>, std::string> index_from_json(std::string_view text) {
  // An empty result may mean a small text, another layout or a real error, so the sequential
  // reader starts again from the beginning and decides.
  if (auto entries = read_in_pieces(text)) return std::move(*entries);
  return IndexReader(text).read();
}

}  // namespace drusk
