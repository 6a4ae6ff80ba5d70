/*
 * Reads positional arguments out of an Invocation, calls the matching vcs wrapper, and turns the
 * outcome into an Answer: a JSON value, or the error as text. Results that map directly to JSON go
 * through answer(); optional, paired and string-error results are unpacked by hand. Position 0
 * holds the repository directory, except in update_ignore, where it is a list of directories. The
 * two export commands work on the atomic flag in the Invocation's cancel member.
 */
#include "commands/vcs/repo_commands.h"

#include <cstdio>

#include "commands/app_data/app_data.h"
#include "commands/binding.h"
#include "commands/vcs/projects.h"
#include "commands/vcs/vcs.h"

namespace velmorant::repo_commands {

namespace {

using json = nlohmann::json;

// A success without a value becomes JSON null. The branch must be if constexpr, because *r yields
// nothing to convert when T is void.
template <class T>
Answer answer(const drusk::Result<T>& r) {
  if (!r) return tl::unexpected(r.error().display());
  if constexpr (std::is_void_v<T>) {
    return json(nullptr);
  } else {
    return json(*r);
  }
}

const std::string& directory(const Invocation& in) { return in.args.str(0); }

}  // namespace

// The answer is a two-element array, the bool first and the status map second.
Answer need_commit(const Invocation& in) {
  auto r = vcs::need_commit(directory(in));
  if (!r) return tl::unexpected(r.error().display());
  return json::array({r->first, json(r->second)});
}

Answer commit(const Invocation& in) {
  // The stored commit text has no escaping: the engine refuses such an author
  // as a malformed commit; say what is wrong instead.
  if (in.args.str(2).find('\n') != std::string::npos)
    return tl::unexpected(std::string("the author cannot contain a line break"));
  // Only the author is checked for a line break; the message in position 1 is passed on as it is.
  return answer(vcs::commit(directory(in), in.args.str(1), in.args.str(2)));
}
Answer edit_commit(const Invocation& in) {
  return answer(vcs::edit_commit(directory(in), in.args.str(1), in.args.str(2)));
}
Answer delete_commit(const Invocation& in) { return answer(vcs::delete_commit(directory(in), in.args.str(1))); }
Answer switch_commit(const Invocation& in) { return answer(vcs::switch_commit(directory(in), in.args.str(1))); }
Answer diff_commits(const Invocation& in) {
  return answer(vcs::diff_commits(directory(in), in.args.str(1), in.args.str(2)));
}
Answer get_commits(const Invocation& in) { return answer(vcs::get_commits(directory(in))); }
Answer get_active_commit(const Invocation& in) { return answer(vcs::get_active_commit(directory(in))); }

Answer get_lock_status(const Invocation& in) { return answer(vcs::get_lock_status(directory(in))); }
Answer cleanup_lock_files(const Invocation& in) { return answer(vcs::cleanup_lock_files(directory(in))); }

Answer get_commit_mark(const Invocation& in) {
  auto mark = vcs::get_commit_mark(directory(in), in.args.str(1));
  if (!mark) return tl::unexpected(mark.error().display());
  // An unmarked commit is a success answered with null. *mark is the optional and **mark the value
  // inside it.
  if (!*mark) return json(nullptr);
  return json(**mark);
}

Answer set_commit_mark(const Invocation& in) {
  return answer(vcs::set_commit_mark(directory(in), in.args.str(1), in.args.str(2)));
}
Answer unset_commit_mark(const Invocation& in) {
  return answer(vcs::unset_commit_mark(directory(in), in.args.str(1)));
}

Answer get_commit_cover(const Invocation& in) {
  auto cover = vcs::get_commit_cover(directory(in), in.args.str(1));
  if (!cover) return tl::unexpected(cover.error().display());
  if (!*cover) return json(nullptr);
  return json(**cover);
}

Answer set_commit_cover(const Invocation& in) {
  return answer(vcs::set_commit_cover(directory(in), in.args.str(1), in.args.str(2)));
}
Answer update_project_ignore(const Invocation& in) {
  return answer(vcs::update_project_ignore(directory(in), in.args.list(1), in.args.list(2)));
}
Answer update_ignore(const Invocation& in) {
  // Position 0 is a list here, so directory() cannot be used.
  return answer(vcs::update_ignore(in.args.list(0), in.args.list(1), in.args.list(2)));
}

Answer open_repository(const Invocation& in) { return answer(vcs::open_repository(directory(in))); }

Answer get_objects_by_commit(const Invocation& in) {
  return answer(vcs::get_objects_by_commit(directory(in), in.args.str(1)));
}
Answer initialize_repository(const Invocation& in) {
  // The application-data directory is found first, so a failure here returns before any repository
  // is created.
  auto app_data = commands::get_app_data_dir(in.ctx.app);
  if (!app_data) return tl::unexpected(app_data.error());
  auto id = vcs::initialize_repository(*app_data, directory(in), in.args.opt(1), in.args.opt(2));
  if (!id) return tl::unexpected(id.error());
  return json(*id);
}

// Assembled by hand because a plain nlohmann object would sort file_path before progress, and
// would widen the float to double: 0.1f would print as 0.10000000149011612. Bytes that are not
// UTF-8 in the path are replaced, where a strict dump would throw.
std::string progress_payload(float progress, const std::string& file_path) {
  return "{\"progress\":" + shortest_decimal(progress) + ",\"file_path\":" +
         json(file_path).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

Answer export_commit(const Invocation& in) {
  CancelState flag = in.cancel;  // a second reference, held for the export
  // Cleared before the engine starts, so a value left by an earlier cancel does not stop this
  // export.
  flag->store(false);
  Shell& app = in.ctx.app;
  // A failed emit is only logged; the callback returns normally and does not end the export.
  drusk::ExportProgress sender = [&app](float progress, const std::string& file_path) {
    auto sent = app.emit_all("on_export_commit_progress_update", progress_payload(progress, file_path));
    if (!sent) LOG_ERROR("Failed to emit progress update: {}", json(sent.error()).dump());
  };
  return answer(vcs::export_commit(directory(in), in.args.str(1), in.args.str(2), in.args.str(3), sender, *flag));
}

// Only raises the flag and answers at once, without waiting for an export to stop.
Answer cancel_export(const Invocation& in) {
  in.cancel->store(true);
  std::fputs("cancel_export\n", stdout);
  // Stdout may be fully buffered when it is a pipe, so the line is pushed out explicitly.
  std::fflush(stdout);
  return json(nullptr);
}

}  // namespace velmorant::repo_commands
