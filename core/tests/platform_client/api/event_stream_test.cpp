// The event-stream connection: events out of odd chunks, the error texts of a refused stream, and
// cancellation by the stop token.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/tests/platform_client/api/loopback_sender.hpp"
#include "tests/support/fake_http_server.hpp"

namespace kestro::core {
namespace {

using namespace std::chrono_literals;
using kestro::testing::FakeHttpServer;
using kestro::testing::Piece;
using kestro::testing::Reply;

// Holds the server and sender that the stream tests share, plus a helper that records callbacks as
// text. The stream call blocks until the stream ends, so the recorded list is complete once the
// helper returns.
class EventStream : public ::testing::Test {
 protected:
  // Runs the stream to its end; the texts of the events' names and data, in order.
  tl::expected<http::Response, std::string> run(std::vector<std::string>& seen, std::stop_token stop = {}) {
    return connect_agent_event_stream(
        server.url("/"), send,
        [&] {
          // Recorded in the same list as the events, so the tests can check that the opening comes
          // first and that a refused stream never opens. Returning true lets the stream go on.
          seen.push_back("open");
          return true;
        },
        [&](std::vector<SseEvent> events) {
          // An event without data is recorded by its name alone, as "ready"; one with data gets a
          // space and the compact JSON after the name.
          for (auto& event : events) seen.push_back(event.event + (event.data ? " " + event.data->dump() : ""));
          return true;
        },
        std::move(stop));
  }

