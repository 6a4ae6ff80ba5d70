/*
 * Opens a repository handle on a work directory, first creating the .drusk layout when it is
 * missing and the caller allows it. The configuration is loaded before anything is created, so a
 * failure there leaves no new folder behind.
 */
#include "drusk_lib/mod.h"

#include "platform/env_file.h"
#include "utils/file.h"

namespace drusk {

namespace {

Status create_repository(const fs::path& repo) {
  DRUSK_TRY(create_dir_all(repo));
  DRUSK_TRY(create_dir_all(repo / "objects"));
  DRUSK_TRY(create_dir_all(repo / "refs"));
  return write_file_atomic(repo / "DRUSKIGNORE", Drusk::kDefaultIgnore);
}

}  // namespace

fs::path Drusk::repo_dir() const { return workdir / ".drusk"; }
fs::path Drusk::object_dir() const { return workdir / ".drusk" / "objects"; }

fs::path Drusk::get_log_dir() {
  if (auto home = env::home_dir()) return *home / ".drusk" / "logs";
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, which leaves room for the /tmp
  // fallback.
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / "drusk" / "logs";
}

log::LogGuard Drusk::set_tracing_subscriber() { return log::install_thread_logger(get_log_dir()); }

Result<Drusk> Drusk::open_repository(const std::string& workdir, bool initialize) {
  log::Span span("open_repository", {{"initialize", initialize ? "true" : "false"}});
  env::load_dotenv();
  fs::path repo = fs::path(workdir) / ".drusk";
  auto config = Config::load();
  if (!config) return fail(config.error());
  if (!status_readable(repo)) {
    if (!initialize) return fail(ErrorKind::ProjectNotFound);
    DRUSK_TRY(create_repository(repo));
  }
  Drusk drusk;
  drusk.workdir = workdir;
  drusk.config = std::move(*config);
  // Needs workdir set, since the marks path derives from it. Runs at every open, so a deleted
  // default mark comes back.
  DRUSK_TRY(drusk.init_marks());
  return drusk;
}

}  // namespace drusk
