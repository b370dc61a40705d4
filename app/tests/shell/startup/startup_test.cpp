/*
 * Runs the shell's real set-up and exit over the headless backend and checks what they leave
 * behind: log lines, the lock file, managed state, the tray, the window timeline and profile.json.
 * Tests that look at a started application make a ShellApp and call start(); those that need the
 * exit code go through run_headless_shell() or run_shell(), which also cover the clean-up after
 * the run loop. desktop_paths() is resolved anew at each call, so a ShellApp or a TempHome has to
 * exist before a test touches a path.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/app_update_scheduler.hpp"
#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/draft_revision_flow.hpp"
#include "app/shell/invitation_answer_flow.hpp"
#include "app/shell/profile_store.hpp"
#include "app/tests/shell/support/shell_harness.hpp"
#include "platform_client/session.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace kestro::shell::testing;

// Call it only while the test's temporary HOME is in place, since the path is worked out at the
// call.
std::string lock_line() { return "[app.profile] 已锁定 desktop profile: " + desktop_paths().lock_path.string(); }

TEST(ShellStartup, SetUpLogsInOrderHoldsTheLockAndRegistersEveryStateObject) {
  ShellApp shell;
  ASSERT_TRUE(shell.start());

  // The whole log is compared, so an additional line from the set-up fails this as surely as a
  // changed order. The lock line stands before the state managers, the deep link and the tray:
  // nothing of those is set up until the profile is held.
  EXPECT_THAT(app_log_messages(),
              ElementsAre("[app.lifecycle] 应用 setup 开始", lock_line(), "[app.lifecycle] 核心状态管理器初始化完成",
                          "[app.lifecycle] deep link 监听已注册", "[app.lifecycle] 托盘初始化完成"));
  // The lock file holds the decimal pid and nothing else, not even a line end.
  EXPECT_EQ(kestro::testing::read_bytes(desktop_paths().lock_path), std::to_string(::getpid()));

  auto& app = *shell.app;
  // The application must manage the very object the harness passed to assemble_app(), not a second
  // one; otherwise releasing through shell.lifecycle would miss the lock that the set-up took.
  EXPECT_EQ(app.state<AppLifecycleManager>(), shell.lifecycle);
  EXPECT_NE(app.state<ProfileStore>(), nullptr);
  EXPECT_NE(app.state<core::PlatformSession>(), nullptr);
  EXPECT_EQ(app.state<core::PlatformSession>()->client_id(), "kestro-assistant");
  EXPECT_NE(app.state<DesktopAgentEngineRuntime>(), nullptr);
  EXPECT_NE(app.state<InvitationAnswerFlow>(), nullptr);
  EXPECT_NE(app.state<DraftRevisionFlow>(), nullptr);
  // Fatal, unlike the checks above, because the next line dereferences the pointer.
  ASSERT_NE(app.state<AppUpdateSchedulerState>(), nullptr);
  EXPECT_TRUE(app.state<AppUpdateSchedulerState>()->started) << "the set-up starts the update scheduler last";

  auto menu = app.tray_menu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 3u);
  EXPECT_EQ((*menu)[0].id, "config");
  EXPECT_EQ((*menu)[0].text, "配置");
  EXPECT_TRUE((*menu)[1].separator);
  EXPECT_EQ((*menu)[2].id, "quit");
  EXPECT_EQ((*menu)[2].text, "退出");

  // No saved window state: shown, dock on, the page told, and the suppress flag off.
  EXPECT_THAT(app.timeline(), ElementsAre("create main 1200x800", "tray 32x32 config,-,quit", "dock shown", "show main",
                                          "unminimize main", "focus main", "emit main-window-opened {}"));
  EXPECT_EQ(shell.lifecycle->take_suppress_next_argless_open(), false);
}

// The lock is held by a forked child, so its pid differs from that of the process doing the
// set-up. Two pipes fix the order: the child reports on `ready` after its attempt, then blocks on
// `done` until the parent has finished checking. The fork comes after TempHome, so both processes
// resolve the same lock path.
TEST(ShellStartup, AnotherProcessHoldingTheProfileLockStopsTheSetUp) {
  kestro::testing::TempHome home;
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // `lock` stays in scope across the blocking read below, which keeps the profile held for as
    // long as the parent needs it. The child leaves through _exit(), so it runs neither the
    // destructors of the objects copied by fork() nor the rest of the test program.
    auto lock = core::ProfileLock::acquire_desktop();
    char byte = lock ? '1' : '0';
    (void)::write(ready[1], &byte, 1);
    (void)::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried the lock. Starting the set-up earlier would be a race over
  // which process gets it.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');

  auto lifecycle = std::make_shared<AppLifecycleManager>();
  auto plugin = build_log_plugin();
  ASSERT_TRUE(plugin);
  auto app = desktop::headless::HeadlessApp::build(assemble_app(std::move(*plugin), lifecycle), shell_test_context());
  EXPECT_FALSE(app->start_app());

  const auto messages = app_log_messages();
  // Exactly two lines: the set-up begins, fails on the lock and goes no further. The missing
  // store, the missing tray and the hidden window below follow from that early end.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "[app.lifecycle] 应用 setup 开始");
  EXPECT_THAT(messages[1], HasSubstr("[app.lifecycle] 获取 desktop profile 锁失败: profile 'desktop' 已在运行: pid=" +
                                     std::to_string(holder)));
  EXPECT_EQ(app->state<ProfileStore>(), nullptr);
  EXPECT_FALSE(app->tray_menu());
  EXPECT_FALSE(app->fake_window("main")->visible);

  (void)::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(ShellStartup, ALockFileLeftBehindIsTakenOverWithAWarning) {
  // A pid that certainly no longer runs: a child that has been reaped.
  const pid_t gone = ::fork();
  // The child ends at once and is reaped below; until then its pid would still exist as a zombie.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  struct Case {
    std::string content;
    std::string warning;
  };
  // Two kinds of leftover are tried: a well-formed pid without a process, and text that is no
  // number. Both are taken over, and only the warning differs.
  for (const auto& c :
       {Case{std::to_string(gone), "[app.profile] 检测到 stale profile 锁 PID 并已恢复: pid=" + std::to_string(gone)},
        Case{"not a pid", "[app.profile] 检测到损坏的 profile 锁 PID，已重建锁文件"}}) {
    ShellApp shell;
    // Constructing ShellApp only prepares the HOME; the lock is first taken in start(). The
    // leftover therefore has to be written between the two.
    kestro::testing::write_bytes(desktop_paths().lock_path, c.content);
    ASSERT_TRUE(shell.start());
    const auto messages = app_log_messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[1], lock_line());
    // The warning follows the lock line, so the takeover is reported once the lock is already
    // held.
    EXPECT_EQ(messages[2], c.warning);
  }
}

TEST(ShellStartup, QuitFromTheTrayReleasesTheLockAndExitsZero) {
  kestro::testing::TempHome home;
  const int code = run_headless_shell([](desktop::headless::HeadlessApp& app) { app.choose_tray_item("quit"); });
  EXPECT_EQ(code, 0);
  const auto messages = app_log_messages();
  ASSERT_GE(messages.size(), 6u);
  // Only the tail is compared, as the set-up's lines come first; the size check above keeps `end()
  // - 6` inside the vector. The lock is released at the Exit event, and the second attempt after
  // the run loop returns finds nothing held. That attempt has to be harmless, because both places
  // call the release on an ordinary quit.
  EXPECT_THAT(std::vector<std::string>(messages.end() - 6, messages.end()),
              ElementsAre("[app.lifecycle] 请求应用退出: code=0", "[app.lifecycle] 收到 ExitRequested 事件: code=0",
                          "[app.lifecycle] 收到 Exit 事件，开始执行统一退出清理",
                          "[app.lifecycle] 开始释放 profile 锁: reason=run-event-exit",
                          "[app.lifecycle] profile 锁释放完成: reason=run-event-exit",
                          "[app.lifecycle] 无需释放 profile 锁: reason=run-return-finalize"));
  EXPECT_FALSE(std::filesystem::exists(desktop_paths().lock_path));
  // The lock is free again: a new instance can take it.
  EXPECT_TRUE(core::ProfileLock::acquire_desktop());
}

TEST(ShellStartup, ASignalEndsTheRunWithoutACode) {
  kestro::testing::TempHome home;
  // No exit code comes with a signal, so the event is logged as "none", yet run_shell() still
  // returns 0. The lock goes through the same Exit clean-up as a quit from the tray.
  EXPECT_EQ(run_headless_shell([](desktop::headless::HeadlessApp& app) { app.signal_exit(); }), 0);
  const auto messages = app_log_messages();
  EXPECT_THAT(messages, ::testing::Contains("[app.lifecycle] 收到 ExitRequested 事件: code=none"));
  EXPECT_THAT(messages, ::testing::Contains("[app.lifecycle] profile 锁释放完成: reason=run-event-exit"));
  EXPECT_FALSE(std::filesystem::exists(desktop_paths().lock_path));
}

TEST(ShellStartup, WithoutAHomeDirectoryOnlyTheLoggingFailureIsWrittenAndTheStatusIsOne) {
  kestro::testing::TempHome home;
  // The XDG variables go as well as HOME, since each of them could supply a directory by itself.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  bool built = false;
  // The first argument is the factory that would build the application. `built` staying false
  // shows that run_shell() gives up before calling it, when the logging plug-in fails.
  const int code = run_shell(
      [&](desktop::AppBuilder) -> std::unique_ptr<desktop::App> {
        built = true;
        return nullptr;
      },
      err);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(built);
  std::rewind(err);
  std::string text;
  // `c` is an int so that EOF stays distinct from a byte 0xff; the text read here is UTF-8 with
  // bytes above 0x7f.
  for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
  std::fclose(err);
  EXPECT_EQ(text, "初始化日志插件失败: 无法解析当前用户 HOME 目录\n");
}

TEST(ShellStartup, AWindowClosedIsOnlyHidden) {
  ShellApp shell;
  ASSERT_TRUE(shell.start());
  // Drops the set-up's own steps, so that the comparison below holds just those of the close.
  shell.app->clear_timeline();
  EXPECT_TRUE(shell.app->request_close("main"));
  EXPECT_THAT(shell.app->timeline(), ElementsAre("hide main", "emit main-window-hidden {}", "dock hidden"));
  EXPECT_TRUE(shell.app->fake_window("main"));
}

// Each case writes the member into profile.json before the start and then looks at the window, the
// dock, the suppress flag and the file. `[false]` is the array form of the same record and hides
// the window like the object form. `{}` lacks the member and cannot be read, so the window is
// shown as if nothing had been saved.
TEST(ShellStartup, TheWindowStateSavedBeforeAnUpdateRestartActsOnOneStart) {
  struct Case {
    std::string saved;  // the member's JSON, empty for none
    bool shown;
  };
  for (const auto& c :
       {Case{R"({"main_window_visible": false})", false}, Case{R"({"main_window_visible": true})", true},
        Case{"[false]", false}, Case{"{}", true}, Case{"", true}}) {
    SCOPED_TRACE(c.saved);
    ShellApp shell;
    const auto profile = desktop_paths().data_dir / "profile.json";
    const std::string member = c.saved.empty() ? "" : R"(, "update_restart_window_state": )" + c.saved;
    // The member is appended with its own leading comma, so an empty `saved` still gives valid
    // JSON. For "{}" the file reads {"device_id": "desktop-x", "other": [1],
    // "update_restart_window_state": {}}.
    kestro::testing::write_bytes(profile, R"({"device_id": "desktop-x", "other": [1])" + member + "}");
    ASSERT_TRUE(shell.start());

    EXPECT_EQ(shell.app->fake_window("main")->visible, c.shown);
    auto timeline = shell.app->timeline();
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), c.shown ? "dock shown" : "dock hidden"), 1);
    // Only a hidden start sets the flag; after a shown one it must be off.
    EXPECT_EQ(shell.lifecycle->take_suppress_next_argless_open(), !c.shown);

    // Removing the record rewrites the file, and the keys that do not belong to it, even one like
    // "other", have to survive that.
    const auto file = nlohmann::json::parse(kestro::testing::read_bytes(profile));
    EXPECT_EQ(file["device_id"], "desktop-x");
    EXPECT_EQ(file["other"], nlohmann::json::array({1}));
    // A record that was read is gone; one that could not be read stays.
    EXPECT_EQ(file.contains("update_restart_window_state"), c.saved == "{}");
  }
}

TEST(ShellStartup, AFifoOrALinkAtAProfileFileHoldsNothingBeforeTheWindow) {
  struct Case {
    const char* name;
    // A function rather than a path, because the path depends on the HOME that each round's
    // ShellApp creates. The lambdas below capture nothing, so they convert to this pointer type.
    std::filesystem::path (*file)();
    bool link;    // else a FIFO
    bool starts;  // else the application is not built
  };
  const auto log_file = [] { return app_log_path(); };
  const auto profile_file = [] { return desktop_paths().data_dir / "profile.json"; };
  for (const auto& c : {Case{"log FIFO", log_file, false, false}, Case{"log link", log_file, true, false},
                        Case{"profile FIFO", profile_file, false, true}}) {
    SCOPED_TRACE(c.name);
    ShellApp shell;
    const auto file = c.file();
    const auto elsewhere = shell.home.path() / "elsewhere.log";
    kestro::testing::write_bytes(elsewhere, "kept");
    std::filesystem::create_directories(file.parent_path());
    if (c.link) {
      std::filesystem::create_symlink(elsewhere, file);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    EXPECT_EQ(shell.start(), c.starts);
    // When the plug-in cannot be built, build() returns before setting `app`, so the pointer may
    // be used only in the cases that start.
    if (c.starts) {
      EXPECT_TRUE(shell.app->fake_window("main")->visible);  // a record that cannot be read is none
    }
    EXPECT_EQ(kestro::testing::read_bytes(elsewhere), "kept");
  }
}

}  // namespace
}  // namespace kestro::shell
