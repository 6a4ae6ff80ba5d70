// The desktop program. `velmorant` starts the windows; `velmorant --serve
// 127.0.0.1:PORT` serves the same pages and commands to a browser over
// loopback; `velmorant --headless` plays the pages' part over standard input.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "args.h"
#include "builtin_config.h"
#include "commands/dispatcher.h"
#include "commands/window.h"
#include "headless/headless.h"
#include "setup.h"
#include "shell/gtk_shell.h"
#include "shell/serve/bridge_server.h"
#include "shell/updater/update_dialog.h"
#include "shell/updater/updater.h"

namespace {

using namespace velmorant;

// The setup hook's window placement, done by the shell.
class ShellPlacement final : public WindowPlacement {
 public:
  explicit ShellPlacement(shell::GtkShell& s) : shell_(s) {}
  ShellStatus set_size(const std::string& label, int width, int height) override {
    return shell_.set_size(label, width, height);
  }
  ShellStatus move_to_right_centre(const std::string& label) override { return shell_.move_to_right_centre(label); }

 private:
  shell::GtkShell& shell_;
};

int run_desktop(const std::vector<std::string>& argv) {
  // 1. The application with its built-in configuration.
  shell::GtkShell app(builtin_config(), argv);

  // 2. Plug-ins, in this order.
  app.plugin_positioner();
  app.plugin_fs_watch();
  app.plugin_single_instance(args::single_instance_handler);
  app.plugin_store();
  app.plugin_autostart(std::vector<std::string>(std::begin(kAutostartArgs), std::end(kAutostartArgs)));
  app.plugin_window_state(shell::WindowStateFlags::all());

  // 3. The setup hook; the updater looks for a release once it has run.
  app.setup([](shell::GtkShell& s) -> ShellStatus {
    ShellPlacement placement(s);
    auto outcome = setup_handler(s, placement, s.argv());
    if (!outcome) return shell_error(outcome.error());
    std::vector<std::string> restart_args = s.argv();
    auto settings = updater::built_in_settings(s.version());
    auto program = settings.installed_program;
    updater::start_in_background(std::move(settings), updater::ask_with_dialog,
                                 [program, restart_args] { updater::restart_into(program, restart_args); });
    return {};
  });

  // 4. Every window's events.
  app.on_window_event(window_commands::window_event_handler);

  // 5. and 6. The shared export flag and the command dispatcher.
  Dispatcher dispatcher(app);
  app.manage(dispatcher.cancel_state());
  app.invoke_handler([&dispatcher](CommandCall call) { dispatcher.dispatch(std::move(call)); });

  // 7. Run until the last window has gone.
  int status = app.run();
  // Worker threads may still wait on the main loop: end without joining them.
  std::fflush(nullptr);
  std::_Exit(status);
}

constexpr const char* kUsage =
    "usage: velmorant [--args VALUE...]       start the desktop program\n"
    "       velmorant --serve 127.0.0.1:PORT  serve the pages and commands to a browser on loopback\n"
    "       velmorant --headless              answer JSON commands read line by line on standard input\n"
    "\n"
    "--args create_project [FOLDER]   open the create-project dialog (for FOLDER)\n"
    "--args global_search             put the focus in the search box\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() >= 2 && args[1] == "--serve") return velmorant::serve::run_bridge_server(args);
  if (args.size() >= 2 && args[1] == "--headless") return velmorant::run_headless(std::cin);
  return run_desktop(args);
}
