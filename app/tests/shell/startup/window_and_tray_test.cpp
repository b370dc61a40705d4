#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/window_and_tray.hpp"
#include "app/tests/shell/support/shell_harness.hpp"

namespace kestro::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using E = desktop::TrayPointerEvent;
using namespace kestro::shell::testing;

struct StartedShell : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(shell.start());
    shell.app->clear_timeline();
  }
  desktop::headless::HeadlessApp& app() { return *shell.app; }
  ShellApp shell;
};

TEST_F(StartedShell, ConfigShowsTheWindowThenAsksForTheSettings) {
  app().minimize("main");
  app().choose_tray_item("config");
  EXPECT_THAT(app().timeline(),
              ElementsAre("dock shown", "show main", "unminimize main", "focus main", "emit main-window-opened {}",
                          R"(emit tray-menu-event {"action":"open-settings"})"));
  EXPECT_FALSE(app().fake_window("main")->minimized);
}

TEST_F(StartedShell, OnlyTheExactMenuIdsAct) {
  for (const char* id : {"Config", " config", "config ", "QUIT", "quit ", "", "configure"}) app().choose_tray_item(id);
  app().pump();
  EXPECT_THAT(app().timeline(), IsEmpty());
}

TEST_F(StartedShell, OnlyTheReleaseOfALeftClickShowsTheWindow) {
  const E ignored[] = {
      {E::Kind::Click, E::Button::Left, E::State::Down}, {E::Kind::Click, E::Button::Right, E::State::Up},
      {E::Kind::Click, E::Button::Middle, E::State::Up}, {E::Kind::DoubleClick, E::Button::Left, std::nullopt},
      {E::Kind::Enter, E::Button::Left, std::nullopt},   {E::Kind::Move, E::Button::Left, std::nullopt},
      {E::Kind::Leave, E::Button::Left, std::nullopt}};
  for (const auto& event : ignored) app().tray_event(event);
  EXPECT_THAT(app().timeline(), IsEmpty());
  app().tray_event({E::Kind::Click, E::Button::Left, E::State::Up});
  EXPECT_THAT(app().timeline(),
              ElementsAre("dock shown", "show main", "unminimize main", "focus main", "emit main-window-opened {}"));
}

TEST_F(StartedShell, VisibilityIsFalseOnlyForAnExistingHiddenWindow) {
  EXPECT_TRUE(is_main_window_visible(app()));
  ASSERT_TRUE(app().request_close("main"));
  EXPECT_FALSE(is_main_window_visible(app()));
}

TEST(WindowAndTray, WithoutTheWindowShowingTurnsTheDockOnAndSendsNothing) {
  kestro::testing::TempHome home;
  auto context = shell_test_context();
  context.windows.clear();
  auto app = desktop::headless::HeadlessApp::build(desktop::AppBuilder{}, std::move(context));
  ASSERT_TRUE(app->start_app());
  show_main_window(*app);
  EXPECT_THAT(app->timeline(), ElementsAre("dock shown"));
  EXPECT_TRUE(is_main_window_visible(*app));
}

}  // namespace
}  // namespace kestro::shell
