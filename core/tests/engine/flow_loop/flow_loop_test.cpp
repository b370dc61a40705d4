// The event-stream loop over a loopback server: status marks, ticks, events, reconnection waits
// and stopping, with a handler that records what the loop asked of it.
#include "engine/flow_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/platform_client/api/loopback_sender.hpp"
#include "tests/support/fake_http_server.hpp"

namespace kestro::core {
namespace {

using namespace std::chrono_literals;
using kestro::testing::FakeHttpServer;
using kestro::testing::Piece;
using kestro::testing::Reply;
using Clock = std::chrono::steady_clock;

// Doubling from 20 ms reaches the 80 ms maximum after two steps, so a short run of refusals shows
// both the growth and the cap.
const FlowLoopSettings kFast{.tick_interval = 60ms, .reconnect_initial_delay = 20ms, .reconnect_max_delay = 80ms};

// The loop calls this on its own thread while a test's stopper thread may poll count(), so the
// recorded lines are guarded by the mutex. The hooks and tick times have no lock: set the hooks
// before the loop starts, and read the times on the loop's thread or after it returned.
class RecordingHandler final : public FlowLoopHandler {
 public:
  // The line is recorded before the mark can fail, so a failed mark is still counted. A failed
  // mark does not reach the on_mark hook.
  tl::expected<void, std::string> mark_loop_event(const RuntimeFlowLoopEvent& event, bool shown) override {
    std::string line = "mark " + event.phase + "/" + event.connection_state;
    {
      // This lock must be released before record(), which takes the same non-recursive mutex and
      // would otherwise deadlock.
      std::lock_guard guard(mutex);
      shown_marks.push_back(shown);
    }
    if (event.last_error) line += " " + *event.last_error;
    record(line);
    // The old value is compared before the increment: 0 fails the very first mark, 2 lets two pass
    // and fails the third. Marks are counted only while a limit is set.
    if (fail_marks_after && marks++ >= *fail_marks_after) return tl::unexpected(std::string("保存失败"));
    if (on_mark) on_mark(event);
    return {};
  }
  void stream_opened() override { record("opened"); }
  tl::expected<void, std::string> tick() override {
    record("tick");
    // Taken before the hook runs, so the gap between two entries includes the work of the earlier
    // tick.
    tick_starts.push_back(Clock::now());
    if (on_tick) return on_tick();
    return {};
  }
  tl::expected<void, std::string> handle_event(const SseEvent& event) override {
    record("event " + event.event);
    if (on_event) return on_event(event);
    return {};
  }

  std::vector<std::string> lines() {
    // Returns a copy, so callers can walk the lines without holding the lock.
    std::lock_guard guard(mutex);
    return lines_;
  }
  // How many lines start with `prefix`.
  std::size_t count(std::string_view prefix) {
    std::size_t n = 0;
    for (auto& line : lines()) n += line.starts_with(prefix);
    return n;
  }

  std::function<void(const RuntimeFlowLoopEvent&)> on_mark;
  std::function<tl::expected<void, std::string>()> on_tick;
  std::function<tl::expected<void, std::string>(const SseEvent&)> on_event;
  std::optional<int> fail_marks_after;
  std::vector<Clock::time_point> tick_starts;
  std::vector<Clock::time_point> starting_marks;
  std::vector<bool> shown_marks;  // per mark, whether the window is to see it

