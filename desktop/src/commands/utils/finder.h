// Asking the file manager which folder its front window shows (osascript).
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace velmorant::finder {

// The exact script handed to `osascript -e`.
extern const char* const kFinderScript;

tl::expected<std::string, std::string> get_active_finder_path();

}  // namespace velmorant::finder
