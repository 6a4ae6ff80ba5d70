// The command dispatcher: the single entry point of every named command a page
// invokes. Nine commands run inline on the calling (main) thread; the others
// run start to end as tasks on a fixed pool of worker threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/shell_seam.h"

namespace velmorant {

// The one export-cancellation flag of the process, shared by every holder.
using CancelState = std::shared_ptr<std::atomic<bool>>;

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window;  // label of the calling window
  // Called exactly once (never for quit_app), on the main thread for inline
  // commands and on a worker thread for tasks. ok: json_text is the result;
  // else json_text is the error text as a JSON string.
  std::function<void(bool ok, std::string json_text)> answer;
};

class WorkerPool;

class Dispatcher {
 public:
  // workers 0: one per hardware thread (at least 4).
  explicit Dispatcher(Shell& shell, std::size_t workers = 0);
  ~Dispatcher();  // waits for running tasks
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Call on the main thread. Returns at once for a task, after the answer
  // for an inline command.
  void dispatch(CommandCall call);

  // Blocks until every task handed out so far has answered (tests, shutdown).
  void wait_idle();

  CancelState cancel_state() const { return cancel_; }

 private:
  Shell& shell_;
  CancelState cancel_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace velmorant
