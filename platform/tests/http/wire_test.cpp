// What goes over the wire: one receipt per request, HTTP/1.1, bounded bodies. A raw loopback server
// here can do what a well-behaved one never does: read a request and close without answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.hpp"
#include "tests/support/fake_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using kestro::http::Client;
using kestro::http::Request;

// Answers GETs with a kept-alive 200; reads any other request whole and closes the connection
// without a word, as a server that crashed after processing does. One thread per connection.
class DroppingServer {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back into port_. The accepting thread starts last, once the socket is listening; a client
  // that connects before the first accept4 waits in the backlog.
  DroppingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. Shutting the listener down wakes a blocked accept4, and joining that thread
  // guarantees that open_ and handlers_ stop growing. Only then are the remaining connections shut
  // down, which ends each handler's blocked recv so that the last joins can finish.
  ~DroppingServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    {
      // Held for this block only: a finishing handler needs the same mutex to remove its
      // descriptor, so joining under the lock would deadlock.
      std::lock_guard guard(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& handler : handlers_) handler.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The request lines received, each with the number of the connection it came on.
  std::vector<std::pair<std::string, int>> received() const {
    std::lock_guard guard(mutex_);
    return received_;
  }

 private:
  void serve() {
    // Bounded: a test makes a handful of connections.
    for (int connection = 0; connection < 32 && !stopping_; ++connection) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard guard(mutex_);
        // Listed before its handler starts, so the handler's erase finds the descriptor and the
        // destructor can reach every connection still being served.
        open_.push_back(fd);
      }
      handlers_.emplace_back([this, fd, connection] {
        handle(fd, connection);
        {
          std::lock_guard guard(mutex_);
          // Erased before the close. Once closed, the number can be handed out again, and the
          // destructor would then shut down an unrelated descriptor.
          std::erase(open_, fd);
        }
        ::close(fd);
      });
    }
  }

  // Serves requests in turn until the peer closes, a call fails or a non-GET arrives. The buffer
  // outlives each request, so bytes read past the end of one become the start of the next.
  void handle(int fd, int connection) {
    std::string buffer;
    for (;;) {
      auto head_end = buffer.find("\r\n\r\n");
      while (head_end == std::string::npos) {
        char chunk[4096];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(got));
        head_end = buffer.find("\r\n\r\n");
      }
      std::string head = buffer.substr(0, head_end);
      std::size_t body_length = 0;
      if (auto at = head.find("Content-Length: "); at != std::string::npos) {
        // 16 is the length of "Content-Length: ". Without that header the body counts as empty.
        body_length = std::stoul(head.substr(at + 16));
      }
      // The 4 is the blank line's "\r\n\r\n". With a 60-byte head and the 11-byte body
      // {"claim":1}, the loop reads until the buffer holds 75 bytes.
      while (buffer.size() < head_end + 4 + body_length) {
        char chunk[4096];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
      buffer.erase(0, head_end + 4 + body_length);
      std::string line = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard guard(mutex_);
        // Recorded before the reply or the close, so a client whose send has returned finds its
        // request in received().
        received_.emplace_back(line, connection);
      }
      if (!line.starts_with("GET ")) return;  // processed, never answered
      std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would end the
      // whole test process.
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the accepting thread reads it without the mutex.
  std::atomic<bool> stopping_{false};
  // Guards received_ and open_; mutable so that the const received() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, int>> received_;
  std::vector<int> open_;
  std::vector<std::thread> handlers_;  // touched by the accepting thread, then joined after it
  std::thread thread_;
};

std::shared_ptr<Client> make_client() {
  // libcurl takes proxies from the environment, and one set there could keep requests from
  // reaching the loopback server directly. The variables are cleared for the whole process.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  auto client = Client::create({.user_agent = "wire/1", .default_connect_timeout = 5s, .default_idle_timeout = 10s});
  EXPECT_TRUE(client);
  return *client;
}

