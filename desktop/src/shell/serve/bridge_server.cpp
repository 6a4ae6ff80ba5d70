#include "shell/serve/bridge_server.h"

#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "args.h"
#include "commands/dispatcher.h"
#include "commands/utils/nesting.h"
#include "commands/window.h"
#include "headless/virtual_shell.h"
#include "setup.h"
#include "shell/assets/assets.h"
#include "shell/file_util.h"
#include "shell/plugins.h"
#include "shell/serve/http_server.h"
#include "utils/uri.h"

namespace velmorant::serve {

using nlohmann::json;

std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// One open event stream.
struct Subscriber {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
};

class EventHub {
 public:
  std::shared_ptr<Subscriber> subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(m_);
    subs_.push_back(s);
    return s;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(m_);
    subs_.remove(s);
  }
  void publish(const std::string& data) {
    std::lock_guard lock(m_);
    for (auto& s : subs_) {
      std::lock_guard sl(s->m);
      s->queue.push_back(data);
      s->cv.notify_one();
    }
  }

 private:
  std::mutex m_;
  std::list<std::shared_ptr<Subscriber>> subs_;
};

// The plug-in facilities on virtual windows: dialogs answer what a test queued
// (else null, as if cancelled), shortcuts are kept but never pressed, local
// files are served under /__asset__.
class BridgeHost final : public shell::PluginHost {
 public:
  BridgeHost(VirtualShell& s, std::string asset_prefix) : shell_(s), asset_prefix_(std::move(asset_prefix)) {}
  Shell& shell() override { return shell_; }

  ShellStatus request_close(const std::string& label) override {
    WindowEvent e;
    e.kind = WindowEventKind::CloseRequested;
    e.label = label;
    e.prevent_close = [] {};
    // The main page decides about its own close (it is told); other windows go.
    e.close = [this, label]() -> ShellStatus {
      if (label == "main") return shell_.emit_to(label, "window_close_requested", "null");
      return shell_.close(label);
    };
    window_commands::window_event_handler(shell_, e);
    return {};
  }
  ShellStatus minimize(const std::string& label) override {
    shell_.set_minimized(label, true);
    return {};
  }
  ShellStatus maximize(const std::string&) override { return {}; }
  ShellStatus toggle_maximize(const std::string&) override { return {}; }
  ShellStatus start_dragging(const std::string&) override { return {}; }
  ShellResult<bool> is_focused(const std::string& label) override {
    auto windows = shell_.windows();
    auto it = windows.find(label);
    if (it == windows.end()) return shell_error("window not found: " + label);
    return it->second.focused;
  }
  ShellStatus set_always_on_top(const std::string& label, bool) override {
    if (!shell_.window_exists(label)) return shell_error("window not found: " + label);
    return {};
  }
  ShellResult<json> inner_position(const std::string& label) override {
    if (!shell_.window_exists(label)) return shell_error("window not found: " + label);
    return json{{"x", 0}, {"y", 0}};
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> labels;
    for (const auto& [label, window] : shell_.windows()) labels.push_back(label);
    return labels;
  }
  void show_dialog(const std::string&, const shell::DialogOptions&,
                   std::function<void(ShellResult<json>)> done) override {
    json answer = nullptr;
    {
      std::lock_guard lock(m_);
      if (!dialog_answers_.empty()) {
        answer = dialog_answers_.front();
        dialog_answers_.pop_front();
      }
    }
    done(answer);
  }
  void queue_dialog_answer(json answer) {
    std::lock_guard lock(m_);
    dialog_answers_.push_back(std::move(answer));
  }
  ShellStatus register_shortcut(const std::string&, const std::string&) override { return {}; }
  ShellStatus unregister_all_shortcuts() override { return {}; }
  std::string asset_url(const std::filesystem::path& file) override {
    return asset_prefix_ + drusk::percent_encode_path(file.string());
  }
  ShellStatus open_path(const std::string& path) override {
    std::string cmd = "xdg-open '";
    for (char c : path) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += "' >/dev/null 2>&1 &";
    if (std::system(cmd.c_str()) != 0) return shell_error("failed to start xdg-open");
    return {};
  }

