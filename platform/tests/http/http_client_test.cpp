/*
 * Drives the HTTP client against a fake server on the loopback interface and checks both ends:
 * what the caller gets back and what the server recorded. A test registers replies by method and
 * path, sends through the shared client and then reads the server's list of requests. send gathers
 * the whole body, while stream passes the head and then the chunks to callbacks that can end the
 * transfer. A failure before the status arrives is the result's error; one after it leaves a
 * response whose body_error is set. Time-outs, stop tokens, redirects and refused input are
 * checked against these two forms.
 */
#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/support/fake_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using kestro::http::Client;
using kestro::http::Header;
using kestro::http::Request;
using kestro::http::Response;
using kestro::testing::FakeHttpServer;
using kestro::testing::Piece;
using kestro::testing::Reply;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "kestro-assistant/1.0.0";

// GoogleTest builds a new fixture for each test, so request counts start at zero and replies do
// not carry over.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    // Loopback only: a proxy from the environment must not take the test traffic.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      // Changes the environment of the whole process, and does so before the client is created.
      unsetenv(name);
    }
    // No default idle limit is set, so the time-outs seen with this client come from the request
    // itself.
    auto created = Client::create(
        {.user_agent = std::string(kUserAgent), .default_connect_timeout = 5s, .default_idle_timeout = std::nullopt});
    // An ASSERT cannot be used in a constructor, because it returns from the function.
    EXPECT_TRUE(created.has_value());
    client = *created;
  }

  // Sets the address only. The method stays at its default, which the server sees as GET, and
  // tests change the other fields on the returned copy.
  Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
  }

  // Declared before the client, so it is destroyed after the fixture has let go of the client.
  FakeHttpServer server;
  std::shared_ptr<Client> client;
};

TEST_F(HttpClientTest, SendsHeadersAndReadsStatusHeadersAndBody) {
  Reply reply = Reply::json(201, R"({"ok":true})");
  reply.headers.emplace_back("X-Reply", "yes");
  // The escaped slash must reach the server as %2F; decoding it would turn one path segment into
  // two.
  server.on("GET", "/items/a%2Fb/c", reply);

  Request request = get(server.url("/items/a%2Fb/c?status=pending&limit=20"));
  // A tab is allowed inside a value, unlike the control characters refused further down. The third
  // member, true, marks a header as sensitive, which matters once a redirect leaves the origin.
  request.headers = {{"X-Trace", "a\tb"}, {"X-Empty", ""}, {"Authorization", "Bearer t", true}};
  auto response = client->send(request);

  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->reason, "Created");
  EXPECT_EQ(response->body, R"({"ok":true})");
  // The reply carries "X-Reply", so finding it in lower case shows that the lookup ignores case.
  EXPECT_EQ(response->header("x-reply"), "yes");
  EXPECT_FALSE(response->body_error);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/items/a%2Fb/c");
  EXPECT_EQ(seen[0].query, "status=pending&limit=20");
  EXPECT_EQ(seen[0].header("User-Agent"), kUserAgent);
  EXPECT_EQ(seen[0].header("X-Trace"), "a\tb");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
}

TEST_F(HttpClientTest, PostSendsTheBodyBytesAsGiven) {
  server.on("POST", "/submit", Reply::json(200, "{}"));
  // The bodies run from empty to 5000 bytes. No size may bring in an Expect header, which would
  // have the client ask the server before sending the body.
  std::string large(5000, 'x');
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
  } cases[] = {{"application/json", R"({"a":1,"b":"\u00e9"})"}, {std::nullopt, large}, {"application/json", ""}};

  for (const auto& c : cases) {
    Request request = get(server.url("/submit"));
    request.method = "POST";
    request.body = c.body;
    if (c.content_type) request.headers.push_back({"Content-Type", *c.content_type});
    auto response = client->send(request);
    ASSERT_TRUE(response) << response.error();
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.header("Content-Type"), c.content_type);  // no form type made up by the client
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
  }
}

