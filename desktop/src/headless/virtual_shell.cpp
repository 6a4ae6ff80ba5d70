/*
 * Keeps the state of pretend windows in a map, so the window commands can run without a display.
 * Each call looks its label up under one mutex and changes flags, or returns an error for an
 * unknown label. Events are appended to a list and passed on to the sink. The mutex is not
 * recursive, so the sink, main runner and exit hook are copied under the lock and called after it
 * is released; they may therefore call back into the shell.
 */
#include "headless/virtual_shell.h"

#include <cstdio>
#include <cstdlib>

namespace velmorant {

namespace {
std::string no_window(const std::string& label) { return "window not found: " + label; }
}  // namespace

VirtualShell::VirtualShell() {
  // No "main" entry is made here, so `window_exists("main")` is false until `create_window` adds
  // it.
  windows_["entry"] = VirtualWindow{"/entry", false, false, false, false};
  windows_["mini"] = VirtualWindow{"/mini", false, false, false, false};
}

std::optional<fs::path> VirtualShell::app_data_dir() { return xdg_app_data_dir(); }
std::optional<fs::path> VirtualShell::app_cache_dir() { return xdg_app_cache_dir(); }
std::string VirtualShell::version() { return "1.0.114"; }

bool VirtualShell::window_exists(const std::string& label) {
  std::lock_guard lock(m_);
  return windows_.count(label) != 0;
}

ShellResult<bool> VirtualShell::is_visible(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return shell_error(no_window(label));
  return it->second.visible;
}

ShellResult<bool> VirtualShell::is_minimized(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return shell_error(no_window(label));
  return it->second.minimized;
}

// `f` runs with `m_` held, so it must touch only the window it is given; calling another locking
// method of this class from it would lock the mutex twice.
ShellStatus VirtualShell::with_window(const std::string& label, const std::function<void(VirtualWindow&)>& f) {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return shell_error(no_window(label));
  f(it->second);
  return {};
}

ShellStatus VirtualShell::show(const std::string& label) {
  return with_window(label, [](VirtualWindow& w) { w.visible = true; });
}
ShellStatus VirtualShell::hide(const std::string& label) {
  return with_window(label, [](VirtualWindow& w) {
    w.visible = false;
    // A hidden window cannot keep the focus, so both flags drop together.
    w.focused = false;
  });
}
ShellStatus VirtualShell::set_focus(const std::string& label) {
  std::lock_guard lock(m_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return shell_error(no_window(label));
  // Every window is rewritten, which leaves exactly one focused. An unknown label returns earlier
  // and leaves the focus as it was.
  for (auto& [name, w] : windows_) w.focused = (name == label);
  return {};
}
ShellStatus VirtualShell::unminimize(const std::string& label) {
  return with_window(label, [](VirtualWindow& w) {
    w.minimized = false;
    // Restoring also makes the window visible, so `set_window_visible` needs no separate `show`
    // after it.
    w.visible = true;
  });
}
ShellStatus VirtualShell::close(const std::string& label) {
  std::lock_guard lock(m_);
  // Closing removes the entry altogether, unlike `hide`. Later calls with the label fail until
  // `create_window` adds it again with fresh flags.
  if (windows_.erase(label) == 0) return shell_error(no_window(label));
  return {};
}
ShellStatus VirtualShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(m_);
  if (windows_.count(options.label)) return shell_error("a window with the label " + options.label + " already exists");
  windows_[options.label] = VirtualWindow{options.url, options.visible, false, false, false};
  return {};
}
ShellStatus VirtualShell::open_devtools(const std::string& label) {
  return with_window(label, [](VirtualWindow& w) { w.devtools_open = true; });
}

void VirtualShell::record(RecordedEvent e) {
  EventSink sink;
  {
    std::lock_guard lock(m_);
    events_.push_back(e);
    // The copy lets the sink run outside the lock. An empty sink is allowed: the event is then
    // only recorded.
    sink = sink_;
  }
  if (sink) sink(e);
}

ShellStatus VirtualShell::emit_all(const std::string& event, const std::string& payload_json) {
  record({event, "*", payload_json});
  return {};
}

ShellStatus VirtualShell::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  // `window_exists` takes and releases the lock itself, and `record` takes it again; holding it
  // across both would deadlock. An event for an unknown label is not recorded.
  if (!window_exists(label)) return shell_error(no_window(label));
  record({event, label, payload_json});
  return {};
}

void VirtualShell::run_on_main(std::function<void()> fn) {
  MainRunner runner;
  {
    std::lock_guard lock(m_);
    runner = main_runner_;
  }
  // With no runner set, the function runs directly on the calling thread before this returns.
  if (runner)
    runner(std::move(fn));
  else
    fn();
}

void VirtualShell::exit_now(int code) {
  std::function<void()> hook;
  {
    std::lock_guard lock(m_);
    hook = exit_hook_;
  }
  // The hook runs first and outside the lock, then the streams are flushed, because `_Exit` skips
  // destructors and buffered output.
  if (hook) hook();
  std::fflush(nullptr);
  std::_Exit(code);
}

void VirtualShell::set_event_sink(EventSink sink) {
  std::lock_guard lock(m_);
  sink_ = std::move(sink);
}
void VirtualShell::set_main_runner(MainRunner runner) {
  std::lock_guard lock(m_);
  main_runner_ = std::move(runner);
}
void VirtualShell::set_exit_hook(std::function<void()> hook) {
  std::lock_guard lock(m_);
  exit_hook_ = std::move(hook);
}
void VirtualShell::set_minimized(const std::string& label, bool minimized) {
  (void)with_window(label, [&](VirtualWindow& w) { w.minimized = minimized; });
}
std::vector<RecordedEvent> VirtualShell::events() const {
  std::lock_guard lock(m_);
  // Returns a copy, so the caller can walk it while other threads go on recording.
  return events_;
}
std::map<std::string, VirtualWindow> VirtualShell::windows() const {
  std::lock_guard lock(m_);
  return windows_;
}

}  // namespace velmorant
