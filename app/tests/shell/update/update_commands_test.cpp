/*
 * Tests the commands around an in-app update: preparing the install, restarting, telling whether
 * updates are supported and fetching the minimum version policy. Most tests start an UpdateShell
 * and call the command bodies directly with the state the application manages; one goes through
 * the command table as the page does. They judge by what remains: the saved window state in
 * profile.json, the emitted flow events, the lock file and the log. Preparing has a fixed order,
 * which the tests pin down: save the window state, stop the engine, mark the flows as stopped,
 * release the profile lock.
 */
#include "app/shell/commands/update_commands.hpp"

#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/app_lifecycle.hpp"
#include "app/shell/desktop_engine_runtime.hpp"
#include "app/shell/engine_event_sink.hpp"
#include "app/tests/shell/support/fake_engine.hpp"
#include "app/tests/shell/support/shell_harness.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/log_capture.hpp"

namespace kestro::shell {
namespace {

using kestro::testing::FakeHttpServer;
using kestro::testing::Reply;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace kestro::shell::testing;

nlohmann::json profile_json() {
  const auto text = kestro::testing::read_bytes(desktop_paths().data_dir / "profile.json");
  // Empty text becomes an empty object, because parse() would throw on it and callers want to ask
  // contains() straight away.
  return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// A shell that is already started once constructed. The checks in the constructor are non-fatal,
// as GoogleTest's fatal ones cannot be used there.
struct UpdateShell : ShellApp {
  // With `runtime`, the set-up registers that engine host instead of its own.
  explicit UpdateShell(std::shared_ptr<DesktopAgentEngineRuntime> runtime = nullptr) {
    EXPECT_TRUE(build());
    // Has to lie between build(), which creates `app`, and start_app(), whose set-up registers the
    // engine host.
    if (runtime) app->manage(std::move(runtime));
    EXPECT_TRUE(app->start_app());
  }
  desktop::App* handle() { return app.get(); }

  // Looks up the managed state at each call and passes it to the body, so the dispatcher and its
  // argument parsing stay out of these tests.
  tl::expected<void, std::string> prepare(std::optional<bool> update_install) {
    return commands::prepare_update_install(handle(), app->state<ProfileStore>(), app->state<InvitationAnswerFlow>(),
                                            app->state<DraftRevisionFlow>(), app->state<DesktopAgentEngineRuntime>(),
                                            lifecycle, update_install);
  }
  tl::expected<void, std::string> restart(std::optional<bool> update_install) {
    return commands::restart_app(handle(), app->state<ProfileStore>(), lifecycle, update_install);
  }
  // Acts on the window itself. A hidden window gives a saved value of false, which cannot be
  // mistaken for the true that a missing window gives.
  void hide_window() { (void)app->window("main")->hide(); }
};

TEST(PrepareUpdateInstall, SavesTheVisibilityOnlyWhenAskedThenStopsTheFlowsAndGivesUpTheLock) {
  // Absent and false must behave alike: the visibility is saved only for an explicit true. The
  // flows are stopped and the lock given up in all three cases.
  for (std::optional<bool> update_install :
       {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    SCOPED_TRACE(update_install ? (*update_install ? "true" : "false") : "absent");
    UpdateShell shell;
    shell.hide_window();
    // Leaves only the events of prepare() to be counted below.
    shell.app->clear_timeline();
    ASSERT_TRUE(shell.prepare(update_install));

    const auto saved = profile_json();
    if (update_install.value_or(false)) {
      EXPECT_EQ(saved["update_restart_window_state"], (nlohmann::json{{"main_window_visible", false}}));
    } else {
      EXPECT_FALSE(saved.contains("update_restart_window_state"));
    }
    const auto events = lines_starting(shell.app->timeline(), "emit ");
    // One event per flow, the invitation answers before the draft revisions.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(events[0], HasSubstr("emit invitation-answer-flow-updated"));
    EXPECT_THAT(events[0], HasSubstr(R"("phase":"stopped")"));
    EXPECT_THAT(events[1], HasSubstr("emit draft-revision-flow-updated"));
    EXPECT_FALSE(std::filesystem::exists(desktop_paths().lock_path));
    EXPECT_THAT(app_log_messages(), Contains("[app.lifecycle] profile 锁释放完成: reason=update-install"));

    // Again after a success: nothing left to release, still a success.
    ASSERT_TRUE(shell.prepare(update_install));
    // The second call finds no lock and says so in the log instead of failing, so a page may
    // repeat the command.
    EXPECT_THAT(app_log_messages(), Contains("[app.lifecycle] 无需释放 profile 锁: reason=update-install"));
  }
}

// Runs `on_release` on the logging thread when the profile lock's release for an install begins.
class ReleaseWatch final : public log::Sink {
 public:
  explicit ReleaseWatch(std::function<void()> on_release) : on_release_(std::move(on_release)) {}
  void write(const log::Record& record) override {
    // The whole message is compared, including the reason. The release that ShellApp's destructor
    // makes with "test-end" therefore does not run the callback.
    if (record.message == "开始释放 profile 锁: reason=update-install") on_release_();
  }

 private:
  std::function<void()> on_release_;
};

// Shows the order by taking a snapshot at two points: when the engine's last round ends and when
// the lock's release begins. The engine holds its round open, so prepare() has to be seen waiting
// for it. Giving up the lock sooner would let another instance take the profile while the engine
// still works on it.
TEST(PrepareUpdateInstall, WaitsForTheEnginesRoundThenMarksTheFlowsThenGivesUpTheLock) {
  auto engine = std::make_shared<FakeEngine>();
  // Set before the start, because the engine's run reads it on its own thread.
  engine->hold_round = true;
  auto runtime = std::make_shared<DesktopAgentEngineRuntime>(fake_engine_runner(engine));
  UpdateShell shell(runtime);
  kestro::testing::LogCapture logs;
  // The fake engine only records this address and never connects to it.
  ASSERT_TRUE(runtime->start(*shell.app, {"http://127.0.0.1:9"}));
  // Without this wait the stop could come before the run has begun, and there would be no round to
  // wait for.
  ASSERT_TRUE(engine->wait_running(1));
  shell.app->clear_timeline();

  // What had happened at the engine's end and when the lock's release began.
  struct Moment {
    bool answered;
    std::size_t flow_events;
    bool locked;
  };
  // Atomic because the thread running prepare() writes it while a snapshot may read it from the
  // engine's thread.
  std::atomic<bool> answered{false};
  auto moment = [&] {
    return Moment{answered.load(), lines_starting(shell.app->timeline(), "emit ").size(),
                  std::filesystem::exists(desktop_paths().lock_path)};
  };
  // Optional, so that a callback that never ran can be told from one that saw zero events; both
  // must be set before they are read below.
  std::optional<Moment> at_engine_end;
  std::optional<Moment> at_release;
  // Has to be in place before release_round(), since the run calls it right after its last round.
  engine->at_end = [&] { at_engine_end = moment(); };
  auto watch = std::make_shared<ReleaseWatch>([&] { at_release = moment(); });
  log::add_sink(watch);

  // On a thread of its own, because prepare() blocks until the round ends and it is this thread
  // that releases the round.
  auto prepared = std::async(std::launch::async, [&] {
    auto result = shell.prepare(true);
    answered = true;
    return result;
  });
  // The engine has been asked to stop and is in its last round.
  auto stop_logged = [&] {
    auto records = logs.records_for(kEngineTarget);
    return std::any_of(records.begin(), records.end(),
                       [](const log::Record& record) { return record.message.starts_with("engine.stop"); });
  };
  // Polls for at most 2000 times 5 ms, about 10 s. Releasing the round before the stop is logged
  // would prove nothing about the waiting.
  for (int i = 0; i < 2000 && !stop_logged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(stop_logged());
  engine->release_round();
  // Joins the work: both snapshots are complete once the result is there.
  const auto result = prepared.get();
  // The sink's callback refers to locals of this test, so it must not stay registered after them.
  log::remove_sink(watch);

  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(at_engine_end && at_release);
  // At the engine's end nothing else has happened: no answer, no flow event, lock still held. When
  // the release begins both flows have reported and the lock file is still there; only afterwards
  // is it gone.
  EXPECT_FALSE(at_engine_end->answered);
  EXPECT_EQ(at_engine_end->flow_events, 0u);
  EXPECT_TRUE(at_engine_end->locked);
  EXPECT_EQ(at_release->flow_events, 2u);
  EXPECT_TRUE(at_release->locked);
  EXPECT_FALSE(std::filesystem::exists(desktop_paths().lock_path));
}

TEST(PrepareUpdateInstall, AFailedSaveKeepsTheLockAndTheFlows) {
  UpdateShell shell;
  // profile.json as a directory: the save fails.
  std::filesystem::remove(desktop_paths().data_dir / "profile.json");
  // The path has to be free first, hence the removal above: create_directories() cannot turn an
  // existing file into a directory.
  std::filesystem::create_directories(desktop_paths().data_dir / "profile.json");
  shell.app->clear_timeline();
  // The save comes first, and its failure ends the command before the flows are stopped or the
  // lock is released. The application can then go on working as before.
  EXPECT_FALSE(shell.prepare(true));
  EXPECT_TRUE(lines_starting(shell.app->timeline(), "emit ").empty());
  EXPECT_TRUE(std::filesystem::exists(desktop_paths().lock_path));
}

TEST(PrepareUpdateInstall, AFailedInstallTakesTheLockBackAndLeavesNoHiddenStart) {
  UpdateShell shell;
  shell.hide_window();
  ASSERT_TRUE(shell.prepare(true));
  ASSERT_FALSE(std::filesystem::exists(desktop_paths().lock_path));
  ASSERT_TRUE(profile_json().contains("update_restart_window_state"));
  // Ensures the profile has a device id, so there is another key whose survival can be checked
  // after the window state is removed.
  const auto device_id = shell.app->state<ProfileStore>()->get_or_create_device_id();
  ASSERT_TRUE(device_id);
  // Undoes what prepare() did to the profile: the lock is held again under this process's pid and
  // the saved window state is dropped. If it stayed, the next ordinary start would come up hidden.
  retake_profile_lock_after_failed_install(*shell.app);
  EXPECT_EQ(kestro::testing::read_bytes(desktop_paths().lock_path), std::to_string(::getpid()));
  // The next ordinary start shows the window; the profile's other keys stay.
  EXPECT_FALSE(profile_json().contains("update_restart_window_state"));
  EXPECT_EQ(profile_json()["device_id"], *device_id);
  // Held already: nothing changes, nothing is logged as failed.
  retake_profile_lock_after_failed_install(*shell.app);
  // Covers the second call too: with the lock already held, it must not try to take it again and
  // report a failure.
  EXPECT_THAT(app_log_messages(), Not(Contains(HasSubstr("重新获取 desktop profile 锁失败"))));
  EXPECT_THAT(app_log_messages(), Contains(HasSubstr("[app.updater] 更新安装失败，已重新锁定 desktop profile: ")));
  // The retaken lock is the one the exit releases.
  ASSERT_TRUE(shell.lifecycle->release_all("run-event-exit"));
  // Shows that the retaken lock was handed to the lifecycle manager; a lock kept elsewhere would
  // survive release_all().
  EXPECT_FALSE(std::filesystem::exists(desktop_paths().lock_path));
}

TEST(RestartApp, ReleasesTheLockAndAsksForARestart) {
  for (std::optional<bool> update_install : {std::optional<bool>(true), std::optional<bool>()}) {
    // A new shell for each case, since a restart gives up the lock and asks the application to
    // end.
    UpdateShell shell;
    shell.hide_window();
    ASSERT_TRUE(shell.restart(update_install));
    EXPECT_EQ(profile_json().contains("update_restart_window_state"), update_install.value_or(false));
    // Tests presence, not the value; of the two cases only the one holding true gets here.
    if (update_install) {
      EXPECT_EQ(profile_json()["update_restart_window_state"]["main_window_visible"], false);
    }
    EXPECT_FALSE(std::filesystem::exists(desktop_paths().lock_path));
    EXPECT_THAT(app_log_messages(), Contains("[app.lifecycle] profile 锁释放完成: reason=update-restart"));
    // The restart was requested before the loop starts, so run() returns at once with the code
    // reserved for restarts.
    EXPECT_EQ(shell.app->run(), desktop::kRestartExitCode);
    EXPECT_TRUE(shell.app->restarted());
  }
}

TEST(RestartApp, AMissingWindowCountsAsVisible) {
  kestro::testing::TempHome home;
  // The default context configures no window and the empty builder does no set-up, so no profile
  // lock was ever taken. The restart still succeeds with nothing to release, and true is saved for
  // the window that does not exist.
  auto app = desktop::headless::HeadlessApp::build(desktop::AppBuilder{}, desktop::Context{});
  ASSERT_TRUE(app->start_app());
  ASSERT_TRUE(commands::restart_app(app.get(), std::make_shared<ProfileStore>(),
                                    std::make_shared<AppLifecycleManager>(), true));
  EXPECT_EQ(profile_json()["update_restart_window_state"]["main_window_visible"], true);
}

TEST(UpdateCommands, ThePageReachesTheBodiesThroughTheCommandTable) {
  UpdateShell shell;
  // Waits for a bounded time and reports a timeout as a non-fatal failure, because a lambda that
  // returns a value cannot use the fatal checks.
  auto call = [&](std::string name, nlohmann::json args) {
    auto answer = shell.app->invoke(std::move(name), std::move(args));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
  };
  EXPECT_EQ(call("is_in_app_update_supported", nlohmann::json::object()).payload, "true");
  // The page's argument is spelled updateInstall, while the body's parameter is update_install; a
  // direct call would not notice a mismatch.
  auto prepared = call("prepare_update_install", {{"updateInstall", true}});
  ASSERT_TRUE(prepared.ok) << prepared.payload;
  EXPECT_EQ(prepared.payload, "null");
  EXPECT_FALSE(std::filesystem::exists(desktop_paths().lock_path));
  FakeHttpServer server;
  server.on("GET", "/minimum.json", Reply::json(200, R"({"version":"1.0.0"})"));
  // A member the server left out still reaches the page, as an explicit null.
  EXPECT_EQ(call("get_minimum_version_policy", {{"url", server.url("/minimum.json")}}).payload,
            R"({"version":"1.0.0","download_page":null})");
  // Comes last, since it asks the application to end. It is called without arguments, so
  // updateInstall may be left out, and it succeeds although the lock was already released above.
  auto restarted = call("restart_app", nlohmann::json::object());
  EXPECT_EQ(restarted.payload, "null");
}

TEST(InAppUpdateSupport, TheTestProgramsDirectoryIsWritable) {
  auto supported = commands::is_in_app_update_supported(nullptr);
  ASSERT_TRUE(supported) << supported.error();
  EXPECT_TRUE(*supported);
}

// Any 404 means that no policy is published, even though its body here is not JSON. Other error
// statuses fail. A 200 must carry an object or an array of exactly two members in order; a number
// as version, a repeated member or an array of one is refused, while unknown members are ignored.
TEST(MinimumVersionPolicy, AnswersByStatusAndBody) {
  FakeHttpServer server;
  struct Case {
    const char* name;
    Reply reply;
    std::string answer;  // the reply's JSON, or a part of the error
    bool ok;
  };
  Reply cut = Reply::text(503, std::string(100, 'x'));
  // The body breaks off after 10 of its 100 bytes, so reading it fails.
  cut.cut_after = 10;
  const Case cases[] = {
      {"no policy published", Reply::json(404, "not here"), R"({"version":null,"download_page":null})", true},
      {"empty object", Reply::json(200, "{}"), R"({"version":null,"download_page":null})", true},
      {"nulls and extra members", Reply::json(200, R"({"version":null,"download_page":null,"x":1})"),
       R"({"version":null,"download_page":null})", true},
      {"version only", Reply::json(200, R"({"version":"1.2.0"})"), R"({"version":"1.2.0","download_page":null})", true},
      {"array form", Reply::json(200, R"(["1.2.0","https://d.test/"])"),
       R"({"version":"1.2.0","download_page":"https://d.test/"})", true},
      {"server error", Reply::json(500, "{}"), "minimum version policy request failed: 500", false},
      {"unreadable body of an error", cut, "error", false},
      {"not json", Reply::json(200, "<html>"), "解析最低版本策略失败: ", false},
      {"number as version", Reply::json(200, R"({"version":3})"), "解析最低版本策略失败: ", false},
      {"member twice", Reply::json(200, R"({"version":"1","version":"2"})"), "解析最低版本策略失败: ", false},
      {"array of one", Reply::json(200, R"(["1.2.0"])"), "struct MinimumVersionPolicy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/minimum.json", c.reply);
    auto policy = commands::get_minimum_version_policy(server.url("/minimum.json"));
    // Fatal, because the branches below read either the value or the error. The message shows
    // whichever of the two came back.
    ASSERT_EQ(policy.has_value(), c.ok) << (policy ? json::window_text(*policy) : policy.error());
    if (c.ok) {
      EXPECT_EQ(json::window_text(*policy), c.answer);
    } else {
      EXPECT_THAT(policy.error(), HasSubstr(c.answer));
      if (std::string_view(c.name) == "unreadable body of an error") {
        // The failed read is reported in place of the status, so the body is read before the
        // status is turned into an error.
        EXPECT_THAT(policy.error(), Not(HasSubstr("503")));
      }
    }
  }
  // A malformed address comes back as an error value too, not as an exception.
  EXPECT_FALSE(commands::get_minimum_version_policy("not a url"));
}

}  // namespace
}  // namespace kestro::shell