// The headers are counted because a lookup by name gives one value and would hide a default sent
// beside the caller's.
TEST_F(HttpClientTest, CallerUserAgentReplacesTheDefault) {
  Request request = get(server.url("/"));
  request.headers = {{"User-Agent", "other/2"}};
  ASSERT_TRUE(client->send(request));
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("User-Agent"), "other/2");
  EXPECT_EQ(
      std::count_if(seen.headers.begin(), seen.headers.end(), [](const auto& h) { return h.first == "User-Agent"; }),
      1);
}

// The reserved domain never resolves: no name server is asked, also not after a redirect.
TEST_F(HttpClientTest, NamesUnderTheInvalidDomainFailWithoutALookup) {
  // Capital letters, a final dot and a port must not keep a name from being recognised as part of
  // the reserved domain.
  for (std::string url : {"https://releases.example.invalid/x", "http://INVALID./", "http://a.b.Invalid:8080/"}) {
    auto sent = client->send(get(url));
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error(), "error sending request: could not resolve host") << url;
  }
  server.on("GET", "/hop", Reply::redirect(302, "http://platform.example.invalid/y"));
  auto redirected = client->send(get(server.url("/hop")));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error(), "error sending request: could not resolve host");
}

TEST_F(HttpClientTest, ReusesTheConnectionBetweenRequests) {
  server.on("GET", "/a", Reply::json(200, "1"));
  ASSERT_TRUE(client->send(get(server.url("/a"))));
  ASSERT_TRUE(client->send(get(server.url("/a"))));
  // send_once works without the shared client, so it cannot use the connection which that client
  // keeps open.
  auto once = kestro::http::send_once(
      get(server.url("/a")),
      {.user_agent = "once/1", .default_connect_timeout = std::nullopt, .default_idle_timeout = std::nullopt});
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(once->body, "1");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The client's port identifies a TCP connection: equal ports mean it was reused, a different one
  // that a new connection was opened.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_NE(seen[1].remote_port, seen[2].remote_port);
  EXPECT_EQ(seen[2].header("User-Agent"), "once/1");
}

// Every row has one bad part and is otherwise valid, so the error text shows which check refused
// it. A space in the method or a line break in the address or a header would change the request's
// framing, which is why they are refused and not passed on.
TEST_F(HttpClientTest, RefusesBadAddressesAndHeadersWithoutSendingAnything) {
  struct Case {
    std::string url;
    Header header;
    std::string method;
    std::string error;
  } cases[] = {
      {"file:///etc/passwd", {"X-A", "1"}, "GET", "builder error: URL scheme is not allowed"},
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/",
       {"X-A", "1"},
       "GET",
       "builder error: URL scheme is not allowed"},
      {"no address", {"X-A", "1"}, "GET", "builder error: invalid URL"},
      // Ids go into paths unchanged; one with a line break must not split the request line.
      {server.url("/invitations/1\r\nX-Injected: 1"), {"X-A", "1"}, "GET", "builder error: invalid URL"},
      {server.url("/"), {"X-A", "a\nInjected: 1"}, "GET", "builder error: invalid header value"},
      {server.url("/"), {"X-A", "a\rb"}, "GET", "builder error: invalid header value"},
      {server.url("/"), {"X-A", std::string("a\0b", 3)}, "GET", "builder error: invalid header value"},
      {server.url("/"), {"X-A", "a\x01"}, "GET", "builder error: invalid header value"},
      {server.url("/"), {"X-A", "a\x7F"}, "GET", "builder error: invalid header value"},
      {server.url("/"), {"Bad Name", "1"}, "GET", "builder error: invalid header name"},
      {server.url("/"), {"X-A", "1"}, "GET /x", "builder error: invalid HTTP method"},
  };
  for (const auto& c : cases) {
    Request request = get(c.url);
    request.method = c.method;
    request.headers = {c.header};
    auto sent = client->send(request);
    ASSERT_FALSE(sent) << c.url;
    EXPECT_EQ(sent.error(), c.error) << c.url;
    // The same rows go through stream, so both ways of sending must apply the same checks and give
    // the same texts.
    auto streamed = client->stream(
        request, [](const Response&) { return true; }, [](std::string_view) { return true; });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), c.error);
  }
  // The refusals have to come before anything is sent, so the server has seen no request from
  // either loop half.
  EXPECT_EQ(server.request_count(), 0u);
}

