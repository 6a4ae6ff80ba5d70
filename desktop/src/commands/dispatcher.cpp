/*
 * Finds a command by name, binds its arguments, runs its body and hands the result or error back
 * as JSON text. Commands marked for the main thread run on the caller's thread, and the rest are
 * queued for the worker pool, but both take the same path through binding, body and answer. Queued
 * tasks refer to the dispatcher, so it has to outlive them.
 */
#include "commands/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/table.h"

namespace velmorant {

// A fixed set of worker threads taking tasks in arrival order.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard lock(m_);
      // Set under the lock, so a worker about to sleep cannot miss the notification that follows.
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(m_);
      tasks_.push_back(std::move(task));
      ++pending_;
    }
    cv_.notify_one();
  }
  void wait_idle() {
    std::unique_lock lock(m_);
    idle_cv_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // A stop takes effect only once the queue is empty, so tasks already posted still run
        // before the threads are joined.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run without the lock, so other workers can proceed and the task may post more work. A task
      // must not call wait_idle, since it is itself still counted as pending.
      task();
      {
        std::lock_guard lock(m_);
        if (--pending_ == 0) idle_cv_.notify_all();
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_, idle_cv_;
  std::deque<std::function<void()>> tasks_;
  // Counts queued and running tasks together; an empty queue alone does not mean idle.
  std::size_t pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace {

std::string error_json(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Binds, runs the body and answers; nothing thrown inside gets out.
void run_call(const CommandSpec& spec, CommandCall& call, Shell& shell, const CancelState& cancel) {
  bool ok = false;
  std::string text;
  try {
    auto bound = bind_keys(call.args, spec.keys, call.name);
    if (!bound) {
      text = error_json(bound.error());
    } else {
      CallContext ctx{shell, call.window};
      Answer answer = spec.body(Invocation{ctx, *bound, cancel});
      if (!answer) {
        text = error_json(answer.error());
      } else {
        try {
          // This dump is strict and throws on invalid UTF-8, so such a result becomes an error
          // instead of reaching the page altered. ok is set only after it succeeds.
          text = answer->dump();
          ok = true;
        } catch (const nlohmann::json::type_error&) {
          text = error_json("path contains invalid UTF-8 characters");
        }
      }
    }
  } catch (const std::exception& e) {
    text = error_json(e.what());
  } catch (...) {
    text = error_json("unknown error");
  }
  if (call.answer) call.answer(ok, std::move(text));
}

}  // namespace

Dispatcher::Dispatcher(Shell& shell, std::size_t workers)
    : shell_(shell), cancel_(std::make_shared<std::atomic<bool>>(false)) {
  // hardware_concurrency may return 0 when the count is unknown; the minimum of 4 covers that.
  if (workers == 0) workers = std::max<std::size_t>(4, std::thread::hardware_concurrency());
  pool_ = std::make_unique<WorkerPool>(workers);
}

// pool_ is declared last and so destroyed first, which drains and joins the workers while cancel_
// still exists.
Dispatcher::~Dispatcher() = default;

void Dispatcher::dispatch(CommandCall call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) {
    if (call.answer) call.answer(false, error_json("command " + call.name + " not found"));
    return;
  }
  if (spec->runs == Runs::Main) {
    run_call(*spec, call, shell_, cancel_);
    return;
  }
  // The lambda is mutable because run_call takes the call by non-const reference and moves the
  // text into its answer.
  pool_->post([spec, this, call = std::move(call)]() mutable { run_call(*spec, call, shell_, cancel_); });
}

void Dispatcher::wait_idle() { pool_->wait_idle(); }

}  // namespace velmorant
