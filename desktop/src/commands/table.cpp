/*
 * Ties each command name to the thread it runs on, its context flags, its keys and the function
 * that answers it. A body receives an Invocation, reads its arguments by position, calls the
 * module that does the work and turns the result into an Answer, which is JSON on success and
 * error text on failure. Positions follow the order of the keys in the table row, so a row and its
 * body have to change together. The table is built on first use and is read-only afterwards.
 */
#include "commands/table.h"

#include "commands/app_data/app_data.h"
#include "commands/mod.h"
#include "commands/utils/common.h"
#include "commands/utils/finder.h"
#include "commands/vcs/projects.h"
#include "commands/vcs/repo_commands.h"
#include "commands/vcs/tags.h"
#include "commands/window.h"
#include "drusk_lib/mod.h"

namespace velmorant {

namespace {

using json = nlohmann::json;
constexpr ArgKind S = ArgKind::String;
constexpr ArgKind OptS = ArgKind::OptionalString;
constexpr ArgKind B = ArgKind::Boolean;
constexpr ArgKind U = ArgKind::Unsigned;
constexpr ArgKind L = ArgKind::StringList;

// For operations that have nothing to return: success becomes JSON null, so the caller still
// receives a value, and a failure passes its text on unchanged.
Answer null_or(const tl::expected<void, std::string>& r) {
  if (!r) return tl::unexpected(r.error());
  return json(nullptr);
}

// Works for every T that nlohmann::json can be built from, such as strings. Types with their own
// to_json function, like projects and tags, are converted in their bodies instead.
template <class T>
Answer value_or(const tl::expected<T, std::string>& r) {
  // The error is checked first because dereferencing an expected that holds an error is undefined.
  if (!r) return tl::unexpected(r.error());
  return json(*r);
}

// Registry bodies: the application-data directory first, then the operation.
template <class F>
Answer with_app_data(const Invocation& in, F&& f) {
  // When the directory cannot be determined, f is not called and no registry work starts.
  // Otherwise f runs before this function returns, which is why the bodies below may capture the
  // invocation by reference.
  auto dir = commands::get_app_data_dir(in.ctx.app);
  if (!dir) return tl::unexpected(dir.error());
  return f(*dir);
}

Answer get_projects(const Invocation& in) {
  // The return type is spelled out because the lambda returns both an unexpected and a json, from
  // which no single type can be deduced. Lambdas that only return null_or or value_or already
  // yield an Answer and need no such type.
  return with_app_data(in, [](const fs::path& dir) -> Answer {
    auto list = projects::get_projects(dir);
    if (!list) return tl::unexpected(list.error());
    // Starting from an explicit array makes an empty registry answer [] here; a
    // default-constructed json would be written as null.
    json out = json::array();
    for (const auto& p : *list) out.push_back(projects::to_json(p));
    return out;
  });
}

Answer get_project(const Invocation& in) {
  return with_app_data(in, [&](const fs::path& dir) -> Answer {
    auto p = projects::get_project(dir, in.args.str(0));
    if (!p) return tl::unexpected(p.error());
    return projects::to_json(*p);
  });
}

Answer delete_project(const Invocation& in) {
  return with_app_data(
      in, [&](const fs::path& dir) { return null_or(projects::delete_project(dir, in.args.str(0), in.args.boolean(1))); });
}

Answer rename_project(const Invocation& in) {
  return with_app_data(in, [&](const fs::path& dir) {
    // The third key is optional, so it is read with opt and handed on as it is; rename_project
    // decides what a missing path means.
    return value_or(projects::rename_project(dir, in.args.str(0), in.args.str(1), in.args.opt(2)));
  });
}

Answer update_project_tag_ids(const Invocation& in) {
  return with_app_data(in, [&](const fs::path& dir) {
    return value_or(projects::update_project_tag_ids(dir, in.args.str(0), in.args.list(1)));
  });
}

Answer get_project_covers_folder(const Invocation& in) {
  return with_app_data(in, [](const fs::path& dir) { return value_or(projects::get_project_covers_folder(dir)); });
}

Answer get_project_tags(const Invocation& in) {
  return with_app_data(in, [](const fs::path& dir) -> Answer {
    auto list = tags::get_project_tags(dir);
    if (!list) return tl::unexpected(list.error());
    return tags::to_json(*list);
  });
}

Answer rename_project_tag(const Invocation& in) {
  return with_app_data(
      in, [&](const fs::path& dir) { return null_or(tags::rename_project_tag(dir, in.args.str(0), in.args.str(1))); });
}

Answer get_log_dir(const Invocation&) { return json(drusk::Drusk::get_log_dir().string()); }

// The folder is asked of drusk on each call; the caller supplies only the age in days.
Answer cleanup_log_files(const Invocation& in) {
  return null_or(utils::common::cleanup_log_files(drusk::Drusk::get_log_dir(), in.args.u64(0)));
}

Answer get_log_level(const Invocation& in) { return value_or(commands::_get_log_level(in.ctx.app)); }
Answer set_log_level(const Invocation& in) { return null_or(commands::set_log_level(in.ctx.app, in.args.str(0))); }
Answer set_log_dir(const Invocation& in) { return null_or(commands::set_log_dir(in.args.str(0))); }

Answer open(const Invocation& in) { return null_or(utils::common::open(in.args.str(0))); }
Answer copy_file(const Invocation& in) { return null_or(utils::common::copy_file(in.args.str(0), in.args.str(1))); }
Answer copy_dir(const Invocation& in) { return null_or(utils::common::copy_dir(in.args.str(0), in.args.str(1))); }
// The answer comes only after the program has ended, because its exit status decides between null
// and the error text. The async variant below answers once its thread has been started.
Answer excute_command_line(const Invocation& in) {
  return null_or(utils::common::excute_command_line(in.args.str(0), in.args.list(1)));
}
Answer excute_command_line_async(const Invocation& in) {
  return null_or(utils::common::excute_command_line_async(in.args.str(0), in.args.list(1)));
}
// An empty string is a successful answer here: the script returns it when no Finder window is
// open.
Answer get_active_folder(const Invocation&) { return value_or(finder::get_active_finder_path()); }
Answer create_temp_file(const Invocation& in) {
  return value_or(commands::create_temp_file(in.args.str(0), in.args.str(1)));
}
Answer cleanup_temp_file(const Invocation& in) { return null_or(commands::cleanup_temp_file(in.args.str(0))); }
// Acts on the window the call came from, which is why its row asks for kWindow. The answer is null
// in every case, so the caller learns nothing about the outcome.
Answer open_devtool(const Invocation& in) {
  window_commands::open_devtool(in.ctx.app, in.ctx.window);
  return json(nullptr);
}
Answer example_command(const Invocation& in) {
  commands::example_command(in.ctx);
  return json(nullptr);
}

// ShellStatus is another name for the type null_or takes, so both give the same answers; the
// window mode bodies use this one.
Answer shell_status(const ShellStatus& r) {
  if (!r) return tl::unexpected(r.error());
  return json(nullptr);
}
Answer switch_to_main_mode(const Invocation& in) {
  return shell_status(window_commands::switch_to_main_mode(in.ctx.app, in.args.opt(0), in.args.opt(1)));
}
Answer switch_to_mini_mode(const Invocation& in) {
  return shell_status(window_commands::switch_to_mini_mode(in.ctx.app, in.args.boolean(0), in.args.opt(1)));
}
// There is no return statement, so this depends on window_commands::quit_app never coming back. If
// that function were changed to return, running off the end here would be undefined behaviour.
Answer quit_app(const Invocation& in) { window_commands::quit_app(in.ctx.app); }

// These helpers set the third and fourth KeySpec fields: owned sets the third, path the fourth and
// owned_path both. A key written as {"message"} in a row sets neither and keeps the defaults of
// KeySpec.
KeySpec owned(const char* name, ArgKind kind = S) { return KeySpec{name, kind, true}; }
// Keys whose texts become paths or program arguments: a NUL in them does not bind.
KeySpec path(const char* name, ArgKind kind = S) { return KeySpec{name, kind, false, true}; }
KeySpec owned_path(const char* name, ArgKind kind = S) { return KeySpec{name, kind, true, true}; }

// Each row gives name, thread, context flags, keys and body, in that order. Key order is the
// contract with the body: rename_project lists id, name and path, and its body reads them as
// str(0), str(1) and opt(2). Swapping two keys of the same kind would still compile but hand the
// body the wrong values. Context flags are bits, so kApp | kCancelState is 1 | 4 = 5.
std::vector<CommandSpec> build_table() {
  namespace rc = repo_commands;
  // Commit ids name object and mark files; project ids name record files.
  const KeySpec dir = path("directory"), hash = path("commitHash"), id = path("id");
  // Names have to be unique, since the lookup stops at the first match and a second row of the
  // same name would never be reached. They are also matched letter for letter, so respelling one,
  // excute_command_line for example, breaks the callers that use it.
  return {
      // Repository commands.
      {"commit", Runs::Task, kNoContext, {dir, {"message"}, {"author"}}, rc::commit},
      {"need_commit", Runs::Task, kNoContext, {dir}, rc::need_commit},
      {"edit_commit", Runs::Task, kNoContext, {dir, hash, {"newMessage"}}, rc::edit_commit},
      {"delete_commit", Runs::Task, kNoContext, {dir, hash}, rc::delete_commit},
      {"switch_commit", Runs::Task, kNoContext, {dir, hash}, rc::switch_commit},
      {"diff_commits", Runs::Task, kNoContext, {dir, path("sourceCommit"), path("targetCommit")}, rc::diff_commits},
      {"get_commits", Runs::Task, kNoContext, {dir}, rc::get_commits},
      {"get_active_commit", Runs::Task, kNoContext, {dir}, rc::get_active_commit},
      {"get_lock_status", Runs::Task, kNoContext, {dir}, rc::get_lock_status},
      {"cleanup_lock_files", Runs::Task, kNoContext, {dir}, rc::cleanup_lock_files},
      {"get_commit_mark", Runs::Task, kNoContext, {dir, hash}, rc::get_commit_mark},
      {"set_commit_mark", Runs::Task, kNoContext, {dir, hash, path("mark")}, rc::set_commit_mark},
      {"unset_commit_mark", Runs::Task, kNoContext, {dir, hash}, rc::unset_commit_mark},
      {"get_commit_cover", Runs::Task, kNoContext, {dir, hash}, rc::get_commit_cover},
      {"set_commit_cover", Runs::Task, kNoContext, {dir, hash, path("coverCachePath")}, rc::set_commit_cover},
      {"update_project_ignore", Runs::Task, kNoContext, {owned_path("directory"), {"fileTypes", L}, {"folders", L}},
       rc::update_project_ignore},
      {"update_ignore", Runs::Task, kNoContext, {path("directories", L), {"fileTypes", L}, {"folders", L}},
       rc::update_ignore},
      {"open_repository", Runs::Task, kNoContext, {dir}, rc::open_repository},
      {"get_objects_by_commit", Runs::Main, kNoContext, {dir, hash}, rc::get_objects_by_commit},
      // Export.
      {"export_commit", Runs::Task, kApp | kCancelState, {dir, hash, path("exportName"), path("exportDir")},
       rc::export_commit},
      {"cancel_export", Runs::Task, kCancelState, {}, rc::cancel_export},
      // Project registry and tags.
      {"initialize_repository", Runs::Task, kApp, {owned_path("directory"), owned("name", OptS), owned_path("id", OptS)},
       rc::initialize_repository},
      {"get_projects", Runs::Task, kApp, {}, get_projects},
      {"get_project", Runs::Task, kApp, {id}, get_project},
      {"delete_project", Runs::Task, kApp, {id, {"keepCommit", B}}, delete_project},
      {"rename_project", Runs::Task, kApp, {id, {"name"}, path("path", OptS)}, rename_project},
      {"update_project_tag_ids", Runs::Task, kApp, {id, {"tagIds", L}}, update_project_tag_ids},
      {"get_project_covers_folder", Runs::Task, kApp, {}, get_project_covers_folder},
      {"get_project_tags", Runs::Task, kApp, {}, get_project_tags},
      {"rename_project_tag", Runs::Task, kApp, {{"id"}, {"name"}}, rename_project_tag},
      // Application data and logs.
      {"get_log_dir", Runs::Main, kNoContext, {}, get_log_dir},
      {"cleanup_log_files", Runs::Main, kNoContext, {{"days", U}}, cleanup_log_files},
      {"get_log_level", Runs::Task, kApp, {}, get_log_level},
      {"set_log_level", Runs::Task, kApp, {{"level"}}, set_log_level},
      {"set_log_dir", Runs::Task, kNoContext, {path("dir")}, set_log_dir},
      // Files, processes and previews.
      {"open", Runs::Main, kNoContext, {path("path")}, open},
      {"copy_file", Runs::Main, kNoContext, {path("source"), path("target")}, copy_file},
      {"copy_dir", Runs::Main, kNoContext, {path("sourcePath"), path("targetPath")}, copy_dir},
      {"excute_command_line", Runs::Main, kNoContext, {owned_path("command"), path("args", L)}, excute_command_line},
      {"excute_command_line_async", Runs::Main, kNoContext, {owned_path("command"), path("args", L)},
       excute_command_line_async},
      {"get_active_folder", Runs::Task, kNoContext, {}, get_active_folder},
      {"create_temp_file", Runs::Task, kApp, {path("tempFileName"), path("objectPath")}, create_temp_file},
      {"cleanup_temp_file", Runs::Task, kApp, {path("tempFilePath")}, cleanup_temp_file},
      {"open_devtool", Runs::Task, kWindow, {}, open_devtool},
      {"example_command", Runs::Task, kWindow | kApp, {}, example_command},
      // Windows and quitting.
      {"switch_to_main_mode", Runs::Task, kApp, {{"projectId", OptS}, owned("setupArgs", OptS)}, switch_to_main_mode},
      {"switch_to_mini_mode", Runs::Task, kApp, {{"expanded", B}, {"projectId", OptS}}, switch_to_mini_mode},
      {"quit_app", Runs::Main, kNoContext, {}, quit_app},
  };
}

}  // namespace

// The static is initialised by the first call, and the language makes that happen once even when
// threads race for it. The vector is not changed afterwards, so pointers returned by find_command
// stay valid until static objects are destroyed at exit.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// Scans the rows in table order. Both tests count the full size of the name, so "open" followed by
// a NUL and more text does not match the row "open".
const CommandSpec* find_command(const std::string& name) {
  for (const auto& spec : command_table())
    if (name.size() == std::char_traits<char>::length(spec.name) && name == spec.name) return &spec;
  // An unknown name is an ordinary result, so callers have to test the pointer before using it.
  return nullptr;
}

}  // namespace velmorant
