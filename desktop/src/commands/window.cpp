/*
 * Moves the program between its windows through the `Shell` interface and remembers the chosen
 * mode on disk. The two mode switches decide which of the main, mini and entry windows exist and
 * are shown, and lean on `set_window_visible` for each one; a window that does not exist counts as
 * success there. Both modes end up in the small cache file that is read back at the next start. A
 * shell error ends a switch at once, so the steps before it stay done, while a failed cache write
 * is ignored.
 */
#include "commands/window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/mod.h"

namespace velmorant::window_commands {

namespace {

constexpr const char* kModeFile = "current_mode";

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif
constexpr const char* kOs = "linux";

// The newline is joined on first so the line goes out in one call. The flush matters because the
// process can end through `_Exit`, which does not write out buffered output.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Well-formed UTF-8 (the mode file must be readable as text).
bool is_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xE2 >> 4 is 14, so three bytes are expected. A
    // continuation byte in lead position, such as 0x80, matches no pattern and gives 0, which is
    // rejected, as is a sequence cut off by the end of the text.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    // Lead bytes 0xC0 and 0xC1 could only encode characters that fit in one byte, so these
    // overlong forms are refused.
    if (n == 2 && c < 0xc2) return false;
    i += n;
  }
  return true;
}

}  // namespace

ShellStatus set_window_visible(Shell& app, const std::string& label, bool visible) {
  if (!app.window_exists(label)) return {};
  if (!visible) {
    // Hiding asks for the state first, so an already hidden window gets no second hide call.
    auto shown = app.is_visible(label);
    if (!shown) return shell_error(shown.error());
    if (*shown) return app.hide(label);
    return {};
  }
  auto minimized = app.is_minimized(label);
  if (!minimized) return shell_error(minimized.error());
  if (*minimized) {
    // Restoring a minimised window does not send `on_window_show`; that event is only for a window
    // that was hidden. Both paths then meet at the focus call.
    if (auto r = app.unminimize(label); !r) return r;
  } else {
    auto shown = app.is_visible(label);
    if (!shown) return shell_error(shown.error());
    if (!*shown) {
      if (auto r = app.show(label); !r) return r;
      if (auto r = app.emit_to(label, "on_window_show", "null"); !r) return r;
    }
  }
  return app.set_focus(label);
}

ShellStatus cache_current_mode(Shell& app, const std::string& mode) {
  auto dir = app.app_data_dir();
  if (!dir) return shell_error("App data directory not found");
  fs::path path = *dir / kModeFile;
  // The text goes to a sibling file that is renamed over the real one, so a failed write leaves
  // the earlier mode in place. The inner block closes the stream before the rename.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << mode;
    if (!out.flush()) return shell_error("failed to write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return shell_error(ec.message());
  return {};
}

ShellResult<std::string> get_cache_current_mode(Shell& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::string("main");
  fs::path path = *dir / kModeFile;
  std::error_code ec;
  auto status = fs::status(path, ec);
  // An error while looking the file up gives "main" too, just like an absent file. Failures after
  // this point are returned as errors.
  if (ec || !fs::exists(status)) return std::string("main");
  if (fs::is_directory(status)) return shell_error("Is a directory (os error 21)");
  std::ifstream in(path, std::ios::binary);
  if (!in) return shell_error("failed to read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  // An empty file gives an empty string, not "main"; `setup_handler` then treats it as mini mode.
  std::string mode = text.str();
  if (!is_utf8(mode)) return shell_error("stream did not contain valid UTF-8");
  return mode;
}

std::string main_window_user_agent(const std::string& version) {
  return "Halvendrum/" + version + " (" + kOs + " " + kArch + ")";
}

std::string setup_args_init_script(const std::string& setup_args) {
  // The JSON dump doubles as a quoted script literal: a"b becomes "a\"b", so quotes and line
  // breaks in the arguments stay inside the string. Invalid UTF-8 is replaced, where the default
  // handler would throw.
  return "sessionStorage.setItem('setup_args', " +
         nlohmann::json(setup_args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

WindowOptions main_window_options(const std::string& version, const std::optional<std::string>& url,
                                  const std::optional<std::string>& setup_args) {
  WindowOptions o;
  o.label = "main";
  o.url = url.value_or("/");
  o.title = "Velmorant Rozo";
  o.width = 1195;
  o.height = 700;
  o.min_width = 1195;
  o.min_height = 600;
  o.overlay_title_bar = true;
  o.hidden_title = true;
  o.accept_first_mouse = true;
  o.file_drop = false;
  o.user_agent = main_window_user_agent(version);
  if (setup_args) o.init_script = setup_args_init_script(*setup_args);
  return o;
}

ShellStatus open_main_window_if_closed(Shell& app, const std::optional<std::string>& url,
                                       const std::optional<std::string>& setup_args) {
  // When the window is already there, `url` and `setup_args` have no effect; they only shape a
  // newly created one.
  if (!app.window_exists("main")) {
    if (auto r = app.create_window(main_window_options(app.version(), url, setup_args)); !r) return r;
  }
  (void)cache_current_mode(app, "main");
  return {};
}

ShellStatus switch_to_main_mode(Shell& app, const std::optional<std::string>& project_id,
                                const std::optional<std::string>& setup_args) {
  std::optional<std::string> url;
  if (project_id) url = "/project/" + *project_id;
  // The main window has to exist before the loop, since `set_window_visible` would silently skip a
  // missing one. It is shown before the small windows are hidden.
  if (auto r = open_main_window_if_closed(app, url, setup_args); !r) return r;
  for (auto [label, visible] : {std::pair{"main", true}, {"mini", false}, {"entry", false}})
    if (auto r = set_window_visible(app, label, visible); !r) return r;
  return {};
}

ShellStatus switch_to_mini_mode(Shell& app, bool expanded, const std::optional<std::string>& project_id) {
  if (app.window_exists("main"))
    if (auto r = app.close("main"); !r) return r;
  // Exactly one of the two small windows is asked to show: `expanded` true picks mini and hides
  // entry, false does the reverse.
  if (auto r = set_window_visible(app, "mini", expanded); !r) return r;
  if (auto r = set_window_visible(app, "entry", !expanded); !r) return r;
  if (project_id) {
    // `emit_to` takes JSON text, so the id is encoded first: abc is sent as "abc" with its quotes.
    // Both windows get the route, including the hidden one.
    std::string payload = nlohmann::json(*project_id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const char* label : {"mini", "entry"})
      if (app.window_exists(label))
        if (auto r = app.emit_to(label, "change_router", payload); !r) return r;
  }
  (void)cache_current_mode(app, "mini");
  return {};
}

void quit_app(Shell& app) {
  app.exit_now(0);
  std::_Exit(0);  // exit_now does not return; this keeps the promise visible here
}

void open_devtool(Shell& app, const std::string& label) { (void)app.open_devtools(label); }

void window_event_handler(Shell& app, const WindowEvent& event) {
  (void)app;
  if (event.kind != WindowEventKind::CloseRequested) return;
  // The default close is held back first, so the clean-up runs before the window goes. A failed
  // clean-up is only reported, and the close below still happens.
  if (event.prevent_close) event.prevent_close();
  say("Executing cleanup before exit...");
  if (auto r = commands::cleanup_temp_dir(); !r) say("Error during cleanup: " + r.error());
  // The close was prevented above, so a missing or failing `close` callback would leave the window
  // open; the process ends with status 101 instead. Streams are flushed by hand because `_Exit`
  // does not do it.
  if (!event.close || !event.close()) {
    std::fprintf(stderr, "velmorant: fatal: failed to close window %s\n", event.label.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

}  // namespace velmorant::window_commands
