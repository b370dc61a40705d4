// Asynchronous work: the pool grows with the load, every task's stop token is requested at exit and
// the exit waits a bounded time; a notification posted from a worker reports back without a wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop/app.hpp"
#include "platform/desktop/headless/headless_app.hpp"
#include "platform/desktop/worker_pool.hpp"
#include "platform/http/http.hpp"
#include "platform/log/secrets.hpp"
#include "tests/support/fake_http_server.hpp"

namespace kestro::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until its stop is requested, as a slow command that honours its token does.
void wait_for_stop(const std::stop_token& stop) {
  std::mutex mutex;
  // The _any variant is needed because its wait has an overload that takes a stop token. The
  // predicate stays false, so a wake-up without a stop goes back to waiting.
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait(lock, stop, [] { return false; });
}

// Eight tasks wait on their tokens and a ninth sits in an HTTP transfer. None can end before the
// exit, so the latch reaches zero only if the pool runs nine threads at once.
TEST(Workers, NineSlowTasksRunAtOnceAndExitEndsThemWithinTwoSeconds) {
  kestro::testing::FakeHttpServer server;
  kestro::testing::Reply silent = kestro::testing::Reply::json(200, "{}");
  // Far longer than any wait below, so the transfer has to end through its token and not through
  // an answer.
  silent.delay = 60s;
  server.on("POST", "/slow", silent);

  auto app = headless::HeadlessApp::build(AppBuilder{}, Context{});
  ASSERT_TRUE(app->start_app());
  std::latch started(9);
  std::atomic<int> stopped{0};
  std::atomic<bool> transfer_cancelled{false};
  for (int i = 0; i < 8; ++i) {
    app->spawn([&](std::stop_token stop) {
      started.count_down();
      wait_for_stop(stop);
      ++stopped;
    });
  }
  app->spawn([&](std::stop_token stop) {
    auto client = http::Client::create({});
    http::Request request;
    request.method = "POST";
    request.url = server.url("/slow");
    request.body = "{}";
    // Counted down before the send, so the latch does not prove that the request left; the wait on
    // the server further down does.
    started.count_down();
    auto answer = (*client)->send(request, stop);
    transfer_cancelled = !answer && answer.error() == http::kCancelledError;
    ++stopped;
  });
  // Polling with a deadline makes a pool that queues tasks behind each other fail here, where a
  // plain wait() on the latch would hang.
  const auto deadline = Clock::now() + 5s;
  while (!started.try_wait() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(started.try_wait()) << "a task waited for another to finish";
  ASSERT_TRUE(server.wait_for_requests(1, 5s));

  const auto exit_began = Clock::now();
  // Destroying the app here, not at the end of the scope, lets the exit be timed and the counters
  // be read afterwards. The limit leaves half a second over the two seconds in the test's name.
  app.reset();
  EXPECT_LT(Clock::now() - exit_began, 2500ms);
  EXPECT_EQ(stopped.load(), 9);
  EXPECT_TRUE(transfer_cancelled);
}

TEST(Workers, StopWaitsOnlyTheGraceForATaskThatIgnoresItsToken) {
  WorkerPool pool(1, 50ms);
  std::latch release(1);
  std::latch running(1);
  std::atomic<bool> returned{false};
  ASSERT_TRUE(pool.post([&] {
    running.count_down();
    release.wait();
    returned = true;
  }));
  // The task must already hold the worker when stop is called, or the grace would not be spent on
  // a running task.
  running.wait();
  const auto began = Clock::now();
  // False reports that a task was still running when the 200ms grace ended.
  EXPECT_FALSE(pool.stop(200ms));
  EXPECT_LT(Clock::now() - began, 1s);
  EXPECT_FALSE(pool.post([] {})) << "a stopped pool takes no more work";
  // The task uses these locals by reference, so it is let go and its thread is awaited before they
  // leave scope.
  release.count_down();
  const auto deadline = Clock::now() + 5s;
  while (pool.thread_count() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(returned);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(Workers, IdleThreadsBeyondTheKeptOnesEnd) {
  WorkerPool pool(1, 50ms);
  // Every task blocks on release after counting down, so the latch opens only when four threads
  // run together.
  std::latch all(4);
  std::latch release(1);
  for (int i = 0; i < 4; ++i) {
    pool.post([&] {
      all.count_down();
      release.wait();
    });
  }
  all.wait();
  EXPECT_EQ(pool.thread_count(), 4u);
  release.count_down();
  const auto deadline = Clock::now() + 5s;
  while (pool.thread_count() > 1 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The loop also ends at zero, so the exact comparison checks that the kept thread stays.
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_TRUE(pool.stop());
}

// A backend whose window operations belong to the main thread (as GTK's do) and whose notifications
// fail; the test thread plays the main thread.
class MainThreadBackend final : public App {
 public:
  MainThreadBackend() : App(AppBuilder{}, Context{}) {}
  // Workers have to end while the overrides below still exist; once this destructor is over, a
  // virtual call from one would no longer reach them.
  ~MainThreadBackend() override { stop_workers(); }
  bool start_here() { return start(); }
  void pump() { run_posted_tasks(); }

 protected:
  // Nothing wakes or runs a loop here, so a posted task stays queued until pump() is called.
  void wake_main_impl() override {}
  void run_loop_impl() override {}
  void quit_loop_impl() override {}
  tl::expected<void, std::string> create_window_impl(const WindowSettings&) override { return {}; }
  void destroy_window_impl(const std::string&) override {}
  void show_impl(const std::string&) override {}
  void hide_impl(const std::string&) override {}
  void unminimize_impl(const std::string&) override {}
  void focus_impl(const std::string&) override {}
  void set_title_impl(const std::string&, const std::string&) override {}
  bool is_visible_impl(const std::string&) override { return true; }
  std::string title_impl(const std::string&) override { return {}; }
  void eval_impl(const std::string&, const std::string&) override {}
  tl::expected<void, std::string> set_tray_impl(const TraySpec&) override { return {}; }
  tl::expected<void, std::string> set_dock_visibility_impl(bool) override { return {}; }
  void notify_impl(const std::string&, const std::string&, NotifyDone done) override {
    done(tl::unexpected(std::string("no notification daemon")));
  }
  void restart_process_impl() override {}
};

TEST(Notify, AFailureOffTheMainThreadReachesItsCompletionWithoutTheCallerWaiting) {
  MainThreadBackend app;
  ASSERT_TRUE(app.start_here());
  std::mutex mutex;
  std::optional<tl::expected<void, std::string>> outcome;
  bool on_main = false;
  std::thread worker([&] {
    app.notify("标题", "正文", [&](tl::expected<void, std::string> result) {
      std::scoped_lock lock(mutex);
      outcome = std::move(result);
      on_main = app.is_main_thread();
    });
  });
  worker.join();  // returned with the notification still queued
  {
    // The lock is given back before pump(), because the completion takes the same non-recursive
    // mutex on this thread.
    std::scoped_lock lock(mutex);
    EXPECT_FALSE(outcome);
  }
  // Runs the queued notification here: notify_impl fails at once and its completion is called on
  // the test thread.
  app.pump();
  std::scoped_lock lock(mutex);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, tl::unexpected(std::string("no notification daemon")));
  EXPECT_TRUE(on_main);
}

}  // namespace
}  // namespace kestro::desktop

namespace kestro::desktop {
namespace {

TEST(Responder, ErrorTextsReachTheWindowWithoutKnownSecrets) {
  // Registered secrets outlive the Responder, so the test clears its own entry at the end.
  log::set_secret("test.window", "sk-window-key-1");
  std::string payload;
  Responder responder([&](bool ok, std::string text) {
    EXPECT_FALSE(ok);
    payload = std::move(text);
  });
  responder.reject("连接测试失败: HTTP 401 Bearer sk-window-key-1");
  EXPECT_EQ(payload, "连接测试失败: HTTP 401 Bearer [REDACTED]");
  log::clear_secrets("test.window");
}

}  // namespace
}  // namespace kestro::desktop
