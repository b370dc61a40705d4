/*
 * Exercises the application framework through a headless app, which records window, tray, event
 * and reply activity as lines in a timeline. Calls go in either by invoke, which returns a future,
 * or by post_from_page, whose reply shows up as an eval line in the timeline. Tests on the fixture
 * share test_handler and call start_app without entering the run loop; tests about exit codes and
 * posted work call run. Exact timeline comparisons depend on what came before them, so several
 * tests clear it first.
 */
#include "platform/desktop/app.hpp"

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop/headless/headless_app.hpp"

namespace kestro::desktop {
namespace {

using headless::Answer;
using headless::HeadlessApp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Counter {
  int value = 0;
};

// Describes one window, main, and grants the listed commands to it alone. The handler's own
// commands are not listed and still run from local pages; plugin:window|show is granted with
// nothing to serve it, which the refusal test needs.
Context test_context() {
  Context context;
  context.product_name = "Test";
  context.version = "2.3.4";
  context.identifier = "org.example.test";
  context.windows.push_back(WindowSettings{"main", "index.html", "Test", 960, 640, true, false});
  for (const char* name :
       {"plugin:app|version", "plugin:window|set_title", "plugin:window|is_visible", "plugin:event|listen",
        "plugin:event|unlisten", "plugin:window|show", "plugin:demo|hello", "plugin:demo|silent"}) {
    context.permissions.allowed[name] = {CommandGrant{true, {"main"}}};
  }
  return context;
}

// Taken by value because get uses the future up. An answer that is not there after ten seconds is
// recorded as a failure.
Answer wait(std::future<Answer> answer) {
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return answer.get();
}

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// A handler with one synchronous and one asynchronous command, and argument readers.
bool test_handler(Invoke& invoke) {
  // Returning true claims the command, even when the answer is an error; false leads to the "not
  // found" answer.
  if (invoke.name() == "sync_echo") {
    auto text = invoke.arg<std::string>("text");
    if (!text) {
      invoke.reject(text.error());
      return true;
    }
    invoke.resolve(*text + "!");
    return true;
  }
  if (invoke.name() == "async_sum") {
    // The call moves into the task, so the answer can come after this handler has returned. app()
    // is evaluated before the move, as the object expression comes first.
    invoke.app().spawn([call = std::move(invoke)]() mutable {
      auto a = call.arg<std::uint32_t>("a");
      if (!a) return call.reject(a.error());
      // Missing and null both give an empty optional, so a = 2 with b = null sums 2 + 100 = 102; a
      // wrong type is still an error.
      auto b = call.optional_arg<std::uint32_t>("b");
      if (!b) return call.reject(b.error());
      call.resolve(*a + b->value_or(100));
    });
    return true;
  }
  if (invoke.name() == "counter") {
    auto counter = invoke.state<Counter>("counter");
    if (!counter) {
      invoke.reject(counter.error());
      return true;
    }
    invoke.resolve(++(*counter)->value);
    return true;
  }
  if (invoke.name() == "forgotten") return true;  // recognised, never answered
  // Leaves the dispatcher to turn the exception into an answer, checked below as "command faulty
  // failed: bad state".
  if (invoke.name() == "faulty") throw std::runtime_error("bad state");
  return false;
}

class HeadlessAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppBuilder builder;
    builder.invoke_handler(test_handler);
    app_ = HeadlessApp::build(std::move(builder), test_context());
    // A fatal failure here makes GoogleTest skip the test body, so the bodies can count on a
    // started app.
    ASSERT_TRUE(app_->start_app());
  }
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(HeadlessAppTest, SyncAndAsyncCommandsAnswerOnce) {
  auto sync = app_->invoke("sync_echo", {{"text", "hi"}});
  // A synchronous command has its answer before the dispatcher returns.
  ASSERT_EQ(sync.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto echoed = sync.get();
  EXPECT_TRUE(echoed.ok);
  // The payload is JSON text, so a string result keeps its quotation marks.
  EXPECT_EQ(echoed.payload, R"("hi!")");

  const auto sum = wait(app_->invoke("async_sum", {{"a", 2}, {"b", 3}}));
  EXPECT_TRUE(sum.ok);
  EXPECT_EQ(sum.payload, "5");
  EXPECT_EQ(wait(app_->invoke("async_sum", {{"a", 2}, {"b", nullptr}})).payload, "102");

  // Through the page's bridge: exactly one reply per call, for both kinds.
  app_->post_from_page("main", R"({"id": 1, "cmd": "sync_echo", "args": {"text": "x"}})");
  app_->post_from_page("main", R"({"id": 2, "cmd": "async_sum", "args": {"a": 1}})");
  // The reply to call 2 comes from a spawned task, so this polls up to 200 times with 10 ms
  // between, about two seconds. Call 1 is synchronous and needs no waiting.
  for (int i = 0; i < 200 && lines_starting(app_->timeline(), "eval main __KESTRO_BRIDGE__.__reply(2,").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto timeline = app_->timeline();
  // The result is encoded twice: "x!" with its quotation marks is JSON text, and that text is
  // quoted again as the script's string for JSON.parse. ElementsAre also proves there is just one
  // reply.
  EXPECT_THAT(lines_starting(timeline, "eval main __KESTRO_BRIDGE__.__reply(1,"),
              ElementsAre(R"js(eval main __KESTRO_BRIDGE__.__reply(1, true, JSON.parse("\"x!\"")))js"));
  EXPECT_THAT(lines_starting(timeline, "eval main __KESTRO_BRIDGE__.__reply(2,"),
              ElementsAre(R"js(eval main __KESTRO_BRIDGE__.__reply(2, true, JSON.parse("101")))js"));
}

TEST_F(HeadlessAppTest, UnknownAndRefusedCommands) {
  struct Case {
    const char* name;
    const char* error;
  };
  // Names match exactly: the changed capital and the trailing space both miss, and the latter
  // shows as two spaces in the message. A plugin command without a grant stops at the permission
  // check, with a different error from one that is granted but not served.
  const Case cases[] = {
      {"x", "Command x not found"},
      {"Sync_echo", "Command Sync_echo not found"},
      {"sync_echo ", "Command sync_echo  not found"},
      {"plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:log|log", "Command plugin:log|log not allowed by ACL"},
      // Granted, but nothing serves it.
      {"plugin:window|show", "Command plugin:window|show not supported"},
  };
  for (const auto& c : cases) {
    const auto answer = wait(app_->invoke(c.name, nlohmann::json::object()));
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.payload, c.error);
  }
  // Granted to the window "main" only.
  const auto other = wait(app_->invoke("plugin:app|version", nlohmann::json::object(), "second"));
  EXPECT_EQ(other.payload, "Command plugin:app|version not allowed by ACL");
}

TEST_F(HeadlessAppTest, ArgumentAndStateErrors) {
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* error;
  };
  // An array has no keys, so text counts as missing even though the array holds that word. Null
  // for a required argument is a wrong type, not a missing key, and -1 fails the range check for
  // u32.
  const Case cases[] = {
      {"sync_echo", nlohmann::json::object(),
       "invalid args `text` for command `sync_echo`: command sync_echo missing required key text"},
      {"sync_echo", nlohmann::json::array({"text"}),
       "invalid args `text` for command `sync_echo`: command sync_echo missing required key text"},
      {"sync_echo",
       {{"text", 5}},
       "invalid args `text` for command `sync_echo`: invalid type: integer `5`, expected a string"},
      {"sync_echo",
       {{"text", nullptr}},
       "invalid args `text` for command `sync_echo`: invalid type: null, expected a string"},
      {"async_sum", {{"a", -1}}, "invalid args `a` for command `async_sum`: invalid value: integer `-1`, expected u32"},
      {"async_sum",
       {{"a", 1}, {"b", "2"}},
       "invalid args `b` for command `async_sum`: invalid type: string \"2\", expected u32"},
  };
  for (const auto& c : cases) {
    const auto answer = wait(app_->invoke(c.name, c.args));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error) << c.args.dump();
  }

  // Nothing has been managed yet, so the handler gets an error instead of a state.
  const auto missing = wait(app_->invoke("counter"));
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.payload, HasSubstr("`counter`"));
  EXPECT_TRUE(app_->manage(std::make_shared<Counter>()));
  EXPECT_FALSE(app_->manage(std::make_shared<Counter>(Counter{50})));  // the first registration stays
  // Starts from the first object's 0; had the second registration won, this would be 51.
  EXPECT_EQ(wait(app_->invoke("counter")).payload, "1");
  EXPECT_EQ(wait(app_->invoke("counter")).payload, "2");

  // A recognised call that its handler drops still gets an answer.
  EXPECT_FALSE(wait(app_->invoke("forgotten")).ok);
  // So does one whose handler throws; the application goes on.
  const auto faulty = wait(app_->invoke("faulty"));
  EXPECT_FALSE(faulty.ok);
  EXPECT_EQ(faulty.payload, "command faulty failed: bad state");
  // Continues at 3, so the state outlived the exception.
  EXPECT_EQ(wait(app_->invoke("counter")).payload, "3");
}

