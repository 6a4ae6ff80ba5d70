// The engine settings file (TOML).
#pragma once

#include <optional>
#include <string>

#include "error/error.h"

namespace drusk {

struct Config {
  std::optional<std::string> log_dir;

  static Result<Config> load();
};

}  // namespace drusk
