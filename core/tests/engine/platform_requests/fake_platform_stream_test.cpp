// The fake platform's live event stream as the engine's stream request sees it: pushed events
// arrive while the stream is open, a closed stream ends the request, a refused one is a status, and
// a client that went away frees its connection.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "../road_support/platform_fixture.hpp"
#include "platform_client/platform_api.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

class FakePlatformStreamTest : public PlatformFixture {};

TEST_F(FakePlatformStreamTest, PushedEventsArriveUntilTheStreamIsClosed) {
  std::vector<std::string> names;
  std::atomic<std::size_t> received = 0;
  std::atomic<bool> opened = false;
  std::jthread reader([&](std::stop_token stop) {
    auto ended = connect_agent_event_stream(
        platform.base_url(), requests,
        [&] {
          opened = true;
          return true;
        },
        [&](SseEvent event) {
          names.push_back(event.event + ":" + (event.data ? event.data->dump() : "-"));
          ++received;
          return true;
        },
        stop);
    EXPECT_TRUE(ended);
  });
  ASSERT_TRUE(platform.wait_for_stream_connections(1, 5s));
  for (int i = 0; i < 100 && platform.open_stream_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(platform.push_event("ready", {{"epoch", "e1"}}), 1u);
  EXPECT_EQ(platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 2}}), 1u);
  for (int i = 0; i < 200 && received < 2; ++i) std::this_thread::sleep_for(10ms);
  platform.close_streams();
  reader.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(names, (std::vector<std::string>{R"(ready:{"epoch":"e1"})",
                                             R"(invitation:{"epoch":"e1","invitation_version":2})"}));
  EXPECT_EQ(platform.open_stream_count(), 0u);
}

TEST_F(FakePlatformStreamTest, ARefusedStreamIsAnsweredWithItsStatus) {
  platform.refuse_streams(Reply::json(503, R"({"success":false,"message":"维护中"})"));
  auto ended = connect_agent_event_stream(
      platform.base_url(), requests, [] { return true; }, [](SseEvent) { return true; }, {});
  ASSERT_FALSE(ended);
  EXPECT_NE(ended.error().find("维护中"), std::string::npos) << ended.error();
}

TEST_F(FakePlatformStreamTest, AClientThatLeftFreesItsStreamWhileIdle) {
  std::stop_source stop;
  std::jthread reader([&] {
    (void)connect_agent_event_stream(
        platform.base_url(), requests, [] { return true; }, [](SseEvent) { return true; }, stop.get_token());
  });
  ASSERT_TRUE(platform.wait_for_stream_connections(1, 5s));
  for (int i = 0; i < 100 && platform.open_stream_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(platform.open_stream_count(), 1u);
  stop.request_stop();
  reader.join();
  for (int i = 0; i < 300 && platform.open_stream_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(platform.open_stream_count(), 0u);
}

}  // namespace
}  // namespace kestro::core::testing
