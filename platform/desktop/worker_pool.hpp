#pragma once
// The framework's worker threads for asynchronous commands and spawned work. The pool grows on
// demand, so any number of slow calls may be in progress at once without holding up the next one;
// threads idle for a while beyond the few it keeps end. Every task gets the pool's stop token, which
// stopping requests; stopping waits a bounded time for running tasks.
#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>

#include "platform/desktop/task.hpp"

namespace kestro::desktop {

// How long an exit waits for running tasks to return after their stop was requested.
inline constexpr std::chrono::milliseconds kWorkerExitGrace{2000};

class WorkerPool {
 public:
  // `kept_idle`: threads kept waiting for work; more are started whenever every thread is busy.
  explicit WorkerPool(std::size_t kept_idle = 2,
                      std::chrono::milliseconds idle_exit = std::chrono::milliseconds(30000));
  ~WorkerPool();  // stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs the task on an idle thread or a new one. False once the pool has stopped; the task is then
  // dropped.
  bool post(Task task);
  // Requests the tasks' stop token without waiting; new tasks are refused from now on.
  void request_stop();
  // Requests stop, drops queued tasks and waits up to `grace` for running ones to return. A task
  // still running after that is left to finish on its own thread. True when every task returned.
  bool stop(std::chrono::milliseconds grace = kWorkerExitGrace);

  std::stop_token stop_token() const;
  // Threads alive now (busy or idle).
  std::size_t thread_count() const;

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace kestro::desktop
