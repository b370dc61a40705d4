#include "app/shell/desktop_engine_runtime.hpp"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/shell/engine_event_sink.hpp"
#include "platform/log/log.hpp"
#include "platform_client/session.hpp"
#include "profile/log_masking.hpp"
#include "profile/sign_in_file.hpp"

namespace kestro::shell {
namespace {

std::string generation_source(std::uint64_t generation) { return fmt::format("generation={}", generation); }

}  // namespace

struct DesktopAgentEngineRuntime::Shared {
  explicit Shared(EngineRunner run) : runner(std::move(run)) {}

  // Runs fn under the mutex; a holder that threw leaves the state poisoned for everyone after it.
  template <class F>
  auto locked(F&& fn) -> tl::expected<std::invoke_result_t<F, std::unique_lock<std::mutex>&>, std::string> {
    std::unique_lock lock(mutex);
    if (poisoned) return tl::unexpected(std::string(kEngineHostPoisonedText));
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, std::unique_lock<std::mutex>&>>) {
        fn(lock);
        return {};
      } else {
        return fn(lock);
      }
    } catch (...) {
      poisoned = true;
      throw;
    }
  }

  // Threads whose task has returned, taken out to be joined without the mutex.
  std::vector<std::thread> take_finished_threads() {
    std::vector<std::thread> done;
    for (auto at = finished.begin(); at != finished.end();) {
      auto found = threads.find(*at);
      if (found == threads.end()) {
        ++at;  // its thread object is stored right after the spawn
        continue;
      }
      done.push_back(std::move(found->second));
      threads.erase(found);
      at = finished.erase(at);
    }
    return done;
  }

  // Only the task of the current generation returns the host to idle and wakes the stops.
  void mark_stopped(std::uint64_t task_generation) {
    if (generation != task_generation) return;
    shutdown.reset();
    stop_notify.notify_all();
  }

  const EngineRunner runner;
  const std::shared_ptr<EngineWindow> window = std::make_shared<EngineWindow>();

  std::mutex mutex;
  bool poisoned = false;
  std::condition_variable stop_notify;
  std::optional<core::EngineShutdown> shutdown;  // present while an engine task runs
  std::uint64_t generation = 0;
  bool closed = false;  // the application is exiting
  std::map<std::uint64_t, std::thread> threads;
  std::vector<std::uint64_t> finished;
};

DesktopAgentEngineRuntime::DesktopAgentEngineRuntime(EngineRunner runner)
    : shared_(std::make_shared<Shared>(std::move(runner))) {}

DesktopAgentEngineRuntime::~DesktopAgentEngineRuntime() { (void)shut_down(kEngineExitGrace); }

tl::expected<void, std::string> DesktopAgentEngineRuntime::start(desktop::App& app,
                                                                 const StartAgentEngineRequest& request) {
  std::vector<std::thread> done;
  auto claimed = shared_->locked([&](auto&) -> std::optional<std::pair<std::uint64_t, core::EngineShutdown>> {
    done = shared_->take_finished_threads();
    if (shared_->shutdown || shared_->closed) return std::nullopt;
    if (shared_->generation != UINT64_MAX) ++shared_->generation;
    shared_->shutdown.emplace();
    return std::pair{shared_->generation, *shared_->shutdown};
  });
  for (auto& thread : done) thread.join();
  if (!claimed) return tl::unexpected(claimed.error());
  if (!*claimed) return {};
  // Plain names, not a structured binding: lambdas below capture them (clang 14 cannot capture bindings).
  const auto generation = (**claimed).first;
  const auto shutdown = (**claimed).second;

  // Until a task exists the handle is taken back here, or the host would wait for an engine never started.
  auto give_back = [&](std::string error) -> tl::expected<void, std::string> {
    (void)shared_->locked([&](auto&) { shared_->mark_stopped(generation); });
    return tl::unexpected(std::move(error));
  };
  auto paths = core::ProfilePaths::desktop();
  if (!paths) return give_back(paths.error());

  std::optional<std::string> user_id;
  if (auto stored = core::FileAuthStore(*paths).get_auth(); stored && *stored && !(*stored)->user_id.empty()) {
    user_id = (*stored)->user_id;
  }
  log::info(kEngineTarget, core::build_auth_log_message("engine.start", user_id, std::nullopt, std::nullopt,
                                                        generation_source(generation), std::nullopt));

  shared_->window->attach(app);
  try {
    std::thread thread([shared = shared_, paths = *paths, request, shutdown, generation] {
      run_engine_task(shared, paths, request, shutdown, generation);
    });
    (void)shared_->locked([&](auto&) {
      // An exit that began meanwhile has already taken the threads it waits for.
      if (shared_->closed) {
        thread.detach();
      } else {
        shared_->threads.emplace(generation, std::move(thread));
      }
    });
  } catch (const std::system_error& error) {
    return give_back(fmt::format("启动执行引擎线程失败: {}", error.what()));
  }
  return {};
}

