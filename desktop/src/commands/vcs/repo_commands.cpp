#include "commands/vcs/repo_commands.h"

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
Answer get_commits(const Invocation&) { return not_built("get_commits"); }
Answer get_active_commit(const Invocation&) { return not_built("get_active_commit"); }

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

Answer get_commit_cover(const Invocation&) { return not_built("get_commit_cover"); }
Answer set_commit_cover(const Invocation&) { return not_built("set_commit_cover"); }
Answer update_project_ignore(const Invocation&) { return not_built("update_project_ignore"); }
Answer update_ignore(const Invocation&) { return not_built("update_ignore"); }

Answer open_repository(const Invocation& in) {
  auto repo = drusk::Drusk::open_repository(directory(in), false);
  if (!repo) return tl::unexpected(repo.error().display());
  return json(nullptr);
}

Answer get_objects_by_commit(const Invocation&) { return not_built("get_objects_by_commit"); }
Answer initialize_repository(const Invocation&) { return not_built("initialize_repository"); }
Answer export_commit(const Invocation&) { return not_built("export_commit"); }

Answer cancel_export(const Invocation& in) {
  in.cancel->store(true);
  std::fputs("cancel_export\n", stdout);
  std::fflush(stdout);
  return json(nullptr);
}

}  // namespace velmorant::repo_commands
