/*
 * Checks how tray choices, tray clicks and close requests move the main window, and that the tray
 * icon can be seen on panels of different shades. The StartedShell tests act on a fully set-up
 * shell and compare the timeline, in which the headless application records dock, window and emit
 * steps in order. The other two need no set-up: one builds an application without windows, the
 * other reads only the icon's pixels.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/tray_icon.hpp"
#include "app/shell/window_and_tray.hpp"
#include "app/tests/shell/support/shell_harness.hpp"

namespace kestro::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using E = desktop::TrayPointerEvent;
using namespace kestro::shell::testing;

// Starts a shell per test and clears the timeline, so each test sees only the steps it causes
// itself. A failed start is fatal in SetUp(), so the test body does not run and app() never
// dereferences a null pointer.
struct StartedShell : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(shell.start());
    shell.app->clear_timeline();
  }
  desktop::headless::HeadlessApp& app() { return *shell.app; }
  ShellApp shell;
};

TEST_F(StartedShell, ConfigShowsTheWindowThenAsksForTheSettings) {
  // Minimized first, so that the check of the flag at the end proves a real change and not the
  // state after the start.
  app().minimize("main");
  app().choose_tray_item("config");
  EXPECT_THAT(app().timeline(),
              ElementsAre("dock shown", "show main", "unminimize main", "focus main", "emit main-window-opened {}",
                          R"(emit tray-menu-event {"action":"open-settings"})"));
  EXPECT_FALSE(app().fake_window("main")->minimized);
}

// Ids are compared whole and case-sensitively: another case, a space at either end, a longer word
// or an empty id does nothing.
TEST_F(StartedShell, OnlyTheExactMenuIdsAct) {
  for (const char* id : {"Config", " config", "config ", "QUIT", "quit ", "", "configure"}) app().choose_tray_item(id);
  app().pump();
  EXPECT_THAT(app().timeline(), IsEmpty());
}

TEST_F(StartedShell, OnlyTheReleaseOfALeftClickShowsTheWindow) {
  // A click counts only as Left together with Up. Acting on Down as well would show the window
  // twice per click. The kinds other than Click carry no state, hence nullopt.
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
  // With no window configured there is nothing to show, focus or notify, so the dock step stands
  // alone. The visibility query then answers true: a missing window counts as visible.
  context.windows.clear();
  auto app = desktop::headless::HeadlessApp::build(desktop::AppBuilder{}, std::move(context));
  ASSERT_TRUE(app->start_app());
  show_main_window(*app);
  EXPECT_THAT(app->timeline(), ElementsAre("dock shown"));
  EXPECT_TRUE(is_main_window_visible(*app));
}

TEST(TrayIcon, TheRobotStandsOutOnDarkAndLightPanels) {
  const auto pixels = tray_icon_rgba();
  ASSERT_EQ(pixels.size(), kTrayIconSize * kTrayIconSize * 4);
  std::size_t drawn = 0;
  // Starts at 3 and steps by 4, so it reads the alpha byte of each RGBA pixel and counts the fully
  // opaque ones.
  for (std::size_t i = 3; i < pixels.size(); i += 4) drawn += pixels[i] == 0xff ? 1 : 0;
  // A panel shows the pixels as they are: over each shade, enough of them must differ from it by at least
  // half the grey scale to draw the whole outline.
  for (const int panel : {0x1e, 0x40, 0x80, 0xc0, 0xf2}) {
    SCOPED_TRACE(panel);
    std::size_t standing_out = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      // Equal red, green and blue let the one channel used below stand for the whole pixel.
      ASSERT_TRUE(pixels[i] == pixels[i + 1] && pixels[i] == pixels[i + 2]) << "a grey icon";
      const int alpha = pixels[i + 3];
      // Blends the pixel over the panel by its alpha, in whole numbers. A value of 255 with alpha
      // 128 over panel 0x1e (30) gives (32640 + 3810) / 255 = 142, which differs by 112 and counts
      // against the limit of 96. A fully transparent pixel yields the panel's own shade and never
      // counts.
      const int shown = (pixels[i] * alpha + panel * (255 - alpha)) / 255;
      if (std::abs(shown - panel) >= 0x60) ++standing_out;
    }
    EXPECT_GE(standing_out, drawn / 2);
  }
}

}  // namespace
}  // namespace kestro::shell
