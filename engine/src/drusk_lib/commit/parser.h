// The line state machine that reads a commit text back.
#pragma once

#include <string_view>

#include "drusk_lib/commit/time.h"
#include "error/error.h"

namespace drusk {

// What the last line read was.
enum class ParserState { Start, TreeLine, ParentLine, TimeLine, AuthorLine, BlankLine, MessageLine };

struct Parser {
  // One transition: the state after `line`, or InvalidCommitObject when the line is out of place.
  static Result<ParserState> next(ParserState state, std::string_view line);
};

// The value of a time line (text after "time "): signed milliseconds since
// the epoch; InvalidCommitObject (with an error log line) when it is not a
// signed 64-bit decimal or its date is out of range.
Result<DateTime> parse_commit_time(std::string_view time_str);

}  // namespace drusk
