/*
 * Prepares the data directories, picks the start mode, then sizes, places and hides the small
 * windows. The directories come first because the cached mode is read from the data directory. Any
 * shell or directory error ends the hook there, so the log level is applied only after all the
 * window steps succeeded.
 */
#include "setup.h"

#include "args.h"
#include "commands/app_data/app_data.h"
#include "commands/window.h"

namespace velmorant {

ShellResult<SetupOutcome> setup_handler(Shell& app, WindowPlacement& placement, const std::vector<std::string>& argv) {
  auto dir = app.app_data_dir();
  if (!dir) return shell_error("App data directory not found");
  if (auto r = app_directories::setup_app_directories(*dir); !r) return shell_error(r.error());

  SetupOutcome outcome;
  // Setup arguments force main mode without reading the cache, since they are handed to the main
  // window.
  auto setup_args = args::get_setup_args_from_app(argv);
  bool main_mode = true;
  if (!setup_args) {
    // Only the exact four bytes "main" mean main mode; a read error counts as main.
    auto cached = window_commands::get_cache_current_mode(app);
    main_mode = !cached || *cached == "main";
  }
  if (main_mode) {
    if (auto r = window_commands::open_main_window_if_closed(app, std::nullopt, setup_args); !r) return shell_error(r.error());
  } else {
    // `expanded` is false, so the entry window is shown and mini stays hidden. That is why entry
    // is hidden below only in main mode, but mini in both.
    if (auto r = window_commands::switch_to_mini_mode(app, false, std::nullopt); !r) return shell_error(r.error());
    outcome.mode = StartMode::Mini;
  }

  if (app.window_exists("entry")) {
    if (auto r = placement.set_size("entry", 26, 150); !r) return shell_error(r.error());
    if (auto r = placement.move_to_right_centre("entry"); !r) return shell_error(r.error());
    if (main_mode)
      if (auto r = app.hide("entry"); !r) return shell_error(r.error());
  }
  if (app.window_exists("mini")) {
    if (auto r = placement.move_to_right_centre("mini"); !r) return shell_error(r.error());
    if (auto r = app.hide("mini"); !r) return shell_error(r.error());
  }
  commands::apply_stored_log_level(app);
  return outcome;
}

}  // namespace velmorant
