// Minimal window modes; the shell owns and completes this file.
#include "commands/window.h"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace velmorant::window_commands {

namespace {

ShellStatus set_window_visible(Shell& app, const std::string& label, bool visible) {
  if (!app.window_exists(label)) return {};
  if (!visible) {
    auto shown = app.is_visible(label);
    if (!shown) return shell_error(shown.error());
    if (*shown) return app.hide(label);
    return {};
  }
  auto minimized = app.is_minimized(label);
  if (!minimized) return shell_error(minimized.error());
  if (*minimized) {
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

void cache_current_mode(Shell& app, const char* mode) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  std::ofstream(*dir / "current_mode", std::ios::binary | std::ios::trunc) << mode;
}

}  // namespace

ShellStatus switch_to_main_mode(Shell& app, const std::optional<std::string>& project_id,
                                const std::optional<std::string>& setup_args) {
  (void)setup_args;
  if (!app.window_exists("main")) {
    WindowOptions options;
    options.label = "main";
    options.url = project_id ? "/project/" + *project_id : "/";
    options.width = 1195;
    options.height = 700;
    if (auto r = app.create_window(options); !r) return r;
    cache_current_mode(app, "main");
  }
  for (auto [label, visible] : {std::pair{"main", true}, {"mini", false}, {"entry", false}})
    if (auto r = set_window_visible(app, label, visible); !r) return r;
  return {};
}

ShellStatus switch_to_mini_mode(Shell& app, bool expanded, const std::optional<std::string>& project_id) {
  if (app.window_exists("main"))
    if (auto r = app.close("main"); !r) return r;
  if (auto r = set_window_visible(app, "mini", expanded); !r) return r;
  if (auto r = set_window_visible(app, "entry", !expanded); !r) return r;
  if (project_id) {
    std::string payload = nlohmann::json(*project_id).dump();
    for (const char* label : {"mini", "entry"})
      if (app.window_exists(label))
        if (auto r = app.emit_to(label, "change_router", payload); !r) return r;
  }
  cache_current_mode(app, "mini");
  return {};
}

void quit_app(Shell& app) {
  app.exit_now(0);
  std::_Exit(0);  // not reached
}

void open_devtool(Shell& app, const std::string& label) { (void)app.open_devtools(label); }

}  // namespace velmorant::window_commands
