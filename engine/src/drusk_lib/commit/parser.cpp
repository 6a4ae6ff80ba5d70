/*
 * Reads a stored commit text back into a Commit, line by line. RawCommit::parse_commit feeds the
 * lines to Parser::next, which decides from the previous state alone whether a line may stand
 * there, and then takes the line's value according to the new state. The time value goes through
 * parse_commit_time and the strict integer reader parse_i64. The first error ends the parse and
 * becomes its result.
 */
#include "drusk_lib/commit/parser.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "drusk_lib/commit/raw.h"
#include "platform/log.h"

namespace drusk {

namespace {

// substr shortens the count to what is there, so a line shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// `line` with every leading repetition of `prefix` removed.
std::string_view strip_all(std::string_view line, std::string_view prefix) {
  while (starts_with(line, prefix)) line.remove_prefix(prefix.size());
  return line;
}

// Why a number could not be read, as shown in the log line.
enum class IntError { Empty, InvalidDigit, PosOverflow, NegOverflow };

const char* int_error_name(IntError e) {
  switch (e) {
    case IntError::Empty:
      return "Empty";
    case IntError::InvalidDigit:
      return "InvalidDigit";
    case IntError::PosOverflow:
      return "PosOverflow";
    case IntError::NegOverflow:
      return "NegOverflow";
  }
  return "InvalidDigit";
}

// An optional "+" or "-", then one or more ASCII digits, nothing else.
struct IntResult {
  std::int64_t value = 0;
  std::optional<IntError> error;
};

IntResult parse_i64(std::string_view text) {
  if (text.empty()) return {0, IntError::Empty};
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // A lone sign counts as InvalidDigit; Empty is kept for a text with no characters at all.
    if (text.empty()) return {0, IntError::InvalidDigit};
  }
  // Accumulate towards the sign so that the minimum value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return {0, IntError::InvalidDigit};
    const int digit = c - '0';
    if (negative) {
      // The bound is tested before multiplying, because signed overflow is undefined. Division
      // rounds towards zero, which suits both signs. At -922337203685477580 a digit 8 still fits
      // and gives the minimum, while 9 makes the bound -922337203685477579 and is refused.
      if (value < (kMin + digit) / 10) return {0, IntError::NegOverflow};
      value = value * 10 - digit;
    } else {
      // At 922337203685477580 a digit 7 gives exactly the maximum; 8 lowers the bound to
      // 922337203685477579 and is refused.
      if (value > (kMax - digit) / 10) return {0, IntError::PosOverflow};
      value = value * 10 + digit;
    }
  }
  return {value, std::nullopt};
}

// Splits at line feeds; a carriage return right before a line feed goes too;
// a last line without a line feed counts when it is not empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      f(text);
      return;
    }
    std::string_view line = text.substr(0, end);
    // At most one carriage return goes: "a\r\n\nb" yields "a", an empty line and "b". Empty lines
    // must be passed on, since one of them separates the header from the message.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    text.remove_prefix(end + 1);
  }
}

}  // namespace

Result<ParserState> Parser::next(ParserState state, std::string_view line) {
  switch (state) {
    case ParserState::Start:
      if (starts_with(line, "tree ")) return ParserState::TreeLine;
      break;
    case ParserState::TreeLine:
    // Sharing the cases allows any number of parent lines, including none for a first commit, but
    // only between the tree and time lines.
    case ParserState::ParentLine:
      if (starts_with(line, "parent ")) return ParserState::ParentLine;
      if (starts_with(line, "time ")) return ParserState::TimeLine;
      break;
    case ParserState::TimeLine:
      if (starts_with(line, "author ")) return ParserState::AuthorLine;
      break;
    case ParserState::AuthorLine:
      if (line.empty()) return ParserState::BlankLine;
      break;
    case ParserState::BlankLine:
    case ParserState::MessageLine:
      // From the blank line on, every line is accepted, so a message may hold empty lines or lines
      // that look like headers.
      return ParserState::MessageLine;
  }
  return fail(ErrorKind::InvalidCommitObject);
}

Result<DateTime> parse_commit_time(std::string_view time_str) {
  log::Span span("parse_commit_time", {{"time_str", std::string(time_str)}});
  const IntResult millis = parse_i64(time_str);
  if (millis.error) {
    LOG_ERROR("parse timestamp error: ParseIntError {{ kind: {} }}", int_error_name(*millis.error));
    return fail(ErrorKind::InvalidCommitObject);
  }
  auto time = DateTime::from_millis(millis.value);
  if (!time) {
    LOG_ERROR("convert timestamp to DateTime<Utc> error: {}", millis.value);
    return fail(ErrorKind::InvalidCommitObject);
  }
  return *time;
}

Result<Commit> RawCommit::parse_commit() const {
  log::Span span("parse_commit");
  Commit commit;
  commit.time = DateTime::now();
  // The id is taken over as it was asked for; it is not computed again from the text.
  commit.hash = hash;
  std::string message;
  ParserState state = ParserState::Start;
  std::optional<DruskError> error;

  for_each_line(text, [&](std::string_view line) {
    // for_each_line cannot be stopped early, so the lines after a failure are passed over here and
    // the first error is kept.
    if (error) return;
    auto next = Parser::next(state, line);
    if (!next) {
      error = next.error();
      return;
    }
    state = *next;
    switch (state) {
      case ParserState::TreeLine:
        // The line is a view into text; assigning it to a string copies it, so the commit does not
        // depend on this RawCommit's lifetime.
        commit.tree = strip_all(line, "tree ");
        break;
      case ParserState::ParentLine:
        commit.parents.emplace_back(strip_all(line, "parent "));
        break;
      case ParserState::TimeLine: {
        auto time = parse_commit_time(strip_all(line, "time "));
        if (!time) {
          error = time.error();
          return;
        }
        commit.time = *time;
        break;
      }
      case ParserState::AuthorLine:
        commit.author = strip_all(line, "author ");
        break;
      case ParserState::MessageLine:
        message.append(line);
        message.push_back('\n');
        break;
      case ParserState::Start:
      case ParserState::BlankLine:
        break;
    }
  });
  if (error) return fail(*error);

  while (!message.empty() && message.back() == '\n') message.pop_back();
  commit.message = std::move(message);
  return commit;
}

}  // namespace drusk