 private:
  void record(std::string line) {
    std::lock_guard guard(mutex);
    if (line.starts_with("mark starting")) starting_marks.push_back(Clock::now());
    lines_.push_back(std::move(line));
  }
  std::mutex mutex;
  std::vector<std::string> lines_;
  int marks = 0;
};

class FlowLoop : public ::testing::Test {
 protected:
  // Runs the loop on this thread until `stop` is requested by the handler or a watchdog.
  tl::expected<void, std::string> run(FlowLoopSettings settings = kFast, std::chrono::milliseconds limit = 5s) {
    std::jthread watchdog([&](std::stop_token cancelled) {
      // This also returns early when the jthread is destroyed at the end of run(), so a finished
      // run does not wait out the limit. The stop source has been triggered by then in either
      // case.
      sleep_or_shutdown_for(cancelled, limit);
      stop.request_stop();
    });
    return drive_flow_loop(
        stop.get_token(), settings, [&] { return std::make_unique<StreamConnection>(server.url(), send); }, handler);
  }
  static void sleep_or_shutdown_for(std::stop_token token, std::chrono::milliseconds limit) {
    // Polling in 5 ms steps keeps the watchdog's join short after cancellation.
    auto until = Clock::now() + limit;
    while (!token.stop_requested() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  }
  // Stops the loop once the handler saw the n-th line starting with `prefix`.
  void stop_after(std::string prefix, std::size_t n) {
    handler.on_mark = [this, prefix, n](const RuntimeFlowLoopEvent&) { check(prefix, n); };
    handler.on_event = [this, prefix, n](const SseEvent&) -> tl::expected<void, std::string> {
      check(prefix, n);
      return {};
    };
    handler.on_tick = [this, prefix, n]() -> tl::expected<void, std::string> {
      check(prefix, n);
      return {};
    };
  }
  void check(const std::string& prefix, std::size_t n) {
    if (handler.count(prefix) >= n) stop.request_stop();
  }

  FakeHttpServer server;
  testing::LoopbackSender send;
  RecordingHandler handler;
  std::stop_source stop;
};

TEST_F(FlowLoop, EventsOfTheLastChunkAreHandledThenTheClosedStreamReconnects) {
  // The second event's name is cut between two chunks, so "invi" must be kept until "tation" and
  // the blank line arrive.
  server.on("GET", "/agents/events/stream",
            Reply::stream({{0ms, "event: ready\n\nevent: invi"}, {5ms, "tation\n\n"}}, Reply::End::complete));
  // The stop is requested inside the second running mark, so the second stream's events are never
  // handled.
  stop_after("mark running", 2);
  ASSERT_TRUE(run());
  EXPECT_EQ(handler.lines(),
            (std::vector<std::string>{
                "mark starting/connecting", "mark starting/connecting", "mark running/connected", "opened",
                "event ready", "event invitation", "mark reconnecting/reconnecting SSE 连接已关闭",
                "mark starting/reconnecting", "mark running/connected",
                "opened",  // the consumption starts before it looks at the stop
            }));
  // Only the very first mark stays from the window.
  EXPECT_EQ(handler.shown_marks, (std::vector<bool>{false, true, true, true, true, true}));
}

TEST_F(FlowLoop, RefusedConnectsWaitLongerEachTimeAndAConnectionStartsTheWaitsOver) {
  // Five refusals, one stream that closes at once, then refusals again.
  std::vector<Reply> replies(5, Reply::text(503, ""));
  // An empty stream still counts as a connection, which puts the next wait back to 20 ms.
  replies.push_back(Reply::stream({}, Reply::End::complete));
  replies.push_back(Reply::text(500, " busy \r\n"));
  server.on("GET", "/agents/events/stream", replies);
  // Ten starting marks are the one before the first attempt plus nine attempts: five get 503, one
  // the stream, two the 500, and the last is stopped at its mark.
  stop_after("mark starting", 10);
  ASSERT_TRUE(run());
  auto lines = handler.lines();
  // With an empty body the status line is the error text; a body with text is used instead,
  // trimmed, so " busy \r\n" becomes "busy".
  EXPECT_EQ(lines[2], "mark reconnecting/reconnecting 连接 SSE 失败: 503 Service Unavailable");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "mark reconnecting/reconnecting 连接 SSE 失败: busy"), 2);

  // Gaps between attempts: 20, 40, 80, 80, 80 ms; after the connection 20 ms again.
  const std::vector<std::chrono::milliseconds> waits{20ms, 40ms, 80ms, 80ms, 80ms, 20ms, 40ms};
  auto& marks = handler.starting_marks;  // [0] is the mark before the first attempt
  ASSERT_GE(marks.size(), waits.size() + 2);
  for (std::size_t i = 0; i < waits.size(); ++i) {
    auto gap = marks[i + 2] - marks[i + 1];
    EXPECT_GE(gap, waits[i]) << "wait " << i;
    EXPECT_LT(gap, waits[i] + 400ms) << "wait " << i;
  }
}

TEST_F(FlowLoop, TicksComeOneIntervalAfterThePreviousTickWorkEnded) {
  server.on("GET", "/agents/events/stream", Reply::stream({{0ms, ": quiet\n\n"}}));
  handler.on_tick = [&]() -> tl::expected<void, std::string> {
    std::this_thread::sleep_for(30ms);
    // The start is recorded before this hook runs, so the size is already 4 during the fourth
    // tick.
    if (handler.tick_starts.size() == 4) stop.request_stop();
    return {};
  };
  ASSERT_TRUE(run());
  ASSERT_EQ(handler.tick_starts.size(), 4u);
  // 30 ms of work plus the 60 ms interval make at least 90 ms between starts. An interval counted
  // from the start of the work would give about 60.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(handler.tick_starts[i] - handler.tick_starts[i - 1], 90ms);
  EXPECT_EQ(handler.count("mark reconnecting"), 0u);  // a quiet stream stays open
}

TEST_F(FlowLoop, AFailedTickOrEventDropsTheConnectionAndTheChunkRest) {
  // All three events arrive in one chunk, so "c" has already been received when "b" fails and must
  // still be dropped.
  server.on("GET", "/agents/events/stream",
            std::vector<Reply>{Reply::stream({{0ms, "event: a\n\nevent: b\n\nevent: c\n\n"}}),
                               Reply::stream({{0ms, ": quiet\n\n"}})});
  handler.on_event = [&](const SseEvent& event) -> tl::expected<void, std::string> {
    if (event.event == "b") return tl::unexpected(std::string("同步邀请失败: 500"));
    return {};
  };
  int ticks = 0;
  // The first tick fails and the second requests the stop, so the run finishes this way only if
  // the loop goes on after a failed tick.
  handler.on_tick = [&]() -> tl::expected<void, std::string> {
    if (++ticks == 1) return tl::unexpected(std::string("本轮失败"));
    stop.request_stop();
    return {};
  };
  ASSERT_TRUE(run());
  auto lines = handler.lines();
  std::vector<std::string> first(lines.begin(), lines.begin() + 7);
  EXPECT_EQ(first, (std::vector<std::string>{"mark starting/connecting", "mark starting/connecting",
                                             "mark running/connected", "opened", "event a", "event b",
                                             "mark reconnecting/reconnecting 同步邀请失败: 500"}));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "mark reconnecting/reconnecting 本轮失败"), lines.end());
  EXPECT_EQ(handler.count("event c"), 0u);
}

