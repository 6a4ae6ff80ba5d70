/*
 * Starts a program, collects its captured output and waits for it to end. run_program passes two
 * empty pipes to spawn, which fills those that are to be captured; drain then reads them to their
 * end, and wait_for fetches the status last. Pipe closes whatever is still open on every way out.
 */
#include "commands/utils/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace velmorant {

namespace {

std::error_code sys_error(int err) { return std::error_code(err, std::system_category()); }

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

tl::expected<pid_t, std::error_code> spawn(const std::string& program, const std::vector<std::string>& args,
                                           Stdio in, Stdio out, Stdio err, Pipe& out_pipe, Pipe& err_pipe) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sets up one standard stream of the child and returns 0 or an error number, as the posix_spawn
  // calls do. Inherit adds no action, so the child keeps the parent's stream.
  auto wire = [&](int target, Stdio how, Pipe& pipe) -> int {
    if (how == Stdio::Null)
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    if (how == Stdio::Capture) {
      // Close-on-exec keeps both original pipe ends out of the started program; the copy made by
      // dup2 lacks the flag and stays open there.
      if (::pipe2(pipe.fd, O_CLOEXEC) != 0) return errno;
      return posix_spawn_file_actions_adddup2(&actions, pipe.fd[1], target);
    }
    return 0;
  };
  Pipe no_pipe;
  // Nothing feeds the child's input, so Capture counts as Null here and `no_pipe` stays unused.
  int rc = wire(0, in == Stdio::Capture ? Stdio::Null : in, no_pipe);
  if (rc == 0) rc = wire(1, out, out_pipe);
  if (rc == 0) rc = wire(2, err, err_pipe);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return tl::unexpected(sys_error(rc));
  }
  // The pointers borrow from `program` and `args`, which outlive the call; the list must end with
  // a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return tl::unexpected(sys_error(rc));
  return pid;
}

// Reads both pipes until they close, so neither can fill up and stall the child.
void drain(Pipe& out_pipe, Pipe& err_pipe, std::string& out, std::string& err) {
  // The parent's own write ends must go first: while one is open, read would never report the end
  // of the pipe.
  for (Pipe* p : {&out_pipe, &err_pipe})
    if (p->fd[1] >= 0) {
      ::close(p->fd[1]);
      p->fd[1] = -1;
    }
  // poll skips negative descriptors, so a stream that was not captured stays at -1 and takes no
  // part.
  struct pollfd fds[2] = {{out_pipe.fd[0], POLLIN, 0}, {err_pipe.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Only stops the polling; the Pipe still owns the descriptor and closes it later.
        fds[i].fd = -1;
      }
    }
  }
}

tl::expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(sys_error(errno));
  }
  return status;
}

}  // namespace

bool ProgramRun::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// On Linux a wait status of 256 gives "exit status: 1", and 9 gives "signal: 9 (SIGKILL)".
std::string ProgramRun::status_text() const {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status: " + std::to_string(wait_status);
}

tl::expected<ProgramRun, std::error_code> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      Stdio in, Stdio out, Stdio err) {
  Pipe out_pipe, err_pipe;
  auto pid = spawn(program, args, in, out, err, out_pipe, err_pipe);
  if (!pid) return tl::unexpected(pid.error());
  ProgramRun run;
  // Must come before the wait: a child blocked on a full pipe would never exit. Without captured
  // streams it returns at once.
  drain(out_pipe, err_pipe, run.out, run.err);
  auto status = wait_for(*pid);
  if (!status) return tl::unexpected(status.error());
  run.wait_status = *status;
  return run;
}

}  // namespace velmorant
