#include "headless/headless.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/app_data/app_data.h"
#include "commands/dispatcher.h"
#include "commands/utils/nesting.h"
#include "headless/virtual_shell.h"

namespace velmorant {

namespace {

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
    while (std::getline(in, line)) {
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