TEST_F(HeadlessAppTest, FrameworkWindowAndAppCommands) {
  EXPECT_EQ(wait(app_->invoke("plugin:app|version")).payload, R"("2.3.4")");
  // The window starts hidden and becomes visible through show.
  EXPECT_EQ(wait(app_->invoke("plugin:window|is_visible", {{"label", "main"}})).payload, "false");
  ASSERT_TRUE(app_->window("main")->show());
  EXPECT_EQ(wait(app_->invoke("plugin:window|is_visible", {{"label", "main"}})).payload, "true");

  EXPECT_EQ(wait(app_->invoke("plugin:window|set_title", {{"label", "main"}, {"value", "Test v2"}})).payload, "null");
  EXPECT_EQ(app_->fake_window("main")->title, "Test v2");
  EXPECT_EQ(*app_->window("main")->title(), "Test v2");

  const auto missing_value = wait(app_->invoke("plugin:window|set_title", {{"label", "main"}}));
  EXPECT_EQ(missing_value.payload,
            "invalid args `value` for command `plugin:window|set_title`: command plugin:window|set_title missing "
            "required key value");
  EXPECT_FALSE(wait(app_->invoke("plugin:window|is_visible", {{"label", "nowhere"}})).ok);
  EXPECT_THAT(app_->timeline(), ::testing::Contains("title main Test v2"));
}

