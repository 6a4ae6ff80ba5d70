#include "cli_common.h"

#include <cstdio>

namespace drusk::cli {

int report(const DruskError& error) {
  std::fprintf(stderr, "%s\n", error.display().c_str());
  return 1;
}

std::optional<Drusk> open_or_report(const std::string& dir, bool initialize) {
  auto drusk = Drusk::open_repository(dir, initialize);
  if (!drusk) {
    report(drusk.error());
    return std::nullopt;
  }
  return std::move(*drusk);
}

void print_json(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
}

}  // namespace drusk::cli