  FakeHttpServer server;
  testing::LoopbackSender send;
};

TEST_F(EventStream, DeliversEventsCutAtOddPlaces) {
  // Cut inside a field name, inside a "\r\n", inside a separator and inside a multi-byte character.
  const std::string title = "问题";
  // The comment block at the start gives no event. The "\r" that ends the second chunk and the
  // "\n" that starts the third are one line end; read as two, they would form a blank line and end
  // the invitation before its data. The title is cut after two of the three bytes of its first
  // character, so text can't be decoded chunk by chunk. The event with no name is reported as
  // "message".
  server.on("GET", "/agents/events/stream",
            Reply::stream({{0ms, ": hello\n\nev"},
                           {5ms, "ent: invitation\r"},
                           {5ms, "\ndata: {\"epoch\":\"e1\",\"invitation_version\":3}\r\n\r"},
                           {5ms, "\ndata: {\"t\":\"" + title.substr(0, 2)},
                           {5ms, title.substr(2) + "\"}\n"},
                           {5ms, "\nevent: ready\n\nevent: ping\n"}},
                          Reply::End::complete));
  std::vector<std::string> seen;
  auto head = run(seen);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // The reply completes normally, so the unfinished "ping" block is dropped without being reported
  // as a read error.
  EXPECT_FALSE(head->body_error);
  // The last block never ended, so it gives no event.
  EXPECT_EQ(seen, (std::vector<std::string>{"open", R"(invitation {"epoch":"e1","invitation_version":3})",
                                            R"(message {"t":"问题"})", "ready"}));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/agents/events/stream");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].header("User-Agent"), "kestro-assistant/1.0.0");
  // A new connection doesn't ask the server to resume from an earlier event.
  EXPECT_FALSE(requests[0].header("Last-Event-ID"));
}

TEST_F(EventStream, RefusedStreamTexts) {
  struct Case {
    std::string name;
    Reply reply;
    std::string expected;
  };
  // The body breaks off after five bytes. The partial text is not shown; the message falls back to
  // the status line, as it does for an empty or blank body.
  auto cut = Reply::text(503, "Service temporarily unavailable");
  cut.cut_after = 5;
  // A refused stream that never stops talking: its text is cut short instead of filling memory.
  auto endless = Reply::stream({{0ms, std::string(100'000, 'x')}});
  // The 100,000 characters sent exceed the limit of 64 * 1024 = 65,536, so the expected text holds
  // exactly that many and the call returns although the stream stays open.
  endless.status = 502;
  const Case cases[] = {
      {"body words", Reply::text(502, "  bad gateway \n"), "连接 SSE 失败: bad gateway"},
      {"empty body", Reply::text(502, ""), "连接 SSE 失败: 502 Bad Gateway"},
      {"blank body", Reply::text(401, " \r\n\t"), "连接 SSE 失败: 401 Unauthorized"},
      {"unknown code", Reply::text(599, ""), "连接 SSE 失败: 599"},
      {"unreadable body", cut, "连接 SSE 失败: 503 Service Unavailable"},
      {"invalid bytes", Reply::text(500, "bad \xff"), "连接 SSE 失败: bad \xEF\xBF\xBD"},
      {"endless body", endless, "连接 SSE 失败: " + std::string(64 * 1024, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round registers the same route again and relies on the new reply taking the place of
    // the previous one.
    server.on("GET", "/agents/events/stream", c.reply);
    std::vector<std::string> seen;
    auto head = run(seen);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), c.expected);
    // Neither callback ran: a refused stream is reported through the returned error alone, and
    // "open" is kept for accepted ones.
    EXPECT_TRUE(seen.empty());
  }
}

TEST_F(EventStream, SendFailureAndConnectionFailure) {
  testing::FailingSender signed_out(RequestError{"当前未登录", std::nullopt});
  // The base "b" is no usable address, which doesn't matter because this sender fails before it
  // would look at it.
  auto head = connect_agent_event_stream(
      "b", signed_out, [] { return true; }, [](std::vector<SseEvent>) { return true; }, {});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "连接 SSE 失败: 当前未登录");

  // The address is taken while the server still runs; after the stop it points to a port where
  // nothing answers.
  auto dead = server.url("/");
  server.stop();
  head = connect_agent_event_stream(
      dead, send, [] { return true; }, [](std::vector<SseEvent>) { return true; }, {});
  ASSERT_FALSE(head);
  // The words after the prefix come from the HTTP layer and can differ between systems, so only
  // the prefix is compared.
  EXPECT_TRUE(head.error().starts_with("连接 SSE 失败: ")) << head.error();
}

TEST_F(EventStream, StopTokenEndsAnIdleStreamQuickly) {
  // One event and then silence: the stream can't end by itself, and no further chunk arrives that
  // could wake the reader to look at the token.
  server.on("GET", "/agents/events/stream", Reply::stream({{0ms, "event: ready\n\n"}}));
  std::stop_source stop;
  std::vector<std::string> seen;
  // Atomic because the event callback sets it while the stopper thread polls it. Waiting for it
  // makes sure the stop hits a stream that is open and has delivered its event.
  std::atomic<bool> ready{false};
  std::chrono::steady_clock::time_point stopped_at;
  std::jthread stopper([&] {
    while (!ready) std::this_thread::sleep_for(5ms);
    stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  auto head = connect_agent_event_stream(
      server.url("/"), send,
      [&] {
        seen.push_back("open");
        return true;
      },
      [&](std::vector<SseEvent> events) {
        for (auto& event : events) seen.push_back(event.event);
        ready = true;
        return true;
      },
      stop.get_token());
  auto ended_at = std::chrono::steady_clock::now();
  // The stopper thread writes stopped_at, so it must be joined before the last check reads that
  // value.
  stopper.join();
  // A requested stop is a normal end: the call returns the response head and not an error.
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "ready"}));
  EXPECT_LT(ended_at - stopped_at, 200ms);
}

TEST_F(EventStream, EventsComeOneBatchPerChunkAndTheCallbackMayEndTheStream) {
  // The first chunk holds two whole events, which must arrive in a single callback. Since that
  // callback returns false, "c", due 20 ms later, must not appear.
  server.on("GET", "/agents/events/stream", Reply::stream({{0ms, "event: a\n\nevent: b\n\n"}, {20ms, "event: c\n\n"}}));
  std::vector<std::vector<std::string>> batches;
  auto head = connect_agent_event_stream(
      server.url(), send, [] { return true; },
      [&](std::vector<SseEvent> events) {
        batches.emplace_back();
        for (auto& event : events) batches.back().push_back(event.event);
        return false;
      },
      {});
  ASSERT_TRUE(head) << head.error();
  // Ending the stream from the callback leaves no read error, so the caller can tell it from a
  // broken connection.
  EXPECT_FALSE(head->body_error);
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"a", "b"}}));
}

TEST_F(EventStream, AnEventPastTheBoundFailsTheStream) {
  // 9 MiB of data lines without the blank line that would end the event.
  const std::string line = "data: " + std::string(1024 * 1024, 'x') + "\n";
  std::vector<Piece> pieces{{0ms, "event: ready\n\n"}};
  for (int i = 0; i < 9; ++i) pieces.push_back({0ms, line});
  server.on("GET", "/agents/events/stream", Reply::stream(pieces));
  std::vector<std::string> seen;
  auto head = run(seen);
  ASSERT_TRUE(head) << head.error();
  // The stream had already been accepted, so the failure travels in the head's body_error and the
  // call itself still succeeds. The "ready" event delivered before it stays delivered.
  EXPECT_EQ(head->body_error, "SSE 事件超过 8 MiB");
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "ready"}));
}

}  // namespace
}  // namespace kestro::core
