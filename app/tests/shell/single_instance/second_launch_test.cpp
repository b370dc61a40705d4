// Second launches reach the started shell through the real single-instance socket, as a second
// process would hand them over; links also come as the first launch's own arguments and as events
// of the deep-link plug-in.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/deep_links.hpp"
#include "app/shell/profile_store.hpp"
#include "app/shell/single_instance.hpp"
#include "app/tests/shell/support/shell_harness.hpp"
#include "platform/desktop/deep_link.hpp"

namespace kestro::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace kestro::shell::testing;

// Checks how a running shell treats links and launches: which events it emits, when it shows the
// window, what it logs and which callback it stores. A headless app records window calls and
// events in a timeline. Launches handed over the socket are handled asynchronously, so those tests
// poll for an expected line before they compare; the event handler called directly needs no
// waiting. Most tests clear the timeline after starting, so that start-up lines do not mix with
// the result.
constexpr const char* kProgram = "/opt/kestro/kestro-assistant";
constexpr const char* kCallback = "kestro-assistant://auth?code=c&state=s";

// The exact sequence left by showing the window; the tests compare it in order, so an added or
// moved step in the shell changes this list.
const std::vector<std::string> kShown = {"dock shown", "show main", "unminimize main", "focus main",
                                         "emit main-window-opened {}"};

// The link is dumped as JSON, so the line ends with it in double quotes, escaped where needed.
std::string received(const std::string& link) { return "emit deep-link-received " + nlohmann::json(link).dump(); }

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Polls up to 500 times at 10 ms, about five seconds, then tries once more. It returns as soon as
// the condition holds, and as the condition may run many times it must not change anything.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Hands the arguments (after the program path) to the running shell as a second process would.
void second_launch(std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  auto dir = desktop::instance_dir(kInstanceName);
  // A failed assertion leaves just this helper, not the calling test, which then fails again on
  // its own expectations.
  ASSERT_TRUE(dir) << dir.error();
  auto handed = desktop::hand_over(*dir / "instance.sock", desktop::Launch{std::move(args), "/tmp"});
  ASSERT_TRUE(handed) << handed.error();
}

// The timeline once it holds `size` lines, and a moment more for anything that should not follow.
std::vector<std::string> timeline_of(desktop::headless::HeadlessApp& app, std::size_t size) {
  EXPECT_TRUE(eventually([&] { return app.timeline().size() >= size; })) << ::testing::PrintToString(app.timeline());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return app.timeline();
}