 private:
  VirtualShell& shell_;
  std::string asset_prefix_;  // "/t/TOKEN/__asset__": an image cannot send a header
  std::mutex m_;
  std::deque<json> dialog_answers_;
};

class NoPlacement final : public WindowPlacement {
 public:
  ShellStatus set_size(const std::string&, int, int) override { return {}; }
  ShellStatus move_to_right_centre(const std::string&) override { return {}; }
};

// Where the token may travel: in the path of what a page loads (its address,
// its local images, its event stream), in a header of every call. Never in a
// cookie: a cookie for 127.0.0.1 reaches every other server on that address.
struct TokenPath {
  std::string token;  // empty when the path has none
  std::string rest;   // the path without it, "/" at least
};

TokenPath split_token(const std::string& path) {
  if (path.rfind("/t/", 0) != 0) return {"", path};
  size_t end = path.find('/', 3);
  if (end == std::string::npos) return {path.substr(3), "/"};
  return {path.substr(3, end - 3), path.substr(end)};
}

// What a GET reaches besides the program's own page files (the page for every
// route, its scripts, styles and translations: the same bytes for everyone,
// loaded from absolute addresses that cannot carry the token): the back end's
// events and the user's files. Those need the token.
bool reaches_back_end(const std::string& path) {
  return path == "/events" || path.rfind("/__asset__/", 0) == 0;
}

Response refused(int status, const std::string& text) {
  return {status, "text/plain; charset=utf-8", {}, "forbidden: " + text};
}

struct Server {
  std::string token;
  std::string expected_host;  // exactly what the Host header must say: "127.0.0.1:PORT"
  std::string origin;         // "http://" + expected_host
  bool queued_dialogs = false;  // POST /dialog, for browser tests only
  VirtualShell shell;
  std::recursive_mutex main_thread;  // what runs "on the main thread" runs under it
  EventHub hub;
  std::unique_ptr<BridgeHost> host;
  std::unique_ptr<shell::Plugins> plugins;
  std::unique_ptr<Dispatcher> dispatcher;

  // Decided from the request line and headers alone, before the body is read.
  std::optional<Response> admit(const Request& r) const {
    // A page of another site whose name was made to point at 127.0.0.1 sends
    // its own name here.
    if (r.header("host") != expected_host) return refused(403, "unexpected Host");
    // Browsers name the page that sent a call; only the server's own page may.
    std::string from = r.header("origin");
    if (!from.empty() && from != origin) return refused(403, "foreign Origin");
    TokenPath tp = split_token(r.path);
    if (r.method == "POST") {
      if (!same_token(r.header("x-velmorant-token"), token)) return refused(403, "missing or wrong token");
      if (tp.rest == "/dialog" && !queued_dialogs) return Response{404, "text/plain", {}, "not found"};
      return std::nullopt;
    }
    if (r.method != "GET" && r.method != "HEAD") return Response{405, "text/plain", {}, "method not allowed"};
    if (same_token(tp.token, token) || same_token(r.header("x-velmorant-token"), token)) return std::nullopt;
    if (tp.token.empty() && !reaches_back_end(tp.rest)) return std::nullopt;
    return refused(403, "missing or wrong token");
  }

  static Response json_response(const std::string& body) { return {200, "application/json", {}, body}; }

  // The parsed body (discarded when it is not JSON), or the refusal of a
  // body nested too deep to be parsed safely.
  static tl::expected<json, Response> parse_body(const Request& r) {
    if (auto too_deep = request_nesting_error(r.body))
      return tl::unexpected(Response{400, "application/json", {}, dump({{"err", *too_deep}})});
    return json::parse(r.body, nullptr, false);
  }

