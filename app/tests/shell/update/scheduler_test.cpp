#include "app/shell/app_update_scheduler.hpp"

#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tests/shell/support/shell_harness.hpp"

namespace kestro::shell {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using namespace kestro::shell::testing;

TEST(UpdateScheduler, TheLoopWaitsAFullPeriodBeforeEachCheck) {
  std::vector<std::string> steps;
  int waits = 0;
  run_update_check_loop(
      std::chrono::seconds(86'400),
      [&](std::chrono::seconds period) {
        steps.push_back("wait " + std::to_string(period.count()));
        return ++waits <= 3;  // a wait that returns at once, three times, then the end
      },
      [&] { steps.push_back("check"); });
  EXPECT_THAT(steps, ElementsAre("wait 86400", "check", "wait 86400", "check", "wait 86400", "check", "wait 86400"));
}

TEST(UpdateScheduler, StartsOnceAndSendsTheCheckRequestAfterADay) {
  ShellApp shell;
  ASSERT_TRUE(shell.build());
  // Registered before the set-up's own: the set-up's start then finds the scheduler started.
  shell.app->manage(std::make_shared<AppUpdateSchedulerState>());
  std::mutex mutex;
  std::vector<std::chrono::seconds> waits;
  std::promise<void> running;
  std::promise<void> ended;
  auto wait = [&, day_passes = running.get_future().share()](std::chrono::seconds period) {
    std::size_t count = 0;
    {
      std::scoped_lock lock(mutex);
      waits.push_back(period);
      count = waits.size();
    }
    if (count == 1) {
      day_passes.wait();  // the first day ends once the application runs
      return true;
    }
    ended.set_value();
    return false;  // then the application ends
  };
  start_app_update_scheduler(*shell.app, wait);
  start_app_update_scheduler(*shell.app, wait);
  ASSERT_TRUE(shell.app->start_app());
  running.set_value();
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::scoped_lock lock(mutex);
  EXPECT_THAT(waits, ElementsAre(std::chrono::seconds(86'400), std::chrono::seconds(86'400)));
  std::vector<std::string> sent;
  for (const auto& line : shell.app->timeline()) {
    if (line.starts_with("emit app-update-status")) sent.push_back(line);
  }
  EXPECT_THAT(sent, ElementsAre(R"(emit app-update-status {"phase":"checkRequested"})"));
  EXPECT_THAT(app_log_messages(), Contains("[app.updater] update check requested"));
}

TEST(UpdateScheduler, TheRealWaitEndsWhenTheApplicationShutsDown) {
  const auto started = std::chrono::steady_clock::now();
  {
    ShellApp shell;
    ASSERT_TRUE(shell.start());
    ASSERT_TRUE(shell.app->state<AppUpdateSchedulerState>()->started);
  }  // the application goes: its workers are joined, the day-long wait must not hold them
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kestro::shell