TEST(HttpWire, ARequestThatChangesSomethingIsSentOnceEvenWhenItsAnswerIsLost) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
  } cases[] = {{"POST", R"({"claim":1})"}, {"POST", std::nullopt}, {"PUT", "{}"}, {"DELETE", std::nullopt}};
  for (const auto& c : cases) {
    // A fresh server for each case restarts the connection numbers at 0 and empties the record, so
    // three entries are expected: the two GETs on connection 0, then the change on connection 1.
    DroppingServer server;
    auto client = make_client();
    // A pooled connection the server keeps open: the one libcurl would reuse and then resend on.
    Request warm;
    warm.url = server.url("/warm");
    ASSERT_TRUE(client->send(warm));
    ASSERT_TRUE(client->send(warm));

    Request change;
    change.method = c.method;
    change.url = server.url("/claim");
    change.body = c.body;
    auto answer = client->send(change);
    ASSERT_FALSE(answer) << c.method;
    EXPECT_EQ(answer.error(), "error sending request: connection closed before a response arrived") << c.method;

    auto seen = server.received();
    // A silent resend would show up here as a fourth entry. It is an assertion because the lines
    // below index into the vector.
    ASSERT_EQ(seen.size(), 3u) << c.method;
    EXPECT_EQ(seen[0].second, seen[1].second) << "GETs keep reusing their connection";
    EXPECT_EQ(seen[2].first, c.method + " /claim HTTP/1.1");
    EXPECT_NE(seen[2].second, seen[1].second) << c.method << " went out on a connection of its own";
  }
}

TEST(HttpWire, SpeaksHttp11) {
  DroppingServer server;
  auto client = make_client();
  Request request;
  request.url = server.url("/v");
  ASSERT_TRUE(client->send(request));
  EXPECT_EQ(server.received().at(0).first, "GET /v HTTP/1.1");
}

TEST(HttpWire, ABodyPastTheLimitEndsTheTransferWithOurText) {
  kestro::testing::FakeHttpServer server;
  // 20 MiB has to stay above kMaxBodyBytes, the limit that applies when a request sets none of its
  // own; otherwise the first half of this test proves nothing.
  const std::string big(20 * 1024 * 1024, 'x');
  server.on("GET", "/big", kestro::testing::Reply::text(200, big));
  server.on("GET", "/small", kestro::testing::Reply::text(200, "0123456789"));
  auto client = make_client();
  Request request;
  request.url = server.url("/big");
  auto response = client->send(request);
  // An oversized body does not fail the send: the response still arrives, and the problem is
  // reported in its body_error.
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body_error, kestro::http::kBodyTooLargeError);
  EXPECT_LE(response->body.size(), kestro::http::kMaxBodyBytes);

  request.url = server.url("/small");
  // The limit is inclusive: the 10-byte body passes at 10 and is refused at 9.
  request.max_body_bytes = 10;
  response = client->send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_FALSE(response->body_error) << "exactly the limit is fine";
  request.max_body_bytes = 9;
  response = client->send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body_error, kestro::http::kBodyTooLargeError);
}

TEST(HttpWire, ErrorTextOfABodyIsCutOnACharacterBoundary) {
  using kestro::http::body_text_for_error;
  using kestro::http::kMaxErrorTextBytes;
  EXPECT_EQ(body_text_for_error("quota exceeded"), "quota exceeded");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one. The invalid byte comes back as U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(body_text_for_error("a\xFF"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
  // "é" is two bytes: one byte short of the limit, the next one would straddle it.
  std::string accents = "x";
  while (accents.size() < kMaxErrorTextBytes + 10) accents += "\xC3\xA9";
  std::string cut = body_text_for_error(accents);
  // The leading "x" makes each whole-character length odd, so an even limit falls inside an "é".
  // With a limit of 8, "x" and three accents fill 7 bytes and a fourth would end at 9, so the cut
  // is at 7.
  EXPECT_EQ(cut.size(), kMaxErrorTextBytes - 1);
  EXPECT_EQ(cut, accents.substr(0, kMaxErrorTextBytes - 1));
  // One-byte characters can fill the limit exactly, so nothing is given up here.
  EXPECT_EQ(body_text_for_error(std::string(kMaxErrorTextBytes * 2, 'y')).size(), kMaxErrorTextBytes);
}

}  // namespace
