// The stream connection's thread and mailbox, and the reconnect back-off.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/tests/platform_client/api/loopback_sender.hpp"
#include "engine/reconnect_backoff.hpp"
#include "engine/stream_connection.hpp"
#include "engine/stream_mailbox.hpp"
#include "tests/support/fake_http_server.hpp"

namespace kestro::core {
namespace {

using namespace std::chrono_literals;
using kestro::testing::FakeHttpServer;
using kestro::testing::Piece;
using kestro::testing::Reply;
using Clock = std::chrono::steady_clock;
using Wake = StreamMailbox::Wake;

// Wraps the names in one batch, so a single post carries them together. The events have no data,
// and returning the batch turns it into the message variant.
StreamMessage events(std::vector<std::string> names) {
  StreamEvents batch;
  for (auto& name : names) batch.events.push_back(SseEvent{std::move(name), std::nullopt});
  return batch;
}

// The order is proved by making several outcomes ready at once. With "a" and "b" queued and a
// deadline already past, the tick wins and both messages stay; with the deadline an hour off, "a"
// comes out first.
TEST(StreamMailbox, TakesStopThenDueTickThenOneMessage) {
  StreamMailbox mailbox;
  std::stop_source stop;
  ASSERT_TRUE(mailbox.post(events({"a"}), {}));
  ASSERT_TRUE(mailbox.post(events({"b"}), {}));
  auto past = Clock::now() - 1ms;

  EXPECT_EQ(mailbox.wait(past, stop.get_token()).wake, Wake::tick);
  auto first = mailbox.wait(Clock::now() + 1h, stop.get_token());
  ASSERT_EQ(first.wake, Wake::message);
  EXPECT_EQ(std::get<StreamEvents>(*first.message).events.at(0).event, "a");

  stop.request_stop();
  // The deadline is past and "b" is still queued, yet the stop is reported.
  EXPECT_EQ(mailbox.wait(past, stop.get_token()).wake, Wake::stop);
  // An empty token and no deadline leave a message as the one possible result. Getting "b" shows
  // that neither the tick nor the stop threw it away.
  auto second = mailbox.wait(std::nullopt, {});
  ASSERT_EQ(second.wake, Wake::message);
  EXPECT_EQ(std::get<StreamEvents>(*second.message).events.at(0).event, "b");
}

TEST(StreamMailbox, WaitWakesForATickAMessageAndAStop) {
  StreamMailbox mailbox;
  auto start = Clock::now();
  EXPECT_EQ(mailbox.wait(start + 30ms, {}).wake, Wake::tick);
  EXPECT_GE(Clock::now() - start, 30ms);

  // Declared after the mailbox, so it is joined before the mailbox is destroyed, even when an
  // assertion returns early.
  std::jthread poster([&] {
    std::this_thread::sleep_for(20ms);
    mailbox.post(StreamOpened{}, {});
  });
  auto taken = mailbox.wait(Clock::now() + 1h, {});
  ASSERT_EQ(taken.wake, Wake::message);
  EXPECT_TRUE(std::holds_alternative<StreamOpened>(*taken.message));

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  start = Clock::now();
  // Without a deadline, the stop alone can end this wait, so the mailbox has to be woken by the
  // token itself.
  EXPECT_EQ(mailbox.wait(std::nullopt, stop.get_token()).wake, Wake::stop);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(StreamMailbox, AFullMailboxBlocksThePosterUntilRoomOrStopOrClose) {
  // With room for one message, the first post fills the mailbox and the next has to wait.
  StreamMailbox mailbox(1);
  ASSERT_TRUE(mailbox.post(StreamOpened{}, {}));
  std::atomic<bool> posted{false};
  std::jthread poster([&] { posted = mailbox.post(events({"x"}), {}); });
  // Gives the thread time to reach the blocked post; checked at once, the flag would be false
  // merely because the thread had not started.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(posted);
  // Taking the message frees the one place and "x" moves into it. The mailbox is therefore full
  // again for the two posts below.
  mailbox.wait(std::nullopt, {});
  poster.join();
  EXPECT_TRUE(posted);

  std::stop_source stop;
  // The flag is still true from "x", so finding it false after the join shows that the stopped
  // post returned false.
  std::jthread blocked([&] { posted = mailbox.post(events({"y"}), stop.get_token()); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  blocked.join();
  EXPECT_FALSE(posted);

  // Nobody reads and the token is empty, so the close is what releases this post and lets the join
  // return.
  std::jthread closed([&] { posted = mailbox.post(events({"z"}), {}); });
  std::this_thread::sleep_for(20ms);
  mailbox.close();
  closed.join();
  EXPECT_FALSE(posted);
}

// Reading the delay does not move it; advancing does. From 2 s it doubles to 4, 8 and 16, and the
// next step, 32, is held at 30 and stays there until a reset.
TEST(ReconnectBackoff, DoublesToTheLargestAndStartsOverAfterAConnection) {
  ReconnectBackoff backoff(2s, 30s);
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 7; ++i) {
    waits.push_back(backoff.delay());
    backoff.advance();
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 30s, 30s, 30s}));
  backoff.reset();
  EXPECT_EQ(backoff.delay(), 2s);
}

TEST(SleepOrShutdown, EndsAtTheDelayOrAtOnceOnStop) {
  auto start = Clock::now();
  sleep_or_shutdown({}, 20ms);
  EXPECT_GE(Clock::now() - start, 20ms);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  start = Clock::now();
  // The stop comes about 20 ms into a delay of an hour, so returning within a second means the
  // sleep was cut short.
  sleep_or_shutdown(stop.get_token(), 1h);
  EXPECT_LT(Clock::now() - start, 1s);
}

// Each test sets the server's reply before it builds a connection, because building one is enough
// to send the request. The server and sender are members, so they outlive a connection that is
// local to a test body.
class Connection : public ::testing::Test {
 protected:
  // Every message of one connection until it ended, as short texts.
  std::vector<std::string> drain(StreamConnection& connection) {
    std::vector<std::string> seen;
    while (true) {
      // The deadline is renewed for each message, so it limits the silence between messages, not
      // the whole run.
      auto taken = connection.mailbox().wait(Clock::now() + 5s, {});
      // The token is empty, so anything but a message is a tick. It becomes a text in the result,
      // which makes a stuck connection fail the comparison instead of hanging the test.
      if (taken.wake != Wake::message) {
        seen.push_back("(time-out)");
        return seen;
      }
      if (std::holds_alternative<StreamOpened>(*taken.message)) seen.push_back("opened");
      // One text per batch keeps the batch borders visible: two events in one batch give "events
      // ready,ping", in two batches they would give two texts.
      if (auto* batch = std::get_if<StreamEvents>(&*taken.message)) {
        std::string names;
        for (auto& event : batch->events) names += (names.empty() ? "" : ",") + event.event;
        seen.push_back("events " + names);
      }
      // The end is the last message of a connection, so draining stops here. The opened flag tells
      // a stream that broke off from one that was never established.
      if (auto* ended = std::get_if<StreamEnded>(&*taken.message)) {
        seen.push_back(std::string(ended->opened ? "ended " : "failed ") + ended->error);
        return seen;
      }
    }
  }

