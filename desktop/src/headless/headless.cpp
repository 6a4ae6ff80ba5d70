#include "headless/headless.h"

#include <unistd.h>

#include <cstdio>
#include <istream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/app_data/app_data.h"
#include "commands/dispatcher.h"
#include "commands/utils/nesting.h"
#include "headless/virtual_shell.h"

namespace velmorant {

namespace {

// The same bound as a request body of the bridge server: a longer line is
// skipped whole and answered with an error instead of being held in memory.
constexpr std::size_t kMaxRequestLine = 64u * 1024 * 1024;

// Reads one line without its line feed. False at the end of the input; sets
// `too_long` (and drops the rest of the line) when it exceeds the bound.
bool read_request_line(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  std::streambuf* buf = in.rdbuf();
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line.empty() || too_long;
    }
    if (c == '\n') return true;
    if (too_long) continue;
    if (line.size() == kMaxRequestLine) {
      too_long = true;
      std::string().swap(line);
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
}

// Protocol lines go to the original standard output, one whole line at a time.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write(const std::string& line) {
    std::lock_guard lock(m_);
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  std::mutex m_;
  int fd_;
};

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

int run_headless(std::istream& in) {
  // Keep the real standard output for the protocol and send every other
  // line (the commands' own prints, started programs) to standard error.
  std::fflush(stdout);
  int protocol_fd = ::dup(STDOUT_FILENO);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("velmorant --headless");
    return 1;
  }
  LineWriter out(protocol_fd);

  VirtualShell shell;
  std::recursive_mutex main_thread;  // what runs "on the main thread" runs under it
  shell.set_main_runner([&](std::function<void()> fn) {
    std::lock_guard lock(main_thread);
    fn();
  });
  shell.set_event_sink([&](const RecordedEvent& e) {
    out.write("{\"event\": " + dump(e.event) + ", \"window\": " + dump(e.window) + ", \"payload\": " +
              e.payload_json + "}");
  });
  if (auto dir = shell.app_data_dir()) {
    if (auto ok = app_directories::setup_app_directories(*dir); !ok)
      std::fprintf(stderr, "velmorant: %s\n", ok.error().c_str());
    commands::apply_stored_log_level(shell);
  }

  {
    Dispatcher dispatcher(shell);
    std::string line;
    bool too_long = false;
    while (read_request_line(in, line, too_long)) {
      if (too_long) {
        out.write("{\"id\": null, \"err\": " + dump("a request line is longer than 64 MiB") + "}");
        continue;
      }
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (auto too_deep = request_nesting_error(line)) {
        out.write("{\"id\": null, \"err\": " + dump(*too_deep) + "}");
        continue;
      }
      auto request = nlohmann::json::parse(line, nullptr, false);
      nlohmann::json id = request.is_object() && request.contains("id") ? request["id"] : nlohmann::json(nullptr);
      std::string id_text = dump(id);
      if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        out.write("{\"id\": " + id_text + ", \"err\": " +
                  dump("a request is one JSON object with \"id\", \"cmd\" and \"args\"") + "}");
        continue;
      }
      CommandCall call;
      call.name = request["cmd"].get<std::string>();
      if (request.contains("args")) call.args = request["args"];
      call.window = request.contains("window") && request["window"].is_string()
                        ? request["window"].get<std::string>()
                        : std::string("main");
      call.answer = [&out, id_text](bool ok, std::string text) {
        out.write("{\"id\": " + id_text + (ok ? ", \"ok\": " : ", \"err\": ") + text + "}");
      };
      std::lock_guard lock(main_thread);
      dispatcher.dispatch(std::move(call));
    }
    dispatcher.wait_idle();
  }
  ::close(protocol_fd);
  return 0;
}

}  // namespace velmorant
