/*
 * Runs each repository command against a freshly opened Drusk engine object. Most functions pass a
 * lambda to run_wrapper, which opens the directory, installs the logger if asked, runs the lambda
 * and logs around it. Functions that take commit ids check them before that, so a bad id never
 * reaches the engine. Commit, delete and edit add a hook that updates the project's modification
 * time on success. initialize_repository follows its own path, because it may create the
 * repository and must also register it.
 */
#include "commands/vcs/vcs.h"

#include <algorithm>
#include <mutex>

#include "commands/app_data/app_data.h"
#include "commands/utils/io.h"
#include "commands/vcs/projects.h"

namespace velmorant::vcs {

using drusk::Drusk;
using drusk::ErrorKind;

namespace {

// Opening may load a .env file into the environment and installing the
// logger reads the log-filter variable: both go through the environment lock.
// A relative directory would resolve against the program's working folder,
// which is never a project the pages mean: it names no project. Nor does a
// text holding a NUL: the system would see only the part before it, and every
// path built below it would name that same folder again.
Result<Drusk> open_repository(const std::string& directory, bool initialize) {
  if (!fs::path(directory).is_absolute() || directory.find('\0') != std::string::npos)
    return drusk::fail(ErrorKind::ProjectNotFound);
  // Held only while opening. install_logger takes the same mutex, so the two helpers run one after
  // the other and never nested, and no environment lock is held during the operation itself.
  std::lock_guard lock(commands::environment_mutex());
  return Drusk::open_repository(directory, initialize);
}

drusk::log::LogGuard install_logger() {
  std::lock_guard lock(commands::environment_mutex());
  return Drusk::set_tracing_subscriber();
}

// Selects what run_wrapper does around an operation. A null text means that line is not logged, so
// {} installs the logger but adds no lines of its own. Designated initialisers let each caller
// name only what differs.
struct WrapperTexts {
  bool logger = true;
  const char* start = nullptr;  // info line, followed by the directory
  const char* error = nullptr;  // error line, followed by the error's debug form
};

// The common pattern: open, install the logger, log the start, run the
// operation, log a failure, then `after` while the logger is still installed.
template <class Op, class After>
auto run_wrapper(const std::string& directory, WrapperTexts texts, Op&& op, After&& after)
    -> decltype(op(std::declval<Drusk&>())) {
  auto repo = open_repository(directory, false);
  // A failed open returns before the logger is installed, so neither text is logged and the hook
  // does not run.
  if (!repo) return tl::unexpected(std::move(repo).error());
  // Declared outside the if so that it lives until the function returns; inside the branch it
  // would be destroyed before the operation starts.
  drusk::log::LogGuard guard;
  if (texts.logger) guard = install_logger();
  if (texts.start) LOG_INFO("{}{}", texts.start, directory);
  auto result = op(*repo);
  if (!result && texts.error) LOG_ERROR("{}{}", texts.error, result.error().debug());
  // Called on failure as well as success, so a hook must test the result itself.
  after(result);
  return result;
}

// The empty hook is a generic lambda because the result type differs from one operation to the
// next.
template <class Op>
auto run_wrapper(const std::string& directory, WrapperTexts texts, Op&& op) {
  return run_wrapper(directory, texts, std::forward<Op>(op), [](const auto&) {});
}

// Escapes only quotes and backslashes: a"b becomes "a\"b". Other characters, line breaks included,
// pass unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Status check_commit_id(const std::string& id) {
  if (!is_plain_file_name(id)) return drusk::fail(ErrorKind::InvalidHashString, id);
  return {};
}

Status open_repository(const std::string& directory) {
  // The second argument selects the file-local overload, and false means that a missing repository
  // is not created. The opened object is dropped on return.
  auto repo = open_repository(directory, false);
  if (!repo) return tl::unexpected(std::move(repo).error());
  return {};
}

Result<std::pair<bool, drusk::StatusMap>> need_commit(const std::string& directory) {
  return run_wrapper(directory, {.error = "need_commit error: "}, [](Drusk& d) { return d.need_commit(); });
}

Result<std::string> commit(const std::string& directory, const std::string& message, const std::string& author) {
  return run_wrapper(
      directory, {.start = "start commit : ", .error = "commit error: "},
      [&](Drusk& d) { return d.create_commit(message, author); },
      [&](const Result<std::string>& r) {
        // Logged for both outcomes, in addition to run_wrapper's error line; an id abc appears as
        // Ok("abc").
        LOG_DEBUG("commit result: {}{}", directory,
                  r ? "Ok(" + quoted(*r) + ")" : "Err(" + r.error().debug() + ")");
        // Only a successful commit counts as a modification of the project.
        if (r) projects::Project::update_last_modified_timestamp(directory);
      });
}

Result<std::map<std::string, std::string>> get_objects_by_commit(const std::string& directory,
                                                                 const std::string& commit_id) {
  DRUSK_TRY(check_commit_id(commit_id));
  return run_wrapper(directory, {.start = "start get_objects_by_commit : ", .error = "get_objects_by_commit error: "},
                     [&](Drusk& d) -> Result<std::map<std::string, std::string>> {
                       auto objects = d.get_objects_by_commit(commit_id);
                       if (!objects) return tl::unexpected(std::move(objects).error());
                       std::map<std::string, std::string> texts;
                       // Paths and object names are turned into UTF-8 text for the JSON answer.
                       // Paths that convert to the same text share one entry, and the last one
                       // visited wins.
                       for (const auto& [path, object] : *objects) texts[lossy_utf8(path)] = lossy_utf8(object);
                       return texts;
                     });
}

Status delete_commit(const std::string& directory, const std::string& commit_id) {
  DRUSK_TRY(check_commit_id(commit_id));
  return run_wrapper(
      directory, {.start = "start delete_commit : ", .error = "delete_commit error: "},
      [&](Drusk& d) { return d.delete_commit(commit_id); },
      [&](const Status& r) {
        if (r) projects::Project::update_last_modified_timestamp(directory);
      });
}

Result<std::string> edit_commit(const std::string& directory, const std::string& commit_id,
                                const std::string& new_message) {
  DRUSK_TRY(check_commit_id(commit_id));
  return run_wrapper(
      directory, {.start = "start edit_commit : ", .error = "edit_commit error: "},
      [&](Drusk& d) { return d.edit_commit(commit_id, new_message); },
      [&](const Result<std::string>& r) {
        if (r) projects::Project::update_last_modified_timestamp(directory);
      });
}

// Has no hook, unlike commit, delete and edit: switching does not update the modification time
// here.
Status switch_commit(const std::string& directory, const std::string& commit_id) {
  DRUSK_TRY(check_commit_id(commit_id));
  return run_wrapper(directory, {.start = "start switch_commit : ", .error = "switch_commit error: "},
                     [&](Drusk& d) { return d.switch_commit(commit_id); });
}

Result<drusk::DetailedMap> diff_commits(const std::string& directory, const std::string& source_commit,
                                        const std::string& target_commit) {
  // Both ids are checked before opening, the source first, so its error wins when both are bad.
  DRUSK_TRY(check_commit_id(source_commit));
  DRUSK_TRY(check_commit_id(target_commit));
  return run_wrapper(directory, {.start = "start diff_commits : ", .error = "diff_commits error: "},
                     [&](Drusk& d) { return d.diff_commits(source_commit, target_commit); });
}

Status update_project_ignore(const std::string& directory, const std::vector<std::string>& file_types,
                             const std::vector<std::string>& folders) {
  // The rules are built inside the lambda, so only after the repository has opened.
  return run_wrapper(directory, {.logger = false},
                     [&](Drusk& d) { return d.update_project_ignore_file(build_ignore_rules(file_types, folders)); });
}

Status update_ignore(const std::vector<std::string>& directories, const std::vector<std::string>& file_types,
                     const std::vector<std::string>& folders) {
  // Stops at the first directory that fails. Those before it keep their new rules, and those after
  // it are not touched. An empty list succeeds without doing anything.
  for (const auto& directory : directories) DRUSK_TRY(update_project_ignore(directory, file_types, folders));
  return {};
}

Result<bool> get_lock_status(const std::string& directory) {
  // The stated Result type matters: run_wrapper treats a false result as failure, and a bare bool
  // of false would be mistaken for one.
  return run_wrapper(directory, {}, [](Drusk& d) -> Result<bool> { return d.get_lock_status(); });
}

Status cleanup_lock_files(const std::string& directory) {
  return run_wrapper(directory, {.logger = false}, [](Drusk& d) { return d.cleanup_lock_files(); });
}

// An unmarked commit is a success holding an empty optional, distinct from an error. The explicit
// return type keeps those two cases apart in run_wrapper.
Result<std::optional<drusk::Mark>> get_commit_mark(const std::string& directory, const std::string& commit_id) {
  DRUSK_TRY(check_commit_id(commit_id));
  return run_wrapper(directory, {},
                     [&](Drusk& d) -> Result<std::optional<drusk::Mark>> { return d.get_commit_mark(commit_id); });
}

Status set_commit_mark(const std::string& directory, const std::string& commit_id, const std::string& mark) {
  DRUSK_TRY(check_commit_id(commit_id));
  // The engine takes the mark first and the commit id second, the reverse of this function. Both
  // are strings, so swapping them would still compile.
  return run_wrapper(directory, {}, [&](Drusk& d) { return d.mark_commit(mark, commit_id); });
}

Status unset_commit_mark(const std::string& directory, const std::string& commit_id) {
  DRUSK_TRY(check_commit_id(commit_id));
  return run_wrapper(directory, {}, [&](Drusk& d) { return d.unmark_commit(commit_id); });
}

Result<std::vector<drusk::Commit>> get_commits(const std::string& directory) {
  return run_wrapper(directory, {.error = "get_commits error: "}, [](Drusk& d) { return d.reachable_commits(); });
}

Result<std::string> get_active_commit(const std::string& directory) {
  return run_wrapper(directory, {.error = "get_active_commit error: "},
                     [](Drusk& d) { return d.get_active_commit(); });
}

Result<std::optional<std::string>> get_commit_cover(const std::string& directory, const std::string& commit_id) {
  DRUSK_TRY(check_commit_id(commit_id));
  return run_wrapper(directory, {}, [&](Drusk& d) -> Result<std::optional<std::string>> {
    auto cover = d.get_commit_cover(commit_id);
    // No cover is a successful empty value, not an error, so nothing is logged for it.
    if (!cover) return std::optional<std::string>();
    return std::optional<std::string>(lossy_utf8(cover->string()));
  });
}

Status set_commit_cover(const std::string& directory, const std::string& commit_id,
                        const std::string& cover_cache_path) {
  DRUSK_TRY(check_commit_id(commit_id));
  return run_wrapper(directory, {}, [&](Drusk& d) { return d.set_commit_cover(commit_id, cover_cache_path); });
}

Status export_commit(const std::string& directory, const std::string& commit_id, const std::string& export_name,
                     const std::string& export_dir, const drusk::ExportProgress& progress,
                     const std::atomic<bool>& cancel) {
  DRUSK_TRY(check_commit_id(commit_id));
  // The engine receives a pointer to the caller's callback and a reference to its flag, so both
  // must stay alive until this call returns.
  return run_wrapper(directory, {.start = "start export_commit: ", .error = "export_commit error: "},
                     [&](Drusk& d) { return d.export_commit(commit_id, export_name, export_dir, &progress, cancel); });
}

tl::expected<std::string, std::string> initialize_repository(const fs::path& app_data_dir,
                                                             const std::string& directory,
                                                             const std::optional<std::string>& name,
                                                             const std::optional<std::string>& id) {
  // Checked here to give a message that names the directory; the helper below would refuse a
  // relative path only as ProjectNotFound.
  if (!fs::path(directory).is_absolute())
    return tl::unexpected("The directory must be an absolute path: \"" + directory + "\"");
  auto repo = open_repository(directory, true);
  // Errors become text at this point because the registry reports plain strings, which is one
  // reason run_wrapper does not fit.
  if (!repo) return tl::unexpected(repo.error().display());
  auto guard = install_logger();
  // A failed migration is logged but does not stop the registration. The logger is installed just
  // before, so that this line is covered by it.
  if (auto migrated = repo->migrate(); !migrated) LOG_ERROR("migrate error: {}", migrated.error().debug());
  // Registered last, so a folder that fails to open gets no record. If adding the record fails,
  // the repository on disk stays.
  return projects::add_project_record(app_data_dir, directory, name, id);
}

std::vector<std::string> build_ignore_rules(const std::vector<std::string>& file_types,
                                            const std::vector<std::string>& folders) {
  std::vector<std::string> rules;
  // The type is expected to bring its own dot: "psd" would give *psd, which also matches a name
  // such as xpsd.
  for (const auto& t : file_types) rules.push_back("*" + t);
  for (const auto& f : folders) {
    rules.push_back(f + "/**");
    rules.push_back("**/" + f);
    rules.push_back("**/" + f + "/**");
  }
  // Sorting must come first, since std::unique removes only neighbouring duplicates.
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  return rules;
}

}  // namespace velmorant::vcs