  Response respond(const Request& r) {
    Response out = route(r, split_token(r.path).rest);
    // The token sits in the page's address: it is never sent on as a referrer,
    // and no other site frames the page.
    out.headers["Referrer-Policy"] = "no-referrer";
    out.headers["X-Frame-Options"] = "SAMEORIGIN";
    return out;
  }

  Response route(const Request& r, const std::string& path) {
    if (r.method == "POST" && path == "/invoke") return invoke(r);
    if (r.method == "POST" && path == "/emit") return emit(r);
    if (r.method == "POST" && path == "/dialog" && queued_dialogs) return dialog(r);
    if (r.method != "GET" && r.method != "HEAD") return {404, "text/plain", {}, "not found"};
    if (path == "/events") return events();
    if (path.rfind("/__asset__/", 0) == 0) return local_file(path.substr(10));
    auto resolved = assets::resolve(path);
    if (!resolved.asset) return {404, "text/plain", {}, "no page embedded"};
    auto bytes = assets::decode(*resolved.asset);
    if (!bytes) return {500, "text/plain", {}, "damaged embedded asset"};
    return {200, resolved.mime, {{"Cache-Control", "no-cache"}}, std::move(*bytes)};
  }

  Response local_file(const std::string& path) {
    auto checked = plugins->fs_policy().check(path);
    if (!checked) return {403, "text/plain; charset=utf-8", {}, checked.error()};
    auto bytes = shell::read_file(*checked);
    if (!bytes) return {404, "text/plain; charset=utf-8", {}, bytes.error()};
    return {200, assets::mime_type(checked->string()), {}, std::move(*bytes)};
  }

  Response invoke(const Request& r) {
    auto parsed = parse_body(r);
    if (!parsed) return parsed.error();
    json& body = *parsed;
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
      return {400, "application/json", {}, dump({{"err", "expected {\"cmd\": NAME, \"args\": {...}}"}})};
    std::string cmd = body["cmd"];
    json args = body.contains("args") && !body["args"].is_null() ? body["args"] : json::object();
    std::string window = body.contains("window") && body["window"].is_string() ? body["window"].get<std::string>()
                                                                               : std::string("main");
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    auto answer = [promise](bool ok, std::string text) {
      promise->set_value(std::string(ok ? "{\"ok\":" : "{\"err\":") + text + "}");
    };
    if (shell::Plugins::handles(cmd)) {
      plugins->call(window, cmd, args, answer);
    } else {
      CommandCall call;
      call.name = cmd;
      call.args = std::move(args);
      call.window = window;
      call.answer = answer;
      std::lock_guard lock(main_thread);
      dispatcher->dispatch(std::move(call));
    }
    return json_response(future.get());
  }