TEST_F(HeadlessAppTest, EventsReachListenersUntilUnlistenOrReload) {
  // On success the payload is the listener's id, which later events carry and unlisten needs.
  const auto listen = [&](const char* event, int handler) {
    return wait(
        app_->invoke("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}));
  };
  const auto first = listen("main-window-opened", 41);
  ASSERT_TRUE(first.ok) << first.payload;
  ASSERT_TRUE(listen("tray-menu-event", 42).ok);
  EXPECT_FALSE(listen("bad name!", 43).ok);

  app_->clear_timeline();
  app_->emit("main-window-opened", nlohmann::json::object());
  // Has no listener: it is recorded as emitted and causes no eval line.
  app_->emit("unheard", nlohmann::json::object());
  const std::string event_id = first.payload;
  EXPECT_THAT(
      app_->timeline(),
      ElementsAre(
          "emit main-window-opened {}",
          R"js(eval main __KESTRO_BRIDGE__.__callback(41, JSON.parse("{\"event\":\"main-window-opened\",\"id\":)js" +
              event_id + R"js(,\"payload\":{}}")))js",
          "emit unheard {}"));

  ASSERT_TRUE(
      wait(app_->invoke("plugin:event|unlisten", {{"event", "main-window-opened"}, {"eventId", std::stoi(event_id)}}))
          .ok);
  // Listener 41 is gone, while 42 on tray-menu-event stays registered for the reload check below.
  app_->clear_timeline();
  app_->emit("main-window-opened", nlohmann::json::object());
  EXPECT_THAT(app_->timeline(), ElementsAre("emit main-window-opened {}"));

  // A reloaded page starts without listeners.
  app_->reload_page("main");
  app_->clear_timeline();
  app_->emit_json("tray-menu-event", R"({"action":"open-settings"})");
  EXPECT_THAT(app_->timeline(), ElementsAre(R"(emit tray-menu-event {"action":"open-settings"})"));
}

