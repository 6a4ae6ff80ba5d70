/*
 * Runs one update attempt from configuration to replaced program, and can do so on a detached
 * thread. The steps go in a fixed order, each returning a report as soon as it cannot continue:
 * local settings, manifest, version comparison, platform lookup, user's consent, download,
 * signature, signed version, installation. The installed program is handed to the installer only
 * after all the checks before it have passed. Restarting is a separate call left to the user of
 * this code.
 */
#include "shell/updater/updater.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "shell/updater/install.h"
#include "shell/updater/manifest.h"
#include "shell/updater/minisign.h"
#include "shell/updater/updater_config.h"

namespace velmorant::updater {
namespace fs = std::filesystem;
namespace {

void log_line(const std::string& text) { std::fprintf(stderr, "updater: %s\n", text.c_str()); }

UpdateReport failed(std::string why) {
  // Logs before the text is moved into the report on the next line.
  log_line("update failed, nothing changed: " + why);
  return {Outcome::Failed, std::move(why)};
}

// A download folder of its own in the temporary directory, removed afterwards.
struct DownloadFolder {
  // Stays empty when the folder could not be made; callers test for that, and the destructor then
  // removes nothing.
  fs::path path;
  DownloadFolder() {
    std::string tmpl = (fs::temp_directory_path() / "velmorant-update-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in tmpl itself, so the path is taken from there.
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~DownloadFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

UpdateReport check_for_update(const UpdaterSettings& settings, const AskUser& ask) {
  if (settings.public_key.empty() || settings.endpoint.empty()) {
    log_line("no update key or address is configured in this build, updates are off");
    return {Outcome::Disabled, {}};
  }
  // The key and the own version are parsed before any network access, so a bad configuration fails
  // without a request.
  auto key = parse_public_key(settings.public_key);
  if (!key) return failed("configured public key: " + key.error());
  auto current = parse_semver(settings.current_version);
  if (!current) return failed("own version is not a semantic version: " + settings.current_version);

  auto body = http_get(settings.endpoint, settings.manifest_http);
  if (!body) return failed("manifest: " + body.error());
  auto manifest = parse_manifest(*body);
  if (!manifest) return failed(manifest.error());
  // An equal or lower version ends here too, so a manifest naming 1.2.0 does not downgrade a
  // running 1.3.0.
  if (compare(manifest->version, *current) <= 0) {
    log_line("up to date (" + settings.current_version + ", newest " + manifest->version_text + ")");
    return {Outcome::UpToDate, manifest->version_text};
  }
  // Looked up before asking, so the user is not offered a release that has no archive for this
  // platform.
  auto release = manifest->platforms.find(current_platform());
  if (release == manifest->platforms.end())
    return failed("release " + manifest->version_text + " has no archive for " + current_platform());

  if (!ask({manifest->version_text, manifest->notes, manifest->pub_date})) {
    log_line("update to " + manifest->version_text + " declined");
    return {Outcome::Declined, manifest->version_text};
  }

  // Declared before the download so that each later return, failed or not, removes the archive
  // with the folder.
  DownloadFolder folder;
  if (folder.path.empty()) return failed("cannot create a download folder");
  fs::path archive = folder.path / "release.archive";
  if (auto r = http_download(release->second.url, archive, settings.archive_http); !r)
    return failed("archive: " + r.error());
  // Nothing of the archive is unpacked or run before its signature holds.
  auto trusted = verify_file(*key, release->second.signature, archive);
  if (!trusted) return failed("archive signature: " + trusted.error());
  // A valid signature alone proves only that the key signed the file; this ties it to the offered
  // version, so a signed 1.0 archive cannot be passed off as 2.0.
  if (*trusted != trusted_comment_for(manifest->version_text))
    return failed("the archive was signed for \"" + *trusted + "\", not for version " + manifest->version_text);
  if (auto r = install_archive(archive, settings.installed_program); !r) return failed(r.error());
  log_line("installed " + manifest->version_text + " (" + *trusted + ")");
  return {Outcome::Installed, manifest->version_text};
}

UpdaterSettings built_in_settings(const std::string& current_version) {
  UpdaterSettings s;
  s.endpoint = kUpdaterEndpoint;
  s.public_key = kUpdaterPublicKey;
  s.current_version = current_version;
  std::error_code ec;
  s.installed_program = fs::read_symlink("/proc/self/exe", ec);
  return s;
}

void start_in_background(UpdaterSettings settings, AskUser ask, std::function<void()> installed) {
  // The thread owns moved copies of its arguments, since it is detached and outlives this call.
  std::thread([settings = std::move(settings), ask = std::move(ask), installed = std::move(installed)] {
    UpdateReport report = check_for_update(settings, ask);
    if (report.outcome == Outcome::Installed && installed) installed();
  }).detach();
}

void restart_into(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execv wants non-const pointers; they point into args, which must stay alive until the call,
  // and the list must end with a null pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  log_line("could not restart into " + program.string());
}

}  // namespace velmorant::updater
