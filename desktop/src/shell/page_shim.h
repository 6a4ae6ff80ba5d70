// The script every desktop window runs at document start: it defines
// window.__VELMORANT__ (invoke, listen, emit, emitTo, label) over the web
// view's reply-capable message handler.
#pragma once

#include <string>

namespace velmorant::shell {

inline constexpr const char* kMessageHandler = "velmorant";

std::string page_shim(const std::string& label);

// JSON text of a string, for script texts (invalid UTF-8 replaced).
std::string js_string(const std::string& text);

// The script that hands one event to a page; it evaluates to true when a
// listener of the page took the event.
std::string deliver_script(const std::string& event, const std::string& window_label,
                           const std::string& payload_json);

}  // namespace velmorant::shell
