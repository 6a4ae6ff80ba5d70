// The scripts every desktop window runs at document start in the top frame of
// its own pages: the shim defines window.__VELMORANT__ (invoke, listen, emit,
// emitTo, label); its calls go through events on the page's document to the
// relay, which runs in a script world of its own, the only one holding the
// web view's reply-capable message handler.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/shell_seam.h"

namespace velmorant::shell {

inline constexpr const char* kMessageHandler = "velmorant";
inline constexpr const char* kBridgeWorld = "velmorant-bridge";

std::string page_shim(const std::string& label);
std::string bridge_relay();

// True for an address of the program's own pages (the app scheme's one host);
// anything else may not call commands nor receive events.
bool is_own_page(std::string_view uri);

// One command call of a page: {"cmd": name, "args": value}; args default to {}.
struct PageCall {
  std::string cmd;
  nlohmann::json args;
};

// The call in a message text of a page, or the error text to answer it with.
// A message nested too deep is refused before it is parsed, with the bridge
// server's text: copying or freeing such a value would recurse once a level.
ShellResult<PageCall> parse_page_call(std::string_view text);

// JSON text of a string, for script texts (invalid UTF-8 replaced).
std::string js_string(const std::string& text);

// The script that hands one event to a page; it evaluates to true when a
// listener of the page took the event.
std::string deliver_script(const std::string& event, const std::string& window_label,
                           const std::string& payload_json);

}  // namespace velmorant::shell
