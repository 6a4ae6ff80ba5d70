/*
 * Locates, creates when absent, reads and parses the engine settings. load runs the steps in that
 * order and hands back the first failure, while parse works on text alone and touches no file. A
 * newly created file is empty, which parses to a Config without log_dir.
 */
#include "drusk_lib/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <toml++/toml.h>

#include "platform/env_file.h"
#include "utils/file.h"

namespace drusk {
namespace fs = std::filesystem;

namespace {

Result<fs::path> config_path() {
  // The value is the path of the settings file itself: nothing is appended, and the home folder is
  // looked up only when it is unset.
  if (auto value = env::get_utf8("CONFIG_DIR")) return fs::path(*value);
  auto home = env::home_dir();
  if (!home) return fail(ErrorKind::ConfigFileNotFound);
  return *home / ".config" / "drusk" / "config.toml";
}

// Creates a missing settings file, empty, with any missing parent folders.
Status create_empty_config(const fs::path& path) {
  // An empty path or a bare root cannot name a file to create.
  if (path.empty() || path == path.root_path()) return fail(ErrorKind::InvalidConfigFile);
  if (!path.parent_path().empty()) DRUSK_TRY(create_dir_all(path.parent_path()));
  // No O_TRUNC: a file another opening created meanwhile is kept as it is.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail_errno(errno);
  ::close(fd);
  return {};
}

}  // namespace

Result<Config> Config::parse(const std::string& text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    return fail(ErrorKind::InvalidConfigFile);
  }
  Config config;
  // A missing key is no error and leaves log_dir unset.
  if (const toml::node* node = table.get("log_dir")) {
    const auto* value = node->as_string();
    if (!value) return fail(ErrorKind::InvalidConfigFile);
    config.log_dir = value->get();
  }
  return config;
}

Result<Config> Config::load() {
  auto path = config_path();
  if (!path) return fail(path.error());
  if (!status_readable(*path)) DRUSK_TRY(create_empty_config(*path));
  auto text = read_text_file(*path);
  if (!text) return fail(text.error());
  return parse(*text);
}

}  // namespace drusk