  Response emit(const Request& r) {
    auto parsed = parse_body(r);
    if (!parsed) return parsed.error();
    json& body = *parsed;
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string())
      return {400, "application/json", {}, dump({{"err", "expected {\"event\": NAME, \"payload\": VALUE}"}})};
    std::string payload = dump(body.contains("payload") ? body["payload"] : json());
    std::string target = body.contains("target") && body["target"].is_string() ? body["target"].get<std::string>()
                                                                               : std::string("*");
    auto sent = target == "*" ? shell.emit_all(body["event"], payload) : shell.emit_to(target, body["event"], payload);
    if (!sent) return json_response(dump({{"err", sent.error()}}));
    return json_response("{}");
  }

  Response dialog(const Request& r) {
    auto parsed = parse_body(r);
    if (!parsed) return parsed.error();
    json& body = *parsed;
    if (!body.is_object() || !body.contains("answer"))
      return {400, "application/json", {}, dump({{"err", "expected {\"answer\": VALUE}"}})};
    host->queue_dialog_answer(body["answer"]);
    return json_response("{}");
  }

  Response events() {
    Response out{200, "text/event-stream", {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}}, ""};
    out.stream = [this](Stream& stream) { follow_events(stream); };
    return out;
  }

  void follow_events(Stream& out) {
    auto sub = hub.subscribe();
    bool alive = out.write(": connected\n\n");
    auto last_write = std::chrono::steady_clock::now();
    while (alive) {
      std::string data;
      {
        std::unique_lock lock(sub->m);
        sub->cv.wait_for(lock, std::chrono::seconds(1), [&] { return !sub->queue.empty(); });
        if (sub->queue.empty()) {
          lock.unlock();
          // A page that closed gives its stream's place back at once; a ping
          // now and then finds peers that vanished without closing.
          if (out.gone()) break;
          if (std::chrono::steady_clock::now() - last_write >= std::chrono::seconds(15)) {
            alive = out.write(": ping\n\n");
            last_write = std::chrono::steady_clock::now();
          }
          continue;
        }
        data = std::move(sub->queue.front());
        sub->queue.pop_front();
      }
      alive = out.write("data: " + data + "\n\n");
      last_write = std::chrono::steady_clock::now();
    }
    hub.unsubscribe(sub);
  }
};

}  // namespace

int run_bridge_server(const std::vector<std::string>& argv) {
  bool queued_dialogs = argv.size() == 4 && argv[3] == "--queued-dialogs";
  if (argv.size() != 3 && !queued_dialogs) {
    std::fprintf(stderr, "usage: velmorant --serve 127.0.0.1:PORT [--queued-dialogs]\n");
    return 2;
  }
  std::string error;
  auto address = parse_loopback_address(argv[2], error);
  if (!address) {
    std::fprintf(stderr, "velmorant: %s\n", error.c_str());
    return 2;
  }

  auto server = std::make_unique<Server>();
  Server& s = *server;
  s.token = random_token();
  s.queued_dialogs = queued_dialogs;
  s.shell.set_main_runner([&s](std::function<void()> fn) {
    std::lock_guard lock(s.main_thread);
    fn();
  });
  s.shell.set_event_sink([&s](const RecordedEvent& e) {
    s.hub.publish("{\"event\":" + dump(e.event) + ",\"windowLabel\":" + dump(e.window) + ",\"payload\":" +
                  e.payload_json + "}");
  });
  s.host = std::make_unique<BridgeHost>(s.shell, "/t/" + s.token + "/__asset__");
  s.plugins = std::make_unique<shell::Plugins>(*s.host);
  s.plugins->enable_watcher();
  s.plugins->enable_store();
  s.plugins->enable_autostart("Velmorant", shell::executable_dir() / "velmorant",
                              std::vector<std::string>{"--flag1", "--flag2"});
  s.dispatcher = std::make_unique<Dispatcher>(s.shell);

  {
    // The same start-up decisions as the desktop program, on virtual windows.
    std::lock_guard lock(s.main_thread);
    NoPlacement placement;
    auto setup = setup_handler(s.shell, placement, {argv[0]});
    if (!setup) {
      std::fprintf(stderr, "velmorant: error while running the application: %s\n", setup.error().c_str());
      return 1;
    }
  }

  HttpServer http({[&s](const Request& r) { return s.admit(r); }, [&s](const Request& r) { return s.respond(r); }});
  auto port = http.listen(*address, error);
  if (!port) {
    std::fprintf(stderr, "velmorant: cannot listen on %s: %s\n", argv[2].c_str(), error.c_str());
    return 1;
  }
  std::string host = address->ipv6 ? "[" + address->host + "]" : address->host;
  s.expected_host = host + ":" + std::to_string(*port);
  s.origin = "http://" + s.expected_host;
  std::printf("velmorant: serving %s/t/%s/\n", s.origin.c_str(), s.token.c_str());
  std::fflush(stdout);
  http.serve_forever();
  return 0;
}

}  // namespace velmorant::serve