TEST_F(FlowLoop, StopEndsAWaitAHungConnectAndAnIdleStreamAtOnce) {
  struct Case {
    const char* name;
    Reply reply;
    std::string stop_at;  // the line after which the stop comes
  };
  auto hung = Reply::json(200, "{}");
  // The answer is held back for an hour, so the connect can end only through the stop.
  hung.delay = 1h;
  const Case cases[] = {
      {"waiting to reconnect", Reply::text(503, ""), "mark reconnecting"},
      {"hung connect", hung, "connect"},
      {"idle stream", Reply::stream({{0ms, ": quiet\n\n"}}), "opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/agents/events/stream", c.reply);
    RecordingHandler recorder;
    std::stop_source source;
    std::atomic<Clock::time_point> stop_requested_at{Clock::time_point::max()};
    std::jthread stopper([&] {
      auto seen = [&] {
        if (c.stop_at == "connect") return server.request_count() > 0;
        return recorder.count(c.stop_at) > 0;
      };
      while (!seen()) std::this_thread::sleep_for(2ms);
      // Gives the loop time to get from the recorded line into the wait or read that the stop has
      // to interrupt.
      std::this_thread::sleep_for(20ms);
      stop_requested_at = Clock::now();
      source.request_stop();
    });
    auto settings = kFast;
    // With waits and ticks an hour long, nothing but the stop can wake the loop within the one
    // second allowed below.
    settings.reconnect_initial_delay = settings.reconnect_max_delay = 1h;
    settings.tick_interval = 1h;
    auto result = drive_flow_loop(
        source.get_token(), settings, [&] { return std::make_unique<StreamConnection>(server.url(), send); }, recorder);
    auto stopped_after = Clock::now();
    stopper.join();
    ASSERT_TRUE(result);
    EXPECT_LT(stopped_after - stop_requested_at.load(), 1s);
    // Breaking off a connect or an open stream because of a stop is not marked as an outage. The
    // one mark in the first case comes from its 503.
    EXPECT_EQ(recorder.count("mark reconnecting"), c.stop_at == "mark reconnecting" ? 1u : 0u);
  }
}

TEST_F(FlowLoop, AnEventPastEightMebibytesFailsTheConnectionAndItReconnects) {
  std::vector<Piece> pieces{{0ms, "event: ready\n\n"}};
  // Nine data lines of 1 MiB with no blank line between them form one unfinished event, which
  // passes the 8 MiB limit. The ready event before them is complete and is still delivered.
  for (int i = 0; i < 9; ++i) pieces.push_back({0ms, "data: " + std::string(1024 * 1024, 'x') + "\n"});
  server.on("GET", "/agents/events/stream",
            std::vector<Reply>{Reply::stream(pieces), Reply::stream({{0ms, ": ok\n\n"}})});
  stop_after("mark running", 2);
  ASSERT_TRUE(run());
  auto lines = handler.lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "mark reconnecting/reconnecting 读取 SSE 事件失败: SSE 事件超过 8 MiB"),
      lines.end());
  EXPECT_EQ(handler.count("event ready"), 1u);
}

TEST_F(FlowLoop, AFailedStatusMarkEndsTheLoopWithItsText) {
  server.on("GET", "/agents/events/stream", Reply::text(503, ""));
  // Against a server that refuses, 0 fails the mark before the first attempt, 1 the attempt's own
  // starting mark and 2 the reconnecting mark after the 503.
  for (int after : {0, 1, 2}) {
    SCOPED_TRACE(after);
    RecordingHandler recorder;
    recorder.fail_marks_after = after;
    auto result = drive_flow_loop(
        stop.get_token(), kFast, [&] { return std::make_unique<StreamConnection>(server.url(), send); }, recorder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "保存失败");
    // The failed mark is itself recorded, hence the one extra, and no further mark follows it.
    EXPECT_EQ(recorder.count("mark"), static_cast<std::size_t>(after + 1));
  }
}

TEST_F(FlowLoop, AStopBeforeTheStartMarksStartingOnceAndConnectsNever) {
  stop.request_stop();
  ASSERT_TRUE(run());
  // The first mark is made before the loop looks at the stop, so it appears even here.
  EXPECT_EQ(handler.lines(), std::vector<std::string>{"mark starting/connecting"});
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace kestro::core
