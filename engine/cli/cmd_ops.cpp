// Subcommands that record, switch, re-write, clean and export: commit,
// switch, edit, delete, gc, cover, export.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli_common.h"

namespace drusk::cli {

namespace {

std::atomic<bool> g_cancel_export{false};

extern "C" void cancel_export_on_signal(int) { g_cancel_export = true; }

// Picks "-m MESSAGE" and "--author AUTHOR" out of `args` after the first
// `positional` arguments; false when anything else is there or -m is missing.
bool parse_message_options(const Args& args, size_t positional, std::string& message, std::string* author) {
  bool have_message = false;
  for (size_t i = positional; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    if (args[i] == "-m") {
      message = args[i + 1];
      have_message = true;
    } else if (author && args[i] == "--author") {
      *author = args[i + 1];
    } else {
      return false;
    }
  }
  return have_message;
}

// The engine skips a switch or export whose lock it cannot take and calls
// that success; on the command line nothing happened, so it is a failure.
int report_skip(const char* what, const char* lock, const std::string& hint) {
  std::fprintf(stderr, "%s skipped: %s is held or cannot be written (%s)\n", what, lock, hint.c_str());
  return 1;
}

std::string default_author() {
  const char* user = std::getenv("USER");
  return user && *user ? user : "unknown";
}

}  // namespace

int cmd_commit(const Args& args) {
  std::string message, author = default_author();
  if (args.empty() || !parse_message_options(args, 1, message, &author)) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto id = drusk->create_commit(message, author);
  if (!id) return report(id.error());
  std::printf("%s\n", id->c_str());
  return 0;
}

int cmd_switch(const Args& args) {
  if (args.size() != 2) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  bool skipped = false;
  std::vector<std::string> unwritten;
  auto done = drusk->switch_commit(args[1], &skipped, &unwritten);
  if (!done) return report(done.error());
  if (skipped) return report_skip("switch", "SWITCH.lock", "cleanup-locks removes a stale one");
  // The switch went through, but these files kept their own content.
  for (const auto& path : unwritten) std::fprintf(stderr, "could not write %s: it keeps its content\n", path.c_str());
  return unwritten.empty() ? 0 : 1;
}

int cmd_edit(const Args& args) {
  std::string message;
  if (args.size() < 2 || !parse_message_options(args, 2, message, nullptr)) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto id = drusk->edit_commit(args[1], message);
  if (!id) return report(id.error());
  std::printf("%s\n", id->c_str());
  return 0;
}

int cmd_delete(const Args& args) {
  if (args.size() != 2) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto done = drusk->delete_commit(args[1]);
  return done ? 0 : report(done.error());
}

int cmd_gc(const Args& args) {
  if (args.size() != 1) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  auto done = drusk->garbage_collect();
  return done ? 0 : report(done.error());
}

// cover DIR COMMIT          prints the cover path as JSON, or null
// cover DIR COMMIT IMAGE    sets a copy of IMAGE as the cover (IMAGE stays)
int cmd_cover(const Args& args) {
  if (args.size() != 2 && args.size() != 3) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  if (args.size() == 2) {
    auto cover = drusk->get_commit_cover(args[1]);
    print_json(cover ? nlohmann::json(cover->string()) : nlohmann::json(nullptr));
    return 0;
  }
  // Setting a cover moves the picture from a cache file; the user's own file
  // is copied to one first.
  std::error_code ec;
  fs::path cache = fs::temp_directory_path(ec) / fmt::format("drusk-cover-{}.png", ::getpid());
  if (!ec) fs::copy_file(args[2], cache, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "drusk: cannot read %s: %s\n", args[2].c_str(), ec.message().c_str());
    return 1;
  }
  auto done = drusk->set_commit_cover(args[1], cache.string());
  if (!done) {
    fs::remove(cache, ec);
    return report(done.error());
  }
  return 0;
}

// export DIR COMMIT NAME OUTDIR: writes OUTDIR/NAME.zip, printing progress;
// Ctrl-C cancels between two files and leaves a valid archive.
int cmd_export(const Args& args) {
  if (args.size() != 4) return kBadUsage;
  auto drusk = open_or_report(args[0]);
  if (!drusk) return 1;
  g_cancel_export = false;
  std::signal(SIGINT, cancel_export_on_signal);
  ExportProgress progress = [](float value, const std::string& path) {
    std::printf("progress: %s %s\n", fmt::format("{}", value).c_str(), path.c_str());
  };
  bool skipped = false;
  auto done = drusk->export_commit(args[1], args[2], args[3], &progress, g_cancel_export, &skipped);
  std::signal(SIGINT, SIG_DFL);
  if (!done) return report(done.error());
  // cleanup-locks leaves the export lock alone: an export may run for long.
  if (skipped)
    return report_skip("export", "EXPORT.lock",
                       "another export of this folder is running: wait for it to end; if none is, delete " +
                           drusk->get_lockfile("EXPORT").string());
  return 0;
}

}  // namespace drusk::cli
