// The engine settings file (TOML).
#pragma once

#include <optional>
#include <string>

#include "error/error.h"

namespace drusk {

struct Config {
  std::optional<std::string> log_dir;

  // Reads the settings file named by CONFIG_DIR (default
  // ~/.config/drusk/config.toml), creating it empty when it is missing.
  static Result<Config> load();
  // The settings in TOML text: InvalidConfigFile when it does not parse or
  // `log_dir` is not a text; other keys are ignored.
  static Result<Config> parse(const std::string& text);
};

}  // namespace drusk
