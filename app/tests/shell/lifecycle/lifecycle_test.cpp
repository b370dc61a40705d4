#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/app_lifecycle.hpp"
#include "platform/desktop/headless/headless_app.hpp"
#include "profile/profile_paths.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::shell {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> lifecycle_lines(const kestro::testing::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& record : capture.records_for("app.lifecycle")) out.push_back(record.message);
  return out;
}

core::ProfileLock other_profile_lock(const kestro::testing::TempHome& home) {
  auto paths = core::resolve_profile_paths_for_base(
      core::ProfileBaseDirs{home.path() / "d", home.path() / "c", home.path() / "l", home.path() / "k"}, "other");
  return std::move(*paths->acquire_lock());
}

TEST(AppLifecycleManager, ReleasesOnceAndThenOnlyNotesThatNothingIsHeld) {
  kestro::testing::TempHome home;
  kestro::testing::LogCapture capture;
  AppLifecycleManager manager;
  EXPECT_TRUE(manager.release_all("early"));
  auto lock = core::ProfileLock::acquire_desktop();
  ASSERT_TRUE(lock);
  const auto path = lock->lock_path();
  ASSERT_TRUE(manager.register_profile_lock(std::move(*lock)));
  EXPECT_TRUE(manager.release_all("run-event-exit"));
  EXPECT_TRUE(manager.release_all("run-return-finalize"));
  EXPECT_THAT(
      lifecycle_lines(capture),
      ElementsAre("无需释放 profile 锁: reason=early", "开始释放 profile 锁: reason=run-event-exit",
                  "profile 锁释放完成: reason=run-event-exit", "无需释放 profile 锁: reason=run-return-finalize"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AppLifecycleManager, ASecondLockIsRefusedAndReleased) {
  kestro::testing::TempHome home;
  AppLifecycleManager manager;
  ASSERT_TRUE(manager.register_profile_lock(std::move(*core::ProfileLock::acquire_desktop())));
  auto second = other_profile_lock(home);
  const auto second_path = second.lock_path();
  EXPECT_EQ(manager.register_profile_lock(std::move(second)).error(), "profile 锁已注册，不能重复注册");
  EXPECT_FALSE(std::filesystem::exists(second_path));
  EXPECT_TRUE(std::filesystem::exists(core::ProfilePaths::desktop()->lock_path));
  EXPECT_TRUE(manager.release_all("end"));
}

TEST(AppLifecycleManager, TheSuppressFlagIsTakenOnce) {
  AppLifecycleManager manager;
  EXPECT_EQ(manager.take_suppress_next_argless_open(), false);
  ASSERT_TRUE(manager.set_suppress_next_argless_open(true));
  EXPECT_EQ(manager.take_suppress_next_argless_open(), true);
  EXPECT_EQ(manager.take_suppress_next_argless_open(), false);
}

TEST(AppLifecycleManager, AfterAHolderFailedEveryOperationAnswersTheFixedTextAndTheLockStays) {
  kestro::testing::TempHome home;
  AppLifecycleManager manager;
  ASSERT_TRUE(manager.register_profile_lock(std::move(*core::ProfileLock::acquire_desktop())));
  EXPECT_THROW((void)manager.state().with([](AppLifecycleState&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  const std::string poisoned = "应用生命周期状态锁已损坏";
  EXPECT_EQ(manager.release_all("x").error(), poisoned);
  EXPECT_EQ(manager.set_suppress_next_argless_open(true).error(), poisoned);
  EXPECT_EQ(manager.take_suppress_next_argless_open().error(), poisoned);
  auto offered = other_profile_lock(home);
  const auto offered_path = offered.lock_path();
  EXPECT_EQ(manager.register_profile_lock(std::move(offered)).error(), poisoned);
  EXPECT_FALSE(std::filesystem::exists(offered_path));
  // The held lock stays until the process ends.
  EXPECT_TRUE(std::filesystem::exists(core::ProfilePaths::desktop()->lock_path));
}

TEST(AppLifecycleManager, ExitAndRestartRequestsReachTheRunLoop) {
  kestro::testing::LogCapture capture;
  AppLifecycleManager manager;
  struct Case {
    bool restart;
    int code;
  };
  for (const auto& c : {Case{false, 0}, Case{false, 3}, Case{true, desktop::kRestartExitCode}}) {
    auto app = desktop::headless::HeadlessApp::build(desktop::AppBuilder{}, desktop::Context{});
    ASSERT_TRUE(app->start_app());
    std::optional<int> requested;
    if (c.restart) {
      manager.request_restart(*app);
    } else {
      manager.request_exit(*app, c.code);
    }
    EXPECT_EQ(app->run([&](desktop::App&, const desktop::RunEvent& event) {
      if (event.kind == desktop::RunEvent::Kind::ExitRequested) requested = event.code;
    }),
              c.code);
    EXPECT_EQ(requested, c.code);
    EXPECT_EQ(app->restarted(), c.restart);
  }
  EXPECT_THAT(lifecycle_lines(capture), ElementsAre("请求应用退出: code=0", "请求应用退出: code=3", "请求应用重启"));
}

}  // namespace
}  // namespace kestro::shell