  FakeHttpServer server;
  testing::LoopbackSender send;
};

TEST_F(Connection, PostsOpenedOneBatchPerChunkAndHowItEnded) {
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> expected;
  };
  // The second chunk finishes a name cut in the middle. The first must yield "ready,ping" as one
  // batch and hold back "invi" until "tation" and the blank line arrive.
  auto closed =
      Reply::stream({{0ms, "event: ready\n\nevent: ping\n\nevent: invi"}, {10ms, "tation\n\n"}}, Reply::End::complete);
  auto dropped = Reply::stream({{0ms, "event: ready\n\n"}}, Reply::End::close);
  const Case cases[] = {
      {"body ends", closed, {"opened", "events ready,ping", "events invitation", "ended SSE 连接已关闭"}},
      {"connection dropped", dropped, {"opened", "events ready", "ended 读取 SSE 事件失败: "}},
      {"refused", Reply::text(503, ""), {"failed 连接 SSE 失败: 503 Service Unavailable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/agents/events/stream", c.reply);
    StreamConnection connection(server.url(), send);
    auto seen = drain(connection);
    // Stops the case here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(seen.size(), c.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // The HTTP layer's text after the context is its own.
      EXPECT_TRUE(seen[i].starts_with(c.expected[i])) << seen[i];
    }
  }
}

TEST_F(Connection, StopAbandonsAConnectThatIsNeverAnswered) {
  auto hung = Reply::json(200, "{}");
  // The delay is far longer than the test, so the connection is still waiting for its response
  // when it is destroyed.
  hung.delay = 1h;
  server.on("GET", "/agents/events/stream", hung);
  auto connection = std::make_unique<StreamConnection>(server.url(), send);
  // Makes sure the request has reached the server; otherwise the reset could come before the
  // connection had begun to wait.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  auto start = Clock::now();
  // Destroying the connection has to stop its thread and wait for it, which is the time measured
  // here.
  connection.reset();
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(Connection, AFullMailboxHoldsTheStreamBackUntilTheEngineReads) {
  std::vector<Piece> pieces;
  for (int i = 0; i < 20; ++i) pieces.push_back({1ms, "event: e" + std::to_string(i) + "\n\n"});
  server.on("GET", "/agents/events/stream", Reply::stream(pieces, Reply::End::complete));
  // Room for two messages against twenty pieces sent about 1 ms apart, with no reader for the
  // first 100 ms.
  StreamConnection connection(server.url(), send, 2);
  std::this_thread::sleep_for(100ms);  // the thread fills the mailbox and waits
  auto seen = drain(connection);
  std::string names, expected;
  for (auto& line : seen) {
    // Skips the seven characters of "events " and joins the names again. How the pieces were
    // grouped into batches then makes no difference, while a lost, doubled or reordered event
    // does.
    if (line.starts_with("events ")) names += line.substr(7) + ",";
  }
  for (int i = 0; i < 20; ++i) expected += "e" + std::to_string(i) + ",";
  EXPECT_EQ(names, expected);
  EXPECT_EQ(seen.back(), "ended SSE 连接已关闭");
}

}  // namespace
}  // namespace kestro::core
