/*
 * Builds the scripts that join a page to the native side and reads the messages that come back. A
 * call leaves the shim as a document event holding JSON text, the relay posts it to the message
 * handler, and the answer returns as a second event that settles the promise kept under the call's
 * id. On the native side parse_page_call splits the message into a name and arguments, while
 * deliver_script carries events the other way. Both scripts are templates filled in by text
 * replacement, and they can only talk to each other while both get the same event names.
 */
#include "shell/page_shim.h"

#include <nlohmann/json.hpp>

#include "commands/utils/nesting.h"

namespace velmorant::shell {

// The result includes the surrounding quotes, so it goes into a script as a complete literal: a"b
// comes out as "a\"b".
std::string js_string(const std::string& text) {
  // The replace handler matters because the default one throws on invalid UTF-8.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// payload_json is pasted in as it stands, so it must already be complete JSON text; only the event
// name and the label are quoted here.
std::string deliver_script(const std::string& event, const std::string& window_label,
                           const std::string& payload_json) {
  // The test for the shim makes the script evaluate to false, rather than raise an error, in a
  // page where the shim has not run.
  return "(window.__VELMORANT__ ? window.__VELMORANT__.__deliver({\"event\":" + js_string(event) +
         ",\"windowLabel\":" + js_string(window_label) + ",\"payload\":" + payload_json + "}) : false)";
}

namespace {

// Answers come back as JSON text {"ok": value} or {"err": text}; a rejection is
// the error text itself.
constexpr const char* kShim = R"JS((function () {
  if (window.__VELMORANT__) return;
  var label = __LABEL__;
  var listeners = new Map();
  var pending = new Map();
  var nextId = 1;
  var dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  document.addEventListener('__ANSWER__', function (e) {
    var answer;
    try { answer = JSON.parse(e.detail); } catch (err) { return; }
    var call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.value);
  });
  function post(message) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new CustomEvent('__CALL__', { detail: JSON.stringify({ id: id, message: JSON.stringify(message) }) }));
    });
  }
  function invoke(cmd, args) {
    return post({ cmd: String(cmd), args: args === undefined || args === null ? {} : args }).then(
      function (text) {
        var answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
        return answer.ok === undefined ? null : answer.ok;
      },
      function (error) { throw String(error && error.message ? error.message : error); });
  }
  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = function (e) { handler(e); };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function deliver(e) {
    var set = listeners.get(e.event);
    if (!set || set.size === 0) return false;
    Array.from(set).forEach(function (h) {
      try { h(e); } catch (err) { console.error(err); }
    });
    return true;
  }
  Object.defineProperty(window, '__VELMORANT__', {
    value: Object.freeze({
      label: label,
      invoke: invoke,
      listen: listen,
      emit: function (event, payload) {
        return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload, target: '*' });
      },
      emitTo: function (target, event, payload) {
        return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload, target: target });
      },
      __deliver: deliver
    }),
    configurable: false, enumerable: false, writable: false
  });
})();
)JS";

// Runs in the bridge world: hands each call of the page's shim to the message
// handler and its answer back. Texts only cross between the two worlds.
constexpr const char* kRelay = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers.__HANDLER__;
  if (!handler) return;
  function answer(id, ok, value) {
    document.dispatchEvent(new CustomEvent('__ANSWER__', { detail: JSON.stringify({ id: id, ok: ok, value: value }) }));
  }
  document.addEventListener('__CALL__', function (e) {
    var call;
    try { call = JSON.parse(e.detail); } catch (err) { return; }
    if (!call || typeof call.id !== 'number' || typeof call.message !== 'string') return;
    handler.postMessage(call.message).then(
      function (text) { answer(call.id, true, String(text)); },
      function (error) { answer(call.id, false, String(error && error.message ? error.message : error)); });
  });
})();
)JS";

// from must not be empty: an empty text is found at every position and the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains from is not
  // replaced again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Shared by both scripts, since the shim listens for the answers the relay sends and the relay for
// the calls the shim sends. A name changed in only one of them would leave promises pending.
void name_events(std::string& s) {
  replace_all(s, "__CALL__", "velmorant-bridge-call");
  replace_all(s, "__ANSWER__", "velmorant-bridge-answer");
}

}  // namespace

std::string page_shim(const std::string& label) {
  std::string s = kShim;
  // The template has no quotes around this placeholder because js_string brings them.
  replace_all(s, "__LABEL__", js_string(label));
  name_events(s);
  return s;
}

std::string bridge_relay() {
  std::string s = kRelay;
  // The name lands behind a dot in the script, so it has to be a plain JavaScript identifier.
  replace_all(s, "__HANDLER__", kMessageHandler);
  name_events(s);
  return s;
}

ShellResult<PageCall> parse_page_call(std::string_view text) {
  if (auto too_deep = request_nesting_error(text)) return shell_error(std::move(*too_deep));
  // With exceptions turned off, broken text gives a discarded value, which is not an object.
  // Broken text and valid text of another kind, such as [1], therefore get the same answer below.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return shell_error("malformed command message");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return shell_error("malformed command message");
  PageCall call{cmd->get<std::string>(), nlohmann::json::object()};
  // Only a missing args becomes {}; an explicit null or a list is passed on unchanged, so the code
  // that reads the arguments must check for an object itself.
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  return call;
}

bool is_own_page(std::string_view uri) {
  // The closing slash is part of the prefix, so a host that merely begins with the same letters,
  // such as localhost2, does not match. An address shorter than the prefix compares unequal.
  constexpr std::string_view kOwn = "velmorant://localhost/";
  return uri.substr(0, kOwn.size()) == kOwn;
}

}  // namespace velmorant::shell
