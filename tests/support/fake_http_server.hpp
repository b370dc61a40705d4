#pragma once
// A loopback HTTP server for tests (cpp-httplib underneath, hidden here). It listens on 127.0.0.1
// on a free port, records every request as it arrived and answers from a script.
//
//   kestro::testing::FakeHttpServer server;
//   server.on("GET", "/invitations", Reply::json(200, R"({"success":true,"data":[]})"));
//   server.on("POST", "/claim", {Reply::json(409, R"({"success":false})"), Reply::json(200, "...")});  // in turn
//   server.on("GET", "/events", Reply::stream({{0ms, "data: 1\n"}, {50ms, "\n"}}));  // open until stop()
//   ... client->send({.url = server.url("/invitations?status=pending")}) ...
//   auto seen = server.requests();  // method, target, path, query, headers, body
//
// Requests without a route go to the `on_unrouted` handler, or get 404 with an empty body. For the redirect rules,
// `localhost_url` names the same server under another host name; a second FakeHttpServer is another origin too.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;   // as sent on the request line: path and query
  std::string path;     // the target before the first "?"
  std::string query;    // the target after the first "?" ("" when there is none)
  HeaderList headers;   // as sent, grouped by name (cpp-httplib drops headers with an empty value)
  std::string body;     // raw bytes
  int remote_port = 0;  // the client's port: two requests with the same port shared a connection

  // The first header of that name (case-insensitive), if sent.
  std::optional<std::string> header(std::string_view name) const;
};

// A piece of a chunked body, sent after `delay`.
struct Piece {
  std::chrono::milliseconds delay{0};
  std::string data;
};

struct Reply {
  enum class End {
    complete,   // the body ends normally
    close,      // the connection is dropped after the last piece (no final chunk)
    hold_open,  // the body stays open until the server stops
  };

  int status = 200;
  HeaderList headers;
  std::string content_type = "application/json";
  std::string body;
  std::chrono::milliseconds delay{0};  // before the status line
  std::vector<Piece> pieces;           // when not empty: a chunked body of these pieces (`body` unused)
  End end = End::complete;             // how a chunked body ends
  // A plain body announced whole (Content-Length) of which only the first `cut_after` bytes are
  // sent before the connection is dropped.
  std::optional<std::size_t> cut_after;
  // The connection is closed without any answer (not even a status line), as when a reply is lost.
  bool drop = false;
  // When set: a chunked body made while it is sent. Each call blocks until it has the next piece;
  // none ends the body by dropping the connection; an empty piece asks whether the client is still
  // there (the body ends when it is not). The producer must return once its owner stops it: the
  // server cannot wake it. `live_ended` runs once the body ended, for whatever reason.
  std::function<std::optional<std::string>()> live;
  std::function<void()> live_ended;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply redirect(int status, std::string location);
  static Reply stream(std::vector<Piece> pieces, End end = End::hold_open);  // text/event-stream
  static Reply dropped();
  static Reply live_stream(std::function<std::optional<std::string>()> next,
                           std::function<void()> ended = {});  // text/event-stream
};

class FakeHttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // On a free port, or on `port` (a whole-app test whose build names the address); throws when taken.
  explicit FakeHttpServer(int port = 0);
  ~FakeHttpServer();  // stops
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" followed by `target`.
  std::string url(std::string_view target = "") const;
  // The same server as "http://localhost:PORT": another host name for redirect tests.
  std::string localhost_url(std::string_view target = "") const;

  // Routes match the method and the path exactly (the query is not part of it); a later call for
  // the same route replaces the earlier one.
  void on(std::string method, std::string path, Reply reply);                 // every request
  void on(std::string method, std::string path, std::vector<Reply> replies);  // in turn; the last repeats
  void on(std::string method, std::string path, Handler handler);             // computed per request
  void on_unrouted(Handler handler);                                          // every other request

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Ends held-open streams and pending delays, then stops listening. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::testing
