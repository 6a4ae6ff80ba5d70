/*
 * Runs an AppleScript through osascript to learn which folder the front Finder window shows.
 * Success gives the path, or an empty string when no window is open; otherwise the error is the
 * system's text or the script's stderr.
 */
#include "commands/utils/finder.h"

#include "commands/utils/io.h"
#include "commands/utils/process.h"

namespace velmorant::finder {

const char* const kFinderScript =
    "\n"
    "  tell application \"Finder\"\n"
    "      if (count of Finder windows) > 0 then\n"
    "          set currentWindow to front Finder window\n"
    "          set currentPath to (POSIX path of (target of currentWindow as alias))\n"
    "          return currentPath\n"
    "      else\n"
    "          return \"\"\n"
    "      end if\n"
    "  end tell\n";

tl::expected<std::string, std::string> get_active_finder_path() {
  auto run = run_program("osascript", {"-e", kFinderScript}, Stdio::Null, Stdio::Capture, Stdio::Capture);
  if (!run) return tl::unexpected(os_error_text(run.error()));
  // Trimming removes the newline osascript prints after the result.
  if (run->success()) return trim(lossy_utf8(run->out));
  return tl::unexpected(trim(lossy_utf8(run->err)));
}

}  // namespace velmorant::finder
