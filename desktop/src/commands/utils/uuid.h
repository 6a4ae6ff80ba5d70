// Identifiers for new records.
#pragma once

#include <string>

namespace velmorant {

// A random (version 4) UUID in lower-case text: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_uuid();

}  // namespace velmorant