// A reloaded page numbers its calls and callbacks from 1 again: what was meant for the old page stays away.
TEST(HeadlessApp, AnswersAndEventsDoNotReachALaterPage) {
  // Holds the calls unanswered so that the test can resolve them after a reload. Declared before
  // the app because the handler refers to it.
  std::vector<Invoke> held;
  AppBuilder builder;
  builder.invoke_handler([&](Invoke& invoke) {
    held.push_back(std::move(invoke));
    return true;
  });
  auto app = HeadlessApp::build(std::move(builder), test_context());
  ASSERT_TRUE(app->start_app());
  const auto replies = [&] { return lines_starting(app->timeline(), "eval main "); };

  app->post_from_page("main", R"({"id": 1, "cmd": "slow"})");
  app->post_from_page("main",
                      R"({"id": 2, "cmd": "plugin:event|listen", "args": {"event": "e", "target": {"kind": "Any"},)"
                      R"( "handler": 1}})");
  ASSERT_EQ(replies().size(), 1u);  // the listen answer
  app->reload_page("main");
  app->clear_timeline();
  // The listen call is served by the framework, so slow is the only one to reach the handler.
  ASSERT_EQ(held.size(), 1u);
  // Call number 1 will be used again by the new page, which must not take this answer for its own.
  held[0].resolve("old page");
  app->emit("e", nlohmann::json::object());
  EXPECT_THAT(replies(), ::testing::IsEmpty());

  // The new page is answered and reached as usual.
  app->post_from_page("main", R"({"id": 1, "cmd": "slow"})");
  // Callback 3 differs from the old page's 1, so the check below shows which listener was reached.
  app->post_from_page("main",
                      R"({"id": 2, "cmd": "plugin:event|listen", "args": {"event": "e", "target": {"kind": "Any"},)"
                      R"( "handler": 3}})");
  ASSERT_EQ(held.size(), 2u);
  held[1].resolve("new page");
  EXPECT_THAT(replies(),
              ::testing::Contains(R"js(eval main __KESTRO_BRIDGE__.__reply(1, true, JSON.parse("\"new page\"")))js"));
  app->clear_timeline();
  app->emit("e", nlohmann::json::object());
  // A listener left over from the old page would add a second line.
  ASSERT_EQ(replies().size(), 1u);
  EXPECT_THAT(replies()[0], HasSubstr("__callback(3, "));
  EXPECT_THAT(lines_starting(app->timeline(), "emit "), ElementsAre("emit e {}"));
}

TEST_F(HeadlessAppTest, OutsidePagesAreNotAnswered) {
  app_->clear_timeline();
  // Both commands would be answered for a local page. An outside page is not even sent a refusal,
  // so the timeline stays empty.
  app_->post_from_page("main", R"({"id": 1, "cmd": "sync_echo", "args": {"text": "x"}})", Origin::Remote);
  app_->post_from_page("main", R"({"id": 2, "cmd": "plugin:app|version"})", Origin::Remote);
  EXPECT_TRUE(app_->timeline().empty());
  // Dispatched directly with an outside origin, every command is refused.
  EXPECT_EQ(wait(app_->invoke("sync_echo", {{"text", "x"}}, "main", Origin::Remote)).payload,
            "Command sync_echo not allowed by ACL");
  EXPECT_EQ(wait(app_->invoke("plugin:app|version", {}, "main", Origin::Remote)).payload,
            "Command plugin:app|version not allowed by ACL");
}

TEST_F(HeadlessAppTest, MalformedPageMessages) {
  app_->clear_timeline();
  // No id can be read from this, so there is no call to reply to; the next message has an id and
  // gets its refusal.
  app_->post_from_page("main", "garbage");
  app_->post_from_page("main", R"({"id": 8})");
  EXPECT_THAT(
      app_->timeline(),
      ElementsAre(R"js(eval main __KESTRO_BRIDGE__.__reply(8, false, "a bridge message needs a command name"))js"));
}

