/*
 * Carries out file, process and log-folder operations and reduces each failure to a single text in
 * the Outcome. Most system errors keep their number in that text, while a program that ran and
 * failed is reported through what it wrote to stderr. Nothing is rolled back: copying a folder or
 * removing logs stops at the first error and leaves the entries already handled as they are.
 */
#include "commands/utils/common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "commands/utils/io.h"
#include "commands/utils/process.h"

namespace velmorant::utils::common {

namespace {

tl::unexpected<std::string> os_fail(const std::error_code& ec) { return tl::unexpected(os_error_text(ec)); }

}  // namespace

Outcome open(const std::string& path) {
  auto run = run_program(kOpenProgram, {path}, Stdio::Null, Stdio::Null, Stdio::Capture);
  // This is the case where run_program itself fails; a program that ran and failed is described
  // below by its status and any stderr text.
  if (!run) return tl::unexpected(std::string("IO error"));
  if (run->success()) return {};
  std::string text = "command 'open' did not execute successfully; " + run->status_text();
  std::string err = trim(lossy_utf8(run->err));
  if (!err.empty()) text += "\ncommand stderr:\n" + err;
  return tl::unexpected(text);
}

Outcome copy_file(const std::string& source, const std::string& target) {
  std::error_code ec;
  // status follows symlinks, so a link to a regular file is copied as its contents, while folders
  // and devices are refused below.
  auto st = fs::status(source, ec);
  if (ec) return os_fail(ec);
  if (!fs::is_regular_file(st))
    return tl::unexpected(std::string("the source path is neither a regular file nor a symlink to a regular file"));
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return os_fail(ec);
  // Sets the mode read before the copy, so an overwritten target does not keep its former
  // permissions.
  fs::permissions(target, st.permissions(), fs::perm_options::replace, ec);
  if (ec) return os_fail(ec);
  return {};
}

// Copies the contents of source, not the folder itself: with /a/b/c.txt, copying /a to /t gives
// /t/b/c.txt. An existing target is merged into, and files of the same name are overwritten.
Outcome _copy_dir(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return tl::unexpected(std::string("Source path does not exist or is not a directory"));
  if (!fs::exists(target, ec)) {
    if (auto made = create_dir_all(target); !made) return os_fail(made.error());
  }
  fs::directory_iterator it(source, ec), end;
  if (ec) return os_fail(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return os_fail(ec);
    fs::path entry_target = target / it->path().filename();
    if (fs::is_directory(it->path(), ec)) {
      if (auto ok = _copy_dir(it->path(), entry_target); !ok) return ok;
    } else {
      if (auto ok = copy_file(it->path().string(), entry_target.string()); !ok) return ok;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // shows up only here. Without this check a partial copy would count as complete.
  if (ec) return os_fail(ec);
  return {};
}

Outcome copy_dir(const std::string& source_path, const std::string& target_path) {
  return _copy_dir(source_path, target_path);
}

Outcome excute_command_line(const std::string& command, const std::vector<std::string>& args) {
  auto run = run_program(command, args, Stdio::Null, Stdio::Capture, Stdio::Capture);
  if (!run) return os_fail(run.error());
  if (run->success()) return {};
  // The text is stderr untrimmed, and is empty when the program wrote nothing there.
  return tl::unexpected(lossy_utf8(run->err));
}

// The thread holds its own copies of the command and arguments, since the caller's may be gone
// before it runs. Only a failure to create the thread is reported; the result of the program is
// dropped.
Outcome excute_command_line_async(const std::string& command, const std::vector<std::string>& args) {
  try {
    // The thread also collects the exit status, so no defunct entry remains.
    std::thread([command, args] { (void)run_program(command, args, Stdio::Inherit, Stdio::Inherit, Stdio::Inherit); })
        .detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(os_error_text(e.code()));
  }
  return {};
}

Outcome cleanup_log_files(const fs::path& log_dir, std::uint64_t days) {
  using namespace std::chrono;
  // A cut-off beyond the clock's range lies before every file: nothing to remove.
  constexpr std::uint64_t kMaxDays = 100'000'000;
  if (days > kMaxDays) return {};
  auto now = system_clock::now();
  auto cutoff = now - seconds(static_cast<std::int64_t>(days) * 86'400);
  std::error_code ec;
  fs::directory_iterator it(log_dir, ec), end;
  if (ec) return os_fail(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return os_fail(ec);
    struct stat st;
    if (::stat(it->path().c_str(), &st) != 0) return tl::unexpected(os_error_text(errno));
    auto mtime = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime < cutoff && ::unlink(it->path().c_str()) != 0) return tl::unexpected(os_error_text(errno));
  }
  if (ec) return os_fail(ec);
  return {};
}

}  // namespace velmorant::utils::common