void DesktopAgentEngineRuntime::run_engine_task(const std::shared_ptr<Shared>& shared, const core::ProfilePaths& paths,
                                                const StartAgentEngineRequest& request,
                                                const core::EngineShutdown& shutdown, std::uint64_t generation) {
  {
    tl::expected<void, std::string> ran;
    try {
      ran = shared->runner(paths, request, shutdown, build_engine_callbacks(shared->window),
                           [](core::EngineLogEntry entry) { log_engine_entry(entry); });
    } catch (const std::exception& error) {
      ran = tl::unexpected(std::string(error.what()));
    } catch (...) {
      ran = tl::unexpected(std::string("unknown exception"));
    }
    if (!ran) log::error(kEngineTarget, fmt::format("桌面执行引擎退出失败: {}", ran.error()));
  }  // the engine and its callbacks are released here
  try {
    (void)shared->locked([&](auto&) {
      shared->mark_stopped(generation);
      shared->finished.push_back(generation);
      shared->stop_notify.notify_all();  // an exit may be waiting for this thread's end
    });
  } catch (...) {
    // No memory to note the end: the thread stays unjoined until the exit detaches it.
  }
}

void DesktopAgentEngineRuntime::mark_stopped_after_task(std::uint64_t generation) {
  (void)shared_->locked([&](auto&) { shared_->mark_stopped(generation); });
}

tl::expected<void, std::string> DesktopAgentEngineRuntime::stop() {
  auto stopped = stop_running();
  if (!stopped) return tl::unexpected(stopped.error());
  return {};
}

tl::expected<void, std::string> DesktopAgentEngineRuntime::stop_until_idle() {
  for (;;) {
    auto stopped = stop_running();
    if (!stopped) return tl::unexpected(stopped.error());
    if (!*stopped) return {};
  }
}

tl::expected<bool, std::string> DesktopAgentEngineRuntime::stop_running() {
  auto signalled = shared_->locked([&](auto&) -> std::optional<std::uint64_t> {
    if (!shared_->shutdown) return std::nullopt;
    shared_->shutdown->stop();
    return shared_->generation;
  });
  if (!signalled) return tl::unexpected(signalled.error());
  if (!*signalled) return false;
  const std::uint64_t generation = **signalled;
  log::info(kEngineTarget, core::build_auth_log_message("engine.stop", std::nullopt, std::nullopt, std::nullopt,
                                                        generation_source(generation), std::nullopt));
  // The predicate is checked under the mutex before every sleep, so an end between the signal and
  // the wait is not missed. It asks for the signalled engine only: one that a start began after
  // that end is not this stop's to wait for.
  auto ended = shared_->locked([&](std::unique_lock<std::mutex>& lock) {
    shared_->stop_notify.wait(lock, [&] { return !shared_->shutdown || shared_->generation != generation; });
  });
  if (!ended) return tl::unexpected(ended.error());
  return true;
}

bool DesktopAgentEngineRuntime::shut_down(std::chrono::milliseconds grace) {
  // The window goes first: what the engine reports from now on is of no use to an exiting application.
  shared_->window->detach();
  std::vector<std::thread> done;
  std::vector<std::thread> left;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::unique_lock lock(shared_->mutex);
  shared_->closed = true;
  if (shared_->shutdown) shared_->shutdown->stop();
  shared_->stop_notify.wait_until(lock, deadline, [&] { return !shared_->shutdown; });
  const bool ended = !shared_->shutdown;
  // A task past mark_stopped_after_task is about to return: its join is short.
  shared_->stop_notify.wait_until(lock, deadline, [&] { return shared_->threads.size() <= shared_->finished.size(); });
  done = shared_->take_finished_threads();
  for (auto& [generation, thread] : shared_->threads) left.push_back(std::move(thread));
  shared_->threads.clear();
  lock.unlock();
  for (auto& thread : done) thread.join();
  for (auto& thread : left) thread.detach();
  return ended && left.empty();
}

core::AgentEngineConfig desktop_engine_config(const StartAgentEngineRequest& request) {
  core::AgentEngineConfig config;
  config.api_base_url = request.api_base_url;
  config.device_id_prefix = "desktop";
  config.tick_interval = std::chrono::seconds(2);
  return config;
}

tl::expected<void, std::string> run_agent_engine(const core::ProfilePaths& paths, core::AgentEngineConfig config,
                                                 const core::EngineShutdown& shutdown,
                                                 core::AgentEngineCallbacks callbacks, core::EngineLogSink log) {
  auto session = core::PlatformSession::new_desktop(core::FileAuthStore(paths));
  core::AgentEngine engine(paths, std::move(session), std::move(config), std::move(callbacks));
  return engine.run_until_stopped(shutdown, std::move(log));
}

tl::expected<void, std::string> run_desktop_engine(const core::ProfilePaths& paths,
                                                   const StartAgentEngineRequest& request,
                                                   const core::EngineShutdown& shutdown,
                                                   core::AgentEngineCallbacks callbacks, core::EngineLogSink log) {
  return run_agent_engine(paths, desktop_engine_config(request), shutdown, std::move(callbacks), std::move(log));
}

}  // namespace kestro::shell
