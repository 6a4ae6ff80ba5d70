// The program's built-in configuration: names, version, identifier, icon and
// the two configured windows. Fixed at build time; nothing is read at run time.
#pragma once

#include <string>

#include "shell/app_config.h"

namespace velmorant {

inline constexpr const char* kProductName = "Velmorant";
inline constexpr const char* kDescription = "Velmorant Rozo";
inline constexpr const char* kVersion = "1.0.114";

// The user agent of the `entry` and `mini` web views.
inline constexpr const char* kSmallWindowUserAgent = "halvendrum";

// The start-at-login launch arguments (no declared option of the program).
inline constexpr const char* kAutostartArgs[] = {"--flag1", "--flag2"};

shell::AppConfig builtin_config();

// The default window icon: 254 x 220 RGBA pixels, drawn at start.
shell::Icon default_window_icon();

}  // namespace velmorant