// An origin is scheme, host and port together. Leaving it drops the headers marked sensitive; the
// others and the user agent travel on.
TEST_F(HttpClientTest, SensitiveHeadersStayOnTheirOrigin) {
  FakeHttpServer other;
  other.on("GET", "/landing", Reply::json(200, "other"));
  server.on("GET", "/landing", Reply::json(200, "same"));
  struct Case {
    std::string location;
    const FakeHttpServer* lands_on;
    bool keeps_secrets;
  } cases[] = {
      {"/landing", &server, true},
      {server.url("/landing"), &server, true},
      {other.url("/landing"), &other, false},              // another port
      {server.localhost_url("/landing"), &server, false},  // another host name
  };
  for (const auto& c : cases) {
    server.on("GET", "/start", Reply::redirect(302, c.location));
    // The count is taken per round, because both servers keep the requests of earlier rounds.
    auto before = c.lands_on->request_count();
    Request request = get(server.url("/start"));
    request.headers = {{"Authorization", "Bearer secret", true}, {"X-Api-Key", "k", true}, {"X-Plain", "p"}};
    auto response = client->send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    auto landed = c.lands_on->requests();
    // When the redirect lands on the first server it has seen both /start and /landing, so two
    // requests are added; the other server sees the landing alone. The localhost row also adds
    // two, yet loses its secrets, as the same server under another name is another origin.
    ASSERT_EQ(landed.size(), before + (c.lands_on == &server ? 2 : 1)) << c.location;
    const auto& last = landed.back();
    EXPECT_EQ(last.path, "/landing");
    EXPECT_EQ(last.header("X-Plain"), "p");
    EXPECT_EQ(last.header("Authorization").has_value(), c.keeps_secrets) << c.location;
    // X-Api-Key is no standard credential header, so its fate shows that the mark decides and not
    // a list of known names.
    EXPECT_EQ(last.header("X-Api-Key").has_value(), c.keeps_secrets) << c.location;
    EXPECT_EQ(last.header("User-Agent"), kUserAgent);
  }
}

// After 301, 302 or 303 a POST goes on as a GET without a body; 307 and 308 repeat the method and
// the body. /landing answers both methods, so a wrong choice shows up in the recorded request and
// not as a missing page.
TEST_F(HttpClientTest, RedirectStatusDecidesMethodAndBody) {
  server.on("POST", "/landing", Reply::json(200, "posted"));
  server.on("GET", "/landing", Reply::json(200, "got"));
  struct Case {
    int status;
    std::string method;
    std::string body;
  } cases[] = {{301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "{}"}, {308, "POST", "{}"}};
  for (const auto& c : cases) {
    server.on("POST", "/start", Reply::redirect(c.status, "/landing"));
    Request request = get(server.url("/start"));
    request.method = "POST";
    request.body = "{}";
    request.headers = {{"Content-Type", "application/json"}};
    auto response = client->send(request);
    ASSERT_TRUE(response) << response.error();
    auto last = server.requests().back();
    EXPECT_EQ(last.method, c.method) << c.status;
    EXPECT_EQ(last.body, c.body) << c.status;
  }
}

TEST_F(HttpClientTest, RedirectNotFollowedWhenDisabled) {
  server.on("GET", "/start", Reply::redirect(302, "/landing"));
  Request request = get(server.url("/start"));
  request.follow_redirects = false;
  auto response = client->send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("Location"), "/landing");
  // One request means that the Location was handed to the caller and not visited.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, BadRedirectsFail) {
  server.on("GET", "/file", Reply::redirect(302, "file:///etc/passwd"));
  server.on("GET", "/loop", Reply::redirect(302, "/loop"));
  auto to_file = client->send(get(server.url("/file")));
  ASSERT_FALSE(to_file);
  EXPECT_EQ(to_file.error(), "error following redirect: invalid or disallowed location");
  auto loop = client->send(get(server.url("/loop")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "error following redirect: too many redirects");
  // /file is asked for once. /loop is asked for 11 times: the first request and ten followed
  // redirects, after which the client gives up.
  EXPECT_EQ(server.request_count(), 1u + 11u);
}

