// The built-in updater: fetch the release manifest, compare versions, ask the
// user, download the archive for this platform, check its minisign signature
// before anything is unpacked, replace the installed program.
// Any failure leaves the installed program as it was and is only logged.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/updater/http.h"

namespace velmorant::updater {

struct UpdaterSettings {
  std::string endpoint;    // https address of the release manifest
  std::string public_key;  // Base64 text of a minisign public-key file; empty turns the updater off
  std::string current_version;
  std::filesystem::path installed_program;
  HttpOptions manifest_http{.ca_file = {}, .connect_timeout_s = 10, .total_timeout_s = 30,
                            .stall_timeout_s = 15, .max_bytes = 1 << 20};
  HttpOptions archive_http{.ca_file = {}, .connect_timeout_s = 10, .total_timeout_s = 1800,
                           .stall_timeout_s = 30, .max_bytes = 1ull << 30};
};

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
};

// Asked once a newer release is found; true means "install".
using AskUser = std::function<bool(const UpdateOffer&)>;

enum class Outcome { Disabled, UpToDate, Declined, Installed, Failed };

struct UpdateReport {
  Outcome outcome;
  std::string detail;  // version found, or why it failed
};

UpdateReport check_for_update(const UpdaterSettings& settings, const AskUser& ask);

// The build's own settings (CMake cache variables), the running program's path
// and version.
UpdaterSettings built_in_settings(const std::string& current_version);

// Runs check_for_update on a thread of its own so start-up never waits for it;
// `installed` runs (on that thread) after a successful replacement.
void start_in_background(UpdaterSettings settings, AskUser ask, std::function<void()> installed);

// Replaces the running process with `program` started with `args` (argv[0]
// included). Returns only when that fails.
void restart_into(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace velmorant::updater
