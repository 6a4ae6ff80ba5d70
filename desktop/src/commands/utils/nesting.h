// Requests from pages and scripts are refused when their JSON nests too
// deep: building, sorting, copying and freeing such a value recurses once per
// level and would overflow the stack of the thread that holds it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

inline constexpr std::size_t kMaxRequestNesting = 512;

// The deepest nesting of objects and arrays in `text`, counting only the
// brackets outside of strings. Stops counting as soon as `limit` is passed,
// so the answer is at most limit + 1. Says nothing about whether the text is
// valid JSON.
std::size_t json_nesting(std::string_view text, std::size_t limit = kMaxRequestNesting);

// The error text for a request nested deeper than kMaxRequestNesting levels,
// or none. Call before parsing the request.
std::optional<std::string> request_nesting_error(std::string_view text);

// The same for a stored file (settings, records, tags): every value the
// program stores came through a request, so a deeper file is malformed.
std::optional<std::string> stored_nesting_error(std::string_view text);

}  // namespace velmorant
