/*
 * Opens repositories for the subcommands from a normalized absolute path, and turns engine errors
 * into a line on standard error and an exit status.
 */
#include "cli_common.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace drusk::cli {

int report(const DruskError& error) {
  std::fprintf(stderr, "%s\n", error.display().c_str());
  return 1;
}

std::string absolute_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(dir, ec);
  if (ec) return dir;  // no working folder: left for the engine to refuse
  path = path.lexically_normal();
  // "/a/b/" has an empty file name, so its parent "/a/b" is taken; "/" has no relative part and
  // stays whole.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path.string();
}

std::optional<Drusk> open_or_report(const std::string& dir, bool initialize) {
  auto drusk = Drusk::open_repository(absolute_dir(dir), initialize);
  if (!drusk) {
    report(drusk.error());
    return std::nullopt;
  }
  return std::move(*drusk);
}

Status migrate_repository(const Drusk& drusk) {
  DRUSK_TRY(drusk.migrate_index());
  auto head = drusk.migrate_head();
  if (head) return head;
  std::error_code ec;
  bool legacy_head = std::filesystem::exists(drusk.repo_dir() / "HEAD", ec);
  // The error is dropped only when HEAD is surely absent; if the lookup itself fails, it is
  // returned.
  if (!ec && !legacy_head) return {};
  return head;
}

void print_json(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
}

}  // namespace drusk::cli
