#include "platform/desktop/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestro::desktop {

// Shared with every worker thread, so a thread left running after a bounded stop never outlives it.
struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable ready;  // work queued, or stopped
  std::condition_variable idle_or_gone;
  std::deque<Task> tasks;
  std::size_t alive = 0;
  std::size_t idle = 0;
  bool stopped = false;
  std::stop_source stop;
  std::size_t kept_idle = 2;
  std::chrono::milliseconds idle_exit{30000};
};

WorkerPool::WorkerPool(std::size_t kept_idle, std::chrono::milliseconds idle_exit) : state_(std::make_shared<State>()) {
  state_->kept_idle = kept_idle;
  state_->idle_exit = idle_exit;
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopped) return false;
  state_->tasks.push_back(std::move(task));
  if (state_->tasks.size() <= state_->idle) {
    lock.unlock();
    state_->ready.notify_one();
    return true;
  }
  // Every thread is busy: one more, so no task waits for another to finish.
  ++state_->alive;
  try {
    std::thread([state = state_] { work(state); }).detach();
  } catch (const std::system_error&) {
    --state_->alive;  // no thread to be had now: the task waits for a busy one
  }
  return true;
}

void WorkerPool::request_stop() {
  {
    std::scoped_lock lock(state_->mutex);
    state_->stopped = true;
  }
  state_->stop.request_stop();
  state_->ready.notify_all();
}

bool WorkerPool::stop(std::chrono::milliseconds grace) {
  std::deque<Task> dropped;
  {
    std::scoped_lock lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->tasks);
  }
  state_->stop.request_stop();
  state_->ready.notify_all();
  // Dropped tasks are destroyed here, outside the lock: a dropped call answers its page as it goes.
  dropped.clear();
  std::unique_lock lock(state_->mutex);
  return state_->idle_or_gone.wait_for(lock, grace, [&] { return state_->alive == 0; });
}

std::stop_token WorkerPool::stop_token() const { return state_->stop.get_token(); }

std::size_t WorkerPool::thread_count() const {
  std::scoped_lock lock(state_->mutex);
  return state_->alive;
}

void WorkerPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    ++state->idle;
    const bool woke =
        state->ready.wait_for(lock, state->idle_exit, [&] { return state->stopped || !state->tasks.empty(); });
    --state->idle;
    if (state->stopped) break;
    if (!woke) {
      if (state->alive > state->kept_idle) break;  // idle for long: the pool shrinks back
      continue;
    }
    Task task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    try {
      task(state->stop.get_token());
    } catch (...) {
      // A task's failure is its own; the worker goes on with the next one.
    }
    task = Task();  // its captures go before the lock is taken again
    lock.lock();
  }
  --state->alive;
  state->idle_or_gone.notify_all();
}

}  // namespace kestro::desktop
