// Bodies of the repository commands and of export: each binds to one
// wrapper of vcs.h and turns its value into JSON or its error into text.
#pragma once

#include "commands/table.h"

namespace velmorant::repo_commands {

Answer need_commit(const Invocation& in);
Answer commit(const Invocation& in);
Answer edit_commit(const Invocation& in);
Answer delete_commit(const Invocation& in);
Answer switch_commit(const Invocation& in);
Answer diff_commits(const Invocation& in);
Answer get_commits(const Invocation& in);
Answer get_active_commit(const Invocation& in);
Answer get_lock_status(const Invocation& in);
Answer cleanup_lock_files(const Invocation& in);
Answer get_commit_mark(const Invocation& in);
Answer set_commit_mark(const Invocation& in);
Answer unset_commit_mark(const Invocation& in);
Answer get_commit_cover(const Invocation& in);
Answer set_commit_cover(const Invocation& in);
Answer update_project_ignore(const Invocation& in);
Answer update_ignore(const Invocation& in);
Answer open_repository(const Invocation& in);
Answer get_objects_by_commit(const Invocation& in);
Answer initialize_repository(const Invocation& in);
Answer export_commit(const Invocation& in);
Answer cancel_export(const Invocation& in);

// The payload of on_export_commit_progress_update, keys in declared order.
std::string progress_payload(float progress, const std::string& file_path);

}  // namespace velmorant::repo_commands
