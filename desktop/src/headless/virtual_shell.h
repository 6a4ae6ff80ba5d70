// A shell without a display: virtual windows (label, URL, visible, minimised,
// focused) and a record of every event sent, handed to a sink as it happens.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/shell_seam.h"

namespace velmorant {

struct VirtualWindow {
  std::string url;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool devtools_open = false;
};

struct RecordedEvent {
  std::string event;
  std::string window;  // the target label, "*" for all windows
  std::string payload_json;
};

class VirtualShell : public Shell {
 public:
  using EventSink = std::function<void(const RecordedEvent&)>;
  using MainRunner = std::function<void(std::function<void()>)>;

  // Starts with the hidden windows `entry` and `mini`, like the real shell.
  VirtualShell();

  std::optional<fs::path> app_data_dir() override;
  std::optional<fs::path> app_cache_dir() override;
  std::string version() override;

  bool window_exists(const std::string& label) override;
  ShellResult<bool> is_visible(const std::string& label) override;
  ShellResult<bool> is_minimized(const std::string& label) override;
  ShellStatus show(const std::string& label) override;
  ShellStatus hide(const std::string& label) override;
  ShellStatus set_focus(const std::string& label) override;
  ShellStatus unminimize(const std::string& label) override;
  ShellStatus close(const std::string& label) override;
  ShellStatus create_window(const WindowOptions& options) override;
  ShellStatus open_devtools(const std::string& label) override;

  ShellStatus emit_all(const std::string& event, const std::string& payload_json) override;
  ShellStatus emit_to(const std::string& label, const std::string& event, const std::string& payload_json) override;

  void run_on_main(std::function<void()> fn) override;
  [[noreturn]] void exit_now(int code) override;

  // Test and driver hooks.
  void set_event_sink(EventSink sink);
  void set_main_runner(MainRunner runner);
  void set_exit_hook(std::function<void()> hook);  // runs before the process ends
  void set_minimized(const std::string& label, bool minimized);
  std::vector<RecordedEvent> events() const;
  std::map<std::string, VirtualWindow> windows() const;

 private:
  ShellStatus with_window(const std::string& label, const std::function<void(VirtualWindow&)>& f);
  void record(RecordedEvent e);

  mutable std::mutex m_;
  std::map<std::string, VirtualWindow> windows_;
  std::vector<RecordedEvent> events_;
  EventSink sink_;
  MainRunner main_runner_;
  std::function<void()> exit_hook_;
};

}  // namespace velmorant