TEST(HeadlessApp, SetUpRunsOnceBeforeCommandsAndPluginsFirst) {
  // Plugin, set-up and run events append here, so one list shows their order. It is declared first
  // since they keep a pointer or reference to it.
  std::vector<std::string> order;
  struct Recorder final : Plugin {
    std::vector<std::string>* order;
    explicit Recorder(std::vector<std::string>* o) : order(o) {}
    std::string name() const override { return "demo"; }
    tl::expected<void, std::string> setup(App&) override {
      order->push_back("plugin setup");
      return {};
    }
    bool on_command(Invoke& invoke) override {
      // Returning false leaves the call open to the "not supported" answer that silent gets below.
      if (invoke.name() != "plugin:demo|hello") return false;
      invoke.resolve("hello");
      return true;
    }
    void on_run_event(App&, const RunEvent& event) override {
      order->push_back(event.kind == RunEvent::Kind::Exit ? "plugin exit" : "plugin exit requested");
    }
  };
  AppBuilder builder;
  builder.plugin(std::make_unique<Recorder>(&order)).setup([&](App& app) -> tl::expected<void, std::string> {
    // The count of 1 shows that the window exists before set-up runs.
    order.push_back("setup windows=" + std::to_string(app.window_labels().size()));
    app.manage(std::make_shared<Counter>());
    return {};
  });
  auto app = HeadlessApp::build(std::move(builder), test_context());
  ASSERT_TRUE(app->start_app());
  EXPECT_EQ(wait(app->invoke("plugin:demo|hello")).payload, R"("hello")");
  EXPECT_EQ(wait(app->invoke("plugin:demo|silent")).payload, "Command plugin:demo|silent not supported");
  // Asked for before the loop starts; the request is kept, and run ends with its code.
  app->exit(0);
  EXPECT_EQ(app->run(), 0);
  EXPECT_THAT(order, ElementsAre("plugin setup", "setup windows=1", "plugin exit requested", "plugin exit"));
}

TEST(HeadlessApp, FailedSetUpEndsTheRunWithCodeOne) {
  AppBuilder builder;
  builder.setup([](App&) -> tl::expected<void, std::string> { return tl::unexpected(std::string("profile locked")); });
  auto app = HeadlessApp::build(std::move(builder), test_context());
  // start_app was not called, so run does the set-up itself and turns its failure into the exit
  // code.
  EXPECT_EQ(app->run(), 1);
}

struct RunRecord {
  std::vector<std::string> events;
  // The returned function keeps this, so the record must outlive the run.
  RunEventFn handler() {
    return [this](App&, const RunEvent& event) {
      if (event.kind == RunEvent::Kind::Exit) {
        events.push_back("Exit");
      } else {
        // An exit asked for without a code, by a signal or by the last window closing, shows as
        // none.
        events.push_back("ExitRequested " + (event.code ? std::to_string(*event.code) : std::string("none")));
      }
    };
  }
};

TEST(HeadlessApp, ExitRestartAndSignals) {
  {
    auto app = HeadlessApp::build(AppBuilder{}, test_context());
    RunRecord record;
    // Waits 20 ms so that the request normally meets a running loop. Being declared last, the
    // thread is joined before the record and the app are destroyed.
    std::jthread requester([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      app->exit(7);
      app->exit(9);  // the first request wins
    });
    EXPECT_EQ(app->run(record.handler()), 7);
    EXPECT_THAT(record.events, ElementsAre("ExitRequested 7", "Exit"));
    EXPECT_FALSE(app->restarted());
    EXPECT_FALSE(app->run_on_main_thread([] {}));  // the loop is gone
  }
  {
    auto app = HeadlessApp::build(AppBuilder{}, test_context());
    RunRecord record;
    app->restart();
    EXPECT_EQ(app->run(record.handler()), kRestartExitCode);
    // A restart travels as an exit request with its own code, so handlers see the same two events
    // as for an exit.
    EXPECT_THAT(record.events, ElementsAre("ExitRequested 2147483647", "Exit"));
    EXPECT_TRUE(app->restarted());
    EXPECT_EQ(app->timeline().back(), "restart");
  }
  // Of an exit and a restart, the first request decides whether the program starts anew.
  {
    auto app = HeadlessApp::build(AppBuilder{}, test_context());
    app->exit(3);
    app->restart();
    EXPECT_EQ(app->run(), 3);
    EXPECT_FALSE(app->restarted());
  }
  {
    auto app = HeadlessApp::build(AppBuilder{}, test_context());
    app->restart();
    app->exit(3);
    EXPECT_EQ(app->run(), kRestartExitCode);
    EXPECT_TRUE(app->restarted());
  }
  {
    auto app = HeadlessApp::build(AppBuilder{}, test_context());
    RunRecord record;
    app->signal_exit();
    EXPECT_EQ(app->run(record.handler()), 0);
    EXPECT_THAT(record.events, ElementsAre("ExitRequested none", "Exit"));
  }
}