TEST_F(HttpClientTest, TimeOutsEndTheRequest) {
  Reply slow_head = Reply::json(200, "late");
  slow_head.delay = 3s;
  // The first piece comes at once and the second 3s later, so the 300ms limits strike when the
  // status and "abc" are already there.
  Reply slow_body = Reply::stream({{0ms, "abc"}, {3s, "def"}}, Reply::End::complete);
  server.on("GET", "/slow-head", slow_head);
  server.on("GET", "/slow-body", slow_body);

  // timeout and idle are each tried against a late head and a late body. What decides the form of
  // the failure is not which limit ran out but whether a status had arrived.
  struct Case {
    std::string path;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> idle;
    std::optional<std::string> error;       // no status received
    std::optional<std::string> body_error;  // status received, body cut short
  } cases[] = {
      {"/slow-head", 300ms, std::nullopt, "operation timed out", std::nullopt},
      {"/slow-head", std::nullopt, 300ms, "operation timed out", std::nullopt},
      {"/slow-body", 300ms, std::nullopt, std::nullopt, "error reading response body: operation timed out"},
      {"/slow-body", std::nullopt, 300ms, std::nullopt, "error reading response body: operation timed out"},
  };
  for (const auto& c : cases) {
    Request request = get(server.url(c.path));
    request.timeout = c.timeout;
    request.idle_timeout = c.idle;
    auto start = Clock::now();
    auto response = client->send(request);
    // Half of the server's 3s delay: enough room for a slow machine, yet too short for a client
    // that waited for the late part.
    EXPECT_LT(Clock::now() - start, 1500ms) << c.path;
    if (c.error) {
      ASSERT_FALSE(response) << c.path;
      EXPECT_EQ(response.error(), *c.error);
    } else {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->status, 200);
      // What arrived before the limit is kept and returned beside the body error.
      EXPECT_EQ(response->body, "abc");
      EXPECT_EQ(response->body_error, c.body_error);
    }
  }
}

TEST_F(HttpClientTest, DefaultIdleLimitOnlyForSendsWithoutTimeOuts) {
  Reply slow_head = Reply::json(200, "late");
  // Three times the guarded client's idle limit of 200ms, and well below the 2s that the later
  // rows set for themselves.
  slow_head.delay = 600ms;
  server.on("GET", "/slow-head", slow_head);
  server.on("GET", "/events", Reply::stream({{0ms, "a"}, {600ms, "b"}}, Reply::End::complete));
  auto guarded = Client::create(
      {.user_agent = std::string(kUserAgent), .default_connect_timeout = 5s, .default_idle_timeout = 200ms});
  ASSERT_TRUE(guarded);

  struct Case {
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> idle;
    bool answered;
  } cases[] = {
      {std::nullopt, std::nullopt, false},  // the client's idle limit
      {2s, std::nullopt, true},             // a time-out of its own replaces the idle limit
      {std::nullopt, 2s, true},             // so does an idle limit of its own
  };
  for (const auto& c : cases) {
    Request request = get(server.url("/slow-head"));
    request.timeout = c.timeout;
    request.idle_timeout = c.idle;
    auto response = (*guarded)->send(request);
    ASSERT_EQ(response.has_value(), c.answered) << (response ? response->body : response.error());
    if (!c.answered) {
      EXPECT_EQ(response.error(), "operation timed out");
    }
  }

  // A stream idles between its pieces for as long as it likes.
  std::string body;
  // The pause of 600ms between the pieces is longer than the client's 200ms limit, but that
  // default does not apply to streams, so both pieces arrive.
  auto streamed = (*guarded)->stream(
      get(server.url("/events")), [](const Response&) { return true; },
      [&](std::string_view chunk) {
        body += chunk;
        return true;
      });
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_FALSE(streamed->body_error);
  EXPECT_EQ(body, "ab");
}

