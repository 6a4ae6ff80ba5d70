// Accelerator texts of the pages ("Ctrl+Shift+S", "Command+K") in the form of
// the desktop's key grabber ("<Control><Shift>s").
#pragma once

#include <optional>
#include <string>

namespace velmorant::shell {

// None when the text names no key or an unknown modifier.
std::optional<std::string> to_gtk_accelerator(const std::string& accelerator);

}  // namespace velmorant::shell