TEST(HeadlessApp, WorkPostedToTheMainThreadRunsThereInOrder) {
  auto app = HeadlessApp::build(AppBuilder{}, test_context());
  // Needs no lock: the posted work alone writes to it, on the main thread, and the test reads it
  // after run has returned.
  std::vector<int> seen;
  std::atomic<bool> all_on_main{true};
  std::latch posted(1);
  std::jthread worker([&] {
    for (int i = 0; i < 50; ++i) {
      app->run_on_main_thread([&, i] {
        seen.push_back(i);
        if (!app->is_main_thread()) all_on_main = false;
      });
    }
    // Posted last, so by the order under test the 50 entries run before the exit.
    app->run_on_main_thread([&] { app->exit(0); });
    posted.count_down();
  });
  EXPECT_EQ(app->run(), 0);
  posted.wait();
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_on_main);
}

TEST(HeadlessApp, CloseRequestsAndTray) {
  std::vector<std::string> handled;
  AppBuilder builder;
  // Switches the handler between hiding the window and letting it close.
  bool keep = true;
  builder.on_window_event([&](Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested || !keep) return;
    event.prevent_close();
    (void)window.hide();
    window.app().emit("main-window-hidden", nlohmann::json::object());
  });
  builder.setup([&](App& app) -> tl::expected<void, std::string> {
    TraySpec tray;
    tray.icon_rgba.assign(32 * 32 * 4, 0);
    tray.icon_width = 32;
    tray.icon_height = 32;
    tray.icon_as_template = true;
    tray.menu = {MenuItem::item("config", "配置"), MenuItem::separator_item(), MenuItem::item("quit", "退出")};
    tray.on_menu = [&](App&, const std::string& id) { handled.push_back("menu " + id); };
    tray.on_pointer = [&](App&, const TrayPointerEvent& event) {
      handled.push_back(event.state == TrayPointerEvent::State::Up ? "up" : "other");
    };
    return app.set_tray(std::move(tray));
  });
  auto app = HeadlessApp::build(std::move(builder), test_context());
  ASSERT_TRUE(app->start_app());
  ASSERT_TRUE(app->window("main")->show());

  // True means the window was kept: the handler prevented the close and hid it instead.
  EXPECT_TRUE(app->request_close("main"));
  EXPECT_FALSE(app->fake_window("main")->visible);
  app->choose_tray_item("config");
  app->tray_event(
      TrayPointerEvent{TrayPointerEvent::Kind::Click, TrayPointerEvent::Button::Left, TrayPointerEvent::State::Up});
  EXPECT_THAT(handled, ElementsAre("menu config", "up"));
  // The timeline was never cleared, so it begins with window creation; the separator is listed as
  // a dash. Pointer and menu events leave no line here.
  EXPECT_THAT(app->timeline(), ElementsAre("create main 960x640", "tray 32x32 config,-,quit", "show main", "hide main",
                                           "emit main-window-hidden {}"));

  // Without prevention the window goes, and with the last window the run loop is asked to end.
  keep = false;
  EXPECT_FALSE(app->request_close("main"));
  EXPECT_FALSE(app->window("main"));
  EXPECT_FALSE(app->fake_window("main"));
  RunRecord record;
  EXPECT_EQ(app->run(record.handler()), 0);
  EXPECT_THAT(record.events, ElementsAre("ExitRequested none", "Exit"));
}

TEST(HeadlessApp, WindowOperationsFromWorkersAndMissingWindows) {
  auto app = HeadlessApp::build(AppBuilder{}, test_context());
  ASSERT_TRUE(app->start_app());
  EXPECT_FALSE(app->window("other"));
  // A Window is made from an app and a label, and the label need not exist; show then reports an
  // error and is_visible answers false.
  const Window ghost(*app, "other");
  EXPECT_EQ(ghost.show().error(), "window not found: other");
  EXPECT_FALSE(ghost.is_visible());

  // Calls from another thread and without a run loop; the timeline shows they took effect in call
  // order. The join comes first so the list is complete.
  std::jthread worker([&] {
    auto window = app->window("main");
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    (void)app->set_dock_visibility(true);
    (void)app->notify("标题", "正文");
  });
  worker.join();
  EXPECT_THAT(app->timeline(), ElementsAre("create main 960x640", "show main", "unminimize main", "focus main",
                                           "dock shown", "notify 标题 | 正文"));
}

}  // namespace
}  // namespace kestro::desktop