// One reply stops after 5 bytes of its body, the other is a stream closed before its proper end.
// Both keep status 200, so a caller that looks at the status alone would take a partial body for a
// whole one.
TEST_F(HttpClientTest, BodyCutMidWayGivesBodyError) {
  Reply plain = Reply::json(200, R"({"success":true,"data":1})");
  plain.cut_after = 5;
  Reply chunked = Reply::stream({{0ms, "abc"}}, Reply::End::close);
  server.on("GET", "/plain", plain);
  server.on("GET", "/chunked", chunked);
  for (std::string path : {"/plain", "/chunked"}) {
    auto response = client->send(get(server.url(path)));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body_error, "error reading response body: connection closed before the body was complete")
        << path;
  }
}

TEST_F(HttpClientTest, ConnectionRefusedIsAnError) {
  // Starting a server and destroying it gives an address whose port was just in use and now has no
  // listener. The address is read first, while the server still exists.
  auto closed = std::make_unique<FakeHttpServer>();
  auto url = closed->url("/");
  closed.reset();
  auto response = client->send(get(url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request: connection refused");
}

TEST_F(HttpClientTest, StopTokenCancelsASendWaitingForItsAnswer) {
  Reply slow = Reply::json(200, "late");
  slow.delay = 5s;
  server.on("GET", "/slow", slow);
  std::stop_source stop;
  std::jthread stopper([&] {
    // Waiting for the request to arrive makes the stop hit a send that is waiting for its answer,
    // not one that has yet to connect.
    server.wait_for_requests(1, 2s);
    stop.request_stop();
  });
  auto start = Clock::now();
  auto response = client->send(get(server.url("/slow")), stop.get_token());
  // Well below the 5s delay, so the send cannot have ended by receiving the late answer.
  EXPECT_LT(Clock::now() - start, 1500ms);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "request cancelled");
}

TEST_F(HttpClientTest, StreamDeliversTheHeadBeforeOddChunks) {
  // The cuts fall inside a word, inside the JSON and between the two line breaks that end an
  // event. The client must pass the bytes on without looking for event borders.
  std::vector<std::string> sent = {"da", "ta: {\"a\"", ":1}\n", "\ndata: 2\n\n", "e"};
  std::vector<Piece> pieces;
  for (const auto& text : sent) pieces.push_back({30ms, text});
  server.on("GET", "/events", Reply::stream(pieces, Reply::End::complete));

  std::optional<std::uint16_t> head_status;
  bool chunk_before_head = false;
  std::vector<std::string> chunks;
  Request request = get(server.url("/events"));
  request.headers = {{"Authorization", "Bearer t", true}};
  auto result = client->stream(
      request,
      [&](const Response& head) {
        head_status = head.status;
        EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
        return true;
      },
      [&](std::string_view chunk) {
        // Once set the flag stays set, so a single chunk delivered before the head is enough to
        // fail the check.
        chunk_before_head = chunk_before_head || !head_status;
        chunks.emplace_back(chunk);
        return true;
      });

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  // The chunks went to the callback, so the returned response has the status but no body.
  EXPECT_TRUE(result->body.empty());
  EXPECT_FALSE(result->body_error);
  EXPECT_EQ(head_status, 200);
  EXPECT_FALSE(chunk_before_head);
  // Neighbouring pieces may be joined on the way, so the count is a lower limit and the exact
  // check is made on the joined text.
  EXPECT_GE(chunks.size(), 3u);  // the pieces arrive as they are sent, not gathered
  std::string joined;
  for (const auto& chunk : chunks) joined += chunk;
  EXPECT_EQ(joined, "data: {\"a\":1}\n\ndata: 2\n\ne");
}

TEST_F(HttpClientTest, StreamCallbacksCanEndTheTransfer) {
  server.on("GET", "/events", Reply::stream({{0ms, "first"}}));
  server.on("GET", "/bad", Reply::text(502, "bad gateway"));
  int chunks = 0;
  auto by_chunk = client->stream(
      get(server.url("/events")), [](const Response&) { return true; },
      [&](std::string_view) {
        ++chunks;
        return false;
      });
  // Ending the transfer from a callback is the caller's choice, so it counts as a success without
  // a body error.
  ASSERT_TRUE(by_chunk) << by_chunk.error();
  EXPECT_EQ(chunks, 1);
  EXPECT_FALSE(by_chunk->body_error);

  auto by_head = client->stream(
      get(server.url("/bad")), [](const Response& head) { return head.status < 300; },
      [&](std::string_view) {
        ++chunks;
        return true;
      });
  ASSERT_TRUE(by_head) << by_head.error();
  EXPECT_EQ(by_head->status, 502);
  EXPECT_EQ(by_head->reason, "Bad Gateway");
  // The counter still has its value from the first stream: a head callback that returns false
  // keeps the error page's body from reaching the chunk callback.
  EXPECT_EQ(chunks, 1);
}

TEST_F(HttpClientTest, StopTokenEndsAnIdleStreamQuickly) {
  server.on("GET", "/events", Reply::stream({{0ms, "data: 1\n\n"}}));
  std::stop_source stop;
  // Written by the stopper thread and read by the test thread, hence atomic.
  std::atomic<Clock::time_point> stopped_at{};
  std::jthread stopper;
  auto result = client->stream(
      get(server.url("/events")), [](const Response&) { return true; },
      [&](std::string_view) {
        // Starts the stopper at the first chunk only. Assigning to a jthread that is still running
        // would first ask it to stop and join it, which would block this callback.
        if (!stopper.joinable()) {
          stopper = std::jthread([&] {
            std::this_thread::sleep_for(100ms);  // the stream is idle by now
            stopped_at = Clock::now();
            stop.request_stop();
          });
        }
        return true;
      },
      stop.get_token());
  // Taken before the join, so that waiting for the stopper does not count towards the measured
  // time.
  auto ended_at = Clock::now();
  stopper.join();

  // A stop that comes after the head ends the stream as a success with its status, whereas a send
  // stopped before its answer returns an error.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_FALSE(result->body_error);
  EXPECT_LT(ended_at - stopped_at.load(), 200ms);
}

TEST_F(HttpClientTest, SendsRunWhileAStreamIsOpenOnAnotherThread) {
  server.on("GET", "/events", Reply::stream({{0ms, "data: 1\n\n"}}));
  server.on("GET", "/a", Reply::json(200, "1"));
  std::atomic<bool> streaming{false};
  // The jthread passes in its own stop token, which goes on to the stream. Its destructor requests
  // the stop and joins, so leaving the test ends the open stream.
  std::jthread reader([&](std::stop_token stop) {
    auto result = client->stream(
        get(server.url("/events")), [](const Response&) { return true; },
        [&](std::string_view) {
          streaming = true;
          return true;
        },
        stop);
    EXPECT_TRUE(result);
  });
  // The stream's request must have reached the server before the senders start, or they might run
  // with no stream open.
  ASSERT_TRUE(server.wait_for_requests(1, 2s));
  std::vector<std::jthread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto response = client->send(get(server.url("/a")));
        EXPECT_TRUE(response && response->body == "1");
      }
    });
  }
  // Destroying the jthreads joins them. The senders take no stop token, so they finish their five
  // requests before the count is read.
  senders.clear();
  EXPECT_TRUE(streaming);
  // One request for the stream and 4 threads times 5 sends: 1 + 20 = 21.
  EXPECT_EQ(server.request_count(), 21u);
}

// A code without an entry in the table, such as 418 or 599 here, gives an empty phrase and not an
// error or a made-up text.
TEST(ReasonPhrase, StandardTableOrEmpty) {
  struct Case {
    std::uint16_t status;
    std::string_view phrase;
  } cases[] = {{200, "OK"},
               {204, "No Content"},
               {401, "Unauthorized"},
               {409, "Conflict"},
               {429, "Too Many Requests"},
               {502, "Bad Gateway"},
               {503, "Service Unavailable"},
               {418, ""},
               {599, ""}};
  for (const auto& c : cases) EXPECT_EQ(kestro::http::reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
