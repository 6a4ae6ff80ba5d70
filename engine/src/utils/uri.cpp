/*
 * Escapes a path byte by byte: a space, 0x20, splits into the digits 2 and 0 and comes out as %20.
 */
#include "utils/uri.h"

#include <cctype>

namespace drusk {

std::string percent_encode_path(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum must not be given a negative value.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

}  // namespace drusk
