#include "commands/vcs/repo_commands.h"

#include <charconv>
#include <cstdio>

#include "commands/app_data/app_data.h"
#include "commands/vcs/projects.h"
#include "commands/vcs/vcs.h"

namespace velmorant::repo_commands {

namespace {

using json = nlohmann::json;

template <class T>
Answer answer(const drusk::Result<T>& r) {
  if (!r) return tl::unexpected(r.error().display());
  if constexpr (std::is_void_v<T>) {
    return json(nullptr);
  } else {
    return json(*r);
  }
}

Answer not_built(const char* command) {
  return tl::unexpected(std::string(command) + " is not available in this build");
}

const std::string& directory(const Invocation& in) { return in.args.str(0); }

}  // namespace

Answer need_commit(const Invocation&) { return not_built("need_commit"); }
Answer commit(const Invocation&) { return not_built("commit"); }
Answer edit_commit(const Invocation&) { return not_built("edit_commit"); }
Answer delete_commit(const Invocation&) { return not_built("delete_commit"); }
Answer switch_commit(const Invocation&) { return not_built("switch_commit"); }
Answer diff_commits(const Invocation&) { return not_built("diff_commits"); }
Answer get_commits(const Invocation& in) { return answer(vcs::get_commits(directory(in))); }
Answer get_active_commit(const Invocation& in) { return answer(vcs::get_active_commit(directory(in))); }

Answer get_lock_status(const Invocation& in) { return answer(vcs::get_lock_status(directory(in))); }
Answer cleanup_lock_files(const Invocation& in) { return answer(vcs::cleanup_lock_files(directory(in))); }

Answer get_commit_mark(const Invocation& in) {
  auto mark = vcs::get_commit_mark(directory(in), in.args.str(1));
  if (!mark) return tl::unexpected(mark.error().display());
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
Answer update_project_ignore(const Invocation&) { return not_built("update_project_ignore"); }
Answer update_ignore(const Invocation&) { return not_built("update_ignore"); }

Answer open_repository(const Invocation& in) {
  auto repo = drusk::Drusk::open_repository(directory(in), false);
  if (!repo) return tl::unexpected(repo.error().display());
  return json(nullptr);
}

Answer get_objects_by_commit(const Invocation&) { return not_built("get_objects_by_commit"); }
Answer initialize_repository(const Invocation& in) {
  auto app_data = commands::get_app_data_dir(in.ctx.app);
  if (!app_data) return tl::unexpected(app_data.error());
  auto id = vcs::initialize_repository(*app_data, directory(in), in.args.opt(1), in.args.opt(2));
  if (!id) return tl::unexpected(id.error());
  return json(*id);
}

std::string progress_payload(float progress, const std::string& file_path) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, progress, std::chars_format::fixed);
  std::string number(buf, res.ptr);
  if (number.find('.') == std::string::npos) number += ".0";
  return "{\"progress\":" + number + ",\"file_path\":" +
         json(file_path).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

Answer export_commit(const Invocation& in) {
  CancelState flag = in.cancel;  // a second reference, held for the export
  flag->store(false);
  Shell& app = in.ctx.app;
  drusk::ExportProgress sender = [&app](float progress, const std::string& file_path) {
    auto sent = app.emit_all("on_export_commit_progress_update", progress_payload(progress, file_path));
    if (!sent) LOG_ERROR("Failed to emit progress update: {}", json(sent.error()).dump());
  };
  return answer(vcs::export_commit(directory(in), in.args.str(1), in.args.str(2), in.args.str(3), sender, *flag));
}

Answer cancel_export(const Invocation& in) {
  in.cancel->store(true);
  std::fputs("cancel_export\n", stdout);
  std::fflush(stdout);
  return json(nullptr);
}

}  // namespace velmorant::repo_commands
