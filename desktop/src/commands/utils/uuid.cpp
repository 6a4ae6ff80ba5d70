/*
 * Makes a random UUID with libuuid and returns its lower-case text.
 */
#include "commands/utils/uuid.h"

#include <uuid/uuid.h>

namespace velmorant {

std::string new_uuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

}  // namespace velmorant
