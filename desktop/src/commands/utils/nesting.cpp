/*
 * Measures how deeply a text's brackets nest in one pass, without parsing it, and turns a depth
 * above the limit into an error text for a request or a stored file.
 */
#include "commands/utils/nesting.h"

namespace velmorant {

std::size_t json_nesting(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so the quote in \" does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // With limit 2, "[[[[" returns 3 at the third bracket.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored; the unsigned depth would otherwise wrap
      // around.
      --depth;
    }
  }
  return deepest;
}

std::optional<std::string> request_nesting_error(std::string_view text) {
  if (json_nesting(text) <= kMaxRequestNesting) return std::nullopt;
  return "the request nests objects and arrays deeper than " + std::to_string(kMaxRequestNesting) + " levels";
}

std::optional<std::string> stored_nesting_error(std::string_view text) {
  if (json_nesting(text) <= kMaxRequestNesting) return std::nullopt;
  return "the file nests objects and arrays deeper than " + std::to_string(kMaxRequestNesting) + " levels";
}

}  // namespace velmorant
