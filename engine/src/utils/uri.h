// Text helpers for building URIs.
#pragma once

#include <string>
#include <string_view>

namespace drusk {

// Percent-encodes a path for use in a URI: every byte but the unreserved
// characters (letters, digits, '-', '_', '.', '~') and '/' becomes %XX with
// upper-case hex digits.
std::string percent_encode_path(std::string_view path);

}  // namespace drusk