// The closing bracket and space belong to the prefix, so a target whose name merely begins with
// the same text does not match. "[app.deep_link] x" becomes "x".
std::vector<std::string> messages_of(std::string_view target) {
  std::vector<std::string> out;
  const std::string prefix = fmt::format("[{}] ", target);
  for (auto& line : app_log_messages()) {
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

bool last_lifecycle_line_is(std::string_view text) {
  const auto lines = messages_of(kLifecycleTarget);
  // The emptiness check must come first, because back() on an empty vector is undefined.
  return !lines.empty() && lines.back() == text;
}

std::optional<std::string> stored_callback() { return ProfileStore().get_pending_auth_callback_url().value(); }

// Builds and starts the app with chosen launch arguments, placing the program path in front as a
// real command line has it. The lifecycle object is shared with the shell so that a test can
// inspect it afterwards.
bool start_with_launch(ShellApp& shell, std::vector<std::string> args) {
  auto plugin = build_log_plugin();
  if (!plugin) return false;
  args.insert(args.begin(), kProgram);
  shell.app = desktop::headless::HeadlessApp::build(
      assemble_app(std::move(*plugin), shell.lifecycle, desktop::Launch{std::move(args), "/"}), shell_test_context());
  return shell.app->start_app();
}

// Stores a window state of not visible, as left by a hidden update restart. It must be saved
// before the app starts, because the set-up turns it into the flag that suppresses one launch
// without links.
void save_hidden_window_state() {
  ASSERT_TRUE(ProfileStore().save_update_restart_window_state(UpdateRestartWindowState{false}));
}

TEST(SecondLaunch, LinksAndOtherArgumentsFollowTheirRules) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> timeline;
    std::vector<std::string> logged;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"a sign-in callback",
       {kCallback},
       joined({{received(kCallback)}, kShown}),
       {"收到 deep link: kestro-assistant://auth"},
       kCallback},
      {"the scheme in capitals is no link", {"KESTRO-ASSISTANT://auth?code=c"}, kShown, {}, std::nullopt},
      {"no arguments", {}, kShown, {}, std::nullopt},
      {"other arguments", {"--verbose", "/home/u/file.txt"}, kShown, {}, std::nullopt},
      {"the bare prefix",
       {"kestro-assistant://"},
       {received("kestro-assistant://")},
       {"收到 deep link: kestro-assistant://"},
       std::nullopt},
      {"a link without a query is logged whole",
       {"kestro-assistant://open/models"},
       {received("kestro-assistant://open/models")},
       {"收到 deep link: kestro-assistant://open/models"},
       std::nullopt},
      {"any continuation of auth is a callback",
       {"kestro-assistant://authorize?x=1"},
       joined({{received("kestro-assistant://authorize?x=1")}, kShown}),
       {"收到 deep link: kestro-assistant://authorize"},
       "kestro-assistant://authorize?x=1"},
      {"two callbacks: in order, the second stays stored",
       {"kestro-assistant://auth?code=1", "--x", "kestro-assistant://auth?code=2"},
       joined({{received("kestro-assistant://auth?code=1")},
               kShown,
               {received("kestro-assistant://auth?code=2")},
               kShown}),
       {"收到 deep link: kestro-assistant://auth", "收到 deep link: kestro-assistant://auth"},
       "kestro-assistant://auth?code=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new shell: the expected log lines and stored callback are exact, and
    // leftovers from the previous case would break them.
    ShellApp shell;
    ASSERT_TRUE(shell.start());
    shell.app->clear_timeline();
    second_launch(c.args);
    // Waits for the number of expected lines, then compares them all, so an extra line fails as
    // well as a missing one.
    EXPECT_THAT(timeline_of(*shell.app, c.timeline.size()), ElementsAreArray(c.timeline));
    EXPECT_THAT(messages_of(kDeepLinkTarget), ElementsAreArray(c.logged));
    EXPECT_EQ(stored_callback(), c.stored);
    // The code and state never reach the log.
    for (const auto& line : app_log_messages()) EXPECT_THAT(line, ::testing::Not(HasSubstr("code=")));
  }
}

TEST(SecondLaunch, AfterAHiddenUpdateRestartOneLaunchWithoutLinksIsIgnored) {
  ShellApp shell;
  save_hidden_window_state();
  ASSERT_TRUE(shell.start());
  shell.app->clear_timeline();

  // A link neither reads nor clears the flag.
  second_launch({"kestro-assistant://"});
  EXPECT_THAT(timeline_of(*shell.app, 1), ElementsAre(received("kestro-assistant://")));
  shell.app->clear_timeline();

  second_launch({});
  // An ignored launch leaves nothing in the timeline to wait for, so the log line is the sign that
  // it has been handled; only then does an empty timeline mean anything.
  ASSERT_TRUE(eventually([] { return last_lifecycle_line_is("忽略升级后台恢复后的无参数第二实例开窗请求"); }));
  EXPECT_THAT(shell.app->timeline(), IsEmpty());
  EXPECT_FALSE(shell.app->fake_window("main")->visible);

  // The flag was used up by the launch before, so an identical one now opens the window.
  second_launch({});
  EXPECT_THAT(timeline_of(*shell.app, kShown.size()), ElementsAreArray(kShown));
}

TEST(SecondLaunch, ACallbackThatCannotBeStoredIsLoggedAndStillShowsTheWindow) {
  ShellApp shell;
  ASSERT_TRUE(shell.start());
  shell.app->clear_timeline();
  // Breaks the profile after the start, so that the set-up still succeeds and storing the callback
  // is what fails.
  kestro::testing::write_bytes(desktop_paths().data_dir / "profile.json", "{ not json", 0600);
  second_launch({kCallback});
  // One announcement and the five window lines, six in all: the failed save must not stop either.
  EXPECT_THAT(timeline_of(*shell.app, 1 + kShown.size()), ElementsAreArray(joined({{received(kCallback)}, kShown})));
  const auto logged = messages_of(kDeepLinkTarget);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "收到 deep link: kestro-assistant://auth");
  EXPECT_THAT(logged[1], HasSubstr("保存授权回调 URL 失败: "));
}

TEST(SecondLaunch, LaunchesDuringStartUpWaitForTheSetUp) {
  ShellApp shell;
  save_hidden_window_state();
  ASSERT_TRUE(shell.build());  // the instance is claimed; the set-up has not run
  // Both launches arrive before the set-up has run and have to be queued in order.
  second_launch({kCallback});
  second_launch({});
  ASSERT_TRUE(shell.app->start_app());

  // Handled after the set-up: the flag it stored turns the launch without links away.
  ASSERT_TRUE(eventually([] { return last_lifecycle_line_is("忽略升级后台恢复后的无参数第二实例开窗请求"); }));
  const auto lines = app_log_messages();
  // The tray line needs no check of its own: if it were missing, this would be end(), which is not
  // before the link, and the comparison below would fail.
  const auto tray = std::find(lines.begin(), lines.end(), "[app.lifecycle] 托盘初始化完成");
  const auto link = std::find(lines.begin(), lines.end(), "[app.deep_link] 收到 deep link: kestro-assistant://auth");
  ASSERT_NE(link, lines.end());
  EXPECT_LT(tray, link);
  EXPECT_EQ(stored_callback(), kCallback);
}

TEST(SecondLaunch, TheFirstLaunchsOwnLinkIsDeliveredAfterTheSetUp) {
  ShellApp shell;
  save_hidden_window_state();
  // The option and the web address surround the callback to show that neither is delivered as a
  // link; exactly one is logged.
  ASSERT_TRUE(start_with_launch(shell, {"--x", kCallback, "https://example.com/"}));
  ASSERT_TRUE(eventually([] { return stored_callback() == std::optional<std::string>(kCallback); }));
  EXPECT_TRUE(eventually([] { return messages_of(kDeepLinkTarget).size() == 1; }));
  EXPECT_THAT(messages_of(kDeepLinkTarget), ElementsAre("收到 deep link: kestro-assistant://auth"));
  EXPECT_THAT(messages_of(kLifecycleTarget),
              ElementsAre("应用 setup 开始", "核心状态管理器初始化完成", "deep link 监听已注册", "托盘初始化完成"));
  // The timeline still holds the start-up lines here, so the test looks for the announcement among
  // them instead of comparing the whole list.
  EXPECT_THAT(shell.app->timeline(), ::testing::Contains(received(kCallback)));
  // Its own arguments are no second launch: the flag waits for one.
  EXPECT_EQ(shell.lifecycle->take_suppress_next_argless_open(), true);
}

TEST(DeepLinkEvent, APayloadIsHandledWholeOrNotAtAll) {
  struct Case {
    const char* what;
    std::string payload;
    std::vector<std::string> timeline;
  };
  // The payload must be a JSON array of valid URLs, and it is checked completely before anything
  // is acted on. In the second case the valid callback is therefore neither announced, logged nor
  // stored, because its neighbour is invalid.
  const std::vector<Case> cases = {
      {"links in order", R"(["kestro-assistant://auth?code=c&state=s","kestro-assistant://other"])",
       joined({{received(kCallback)}, kShown, {received("kestro-assistant://other")}})},
      {"one valid, one invalid", R"(["kestro-assistant://auth?code=c","not a url"])", {}},
      {"not an array", R"("kestro-assistant://auth?code=c")", {}},
      {"not text", R"([1])", {}},
      {"not JSON", "kestro-assistant://auth", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellApp shell;
    ASSERT_TRUE(shell.start());
    shell.app->clear_timeline();
    ProfileStore store;
    // The handler runs on this thread, so its effects can be compared at once.
    handle_deep_link_event(*shell.app, store, c.payload);
    EXPECT_THAT(shell.app->timeline(), ElementsAreArray(c.timeline));
    if (c.timeline.empty()) {
      EXPECT_THAT(messages_of(kDeepLinkTarget), IsEmpty());
      EXPECT_EQ(stored_callback(), std::nullopt);
    }
  }
}

TEST(DeepLinkEvent, ThePlugInAnnouncesOnlyLinksOfOurSchemeToTheSetUpsListener) {
  ShellApp shell;
  ASSERT_TRUE(shell.start());
  shell.app->clear_timeline();
  auto links = shell.app->state<desktop::DeepLinks>();
  ASSERT_TRUE(links);
  // One of three gets through. The last has a longer scheme that merely begins with ours, so the
  // comparison has to cover the whole scheme.
  links->announce(*shell.app, {"https://example.com/?code=1", "kestro-assistant://open", "kestro-assistantx://a"});
  EXPECT_THAT(timeline_of(*shell.app, 1), ElementsAre(received("kestro-assistant://open")));
}

}  // namespace
}  // namespace kestro::shell
