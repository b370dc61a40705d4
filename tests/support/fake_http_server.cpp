#include "tests/support/fake_http_server.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestro::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// cpp-httplib adds these to the request's headers itself; they were never sent.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest out;
  out.method = request.method;
  out.target = request.target;
  auto question = out.target.find('?');
  out.path = out.target.substr(0, question);
  if (question != std::string::npos) out.query = out.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    if (!is_pseudo_header(name)) out.headers.emplace_back(name, value);
  }
  out.body = request.body;
  out.remote_port = request.remote_port;
  return out;
}

// httplib keeps an idle keep-alive connection waiting for up to five seconds and joins its workers
// on stop; shutting down the accepted sockets (local port = ours, with a peer) ends those waits now.
// With `peer_port`, only the connection from that client port is shut down.
void shut_down_connections(int port, std::optional<int> peer_port = std::nullopt) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    sockaddr_in peer{};
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (!peer_port || ntohs(peer.sin_port) == *peer_port) shutdown(fd, SHUT_RDWR);
  }
}

struct Route {
  std::vector<Reply> replies;
  std::size_t next = 0;
  FakeHttpServer::Handler handler;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply reply = json(status, std::move(body));
  reply.content_type = std::move(content_type);
  return reply;
}

Reply Reply::redirect(int status, std::string location) {
  Reply reply = text(status, "");
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

Reply Reply::stream(std::vector<Piece> pieces, End end) {
  Reply reply;
  reply.content_type = "text/event-stream";
  reply.pieces = std::move(pieces);
  reply.end = end;
  return reply;
}

Reply Reply::dropped() {
  Reply reply;
  reply.drop = true;
  return reply;
}

Reply Reply::live_stream(std::function<std::optional<std::string>()> next, std::function<void()> ended) {
  Reply reply;
  reply.content_type = "text/event-stream";
  reply.live = std::move(next);
  reply.live_ended = std::move(ended);
  return reply;
}

struct FakeHttpServer::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived, or stopping
  bool stopping = false;
  std::vector<RecordedRequest> seen;
  std::map<std::pair<std::string, std::string>, Route> routes;
  Handler unrouted;

  // Sleeps for `delay` unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, delay, [&] { return stopping; });
  }

  void hold_until_stop() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping; });
  }

  Reply choose(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      seen.push_back(request);
      changed.notify_all();
      auto found = routes.find({request.method, request.path});
      if (found == routes.end()) {
        if (!unrouted) return Reply::text(404, "");
        handler = unrouted;
      } else if (!found->second.handler) {
        auto& route = found->second;
        auto& reply = route.replies.at(std::min(route.next, route.replies.size() - 1));
        ++route.next;
        return reply;
      } else {
        handler = found->second.handler;
      }
    }
    return handler(request);  // outside the lock: a handler may look at the server
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    Reply reply = choose(record(request));
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    if (reply.drop) {
      // httplib's own answer then goes nowhere, and the client sees the connection closed.
      shut_down_connections(port, request.remote_port);
      return;
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.live) {
      response.set_chunked_content_provider(
          reply.content_type, [next = reply.live, ended = reply.live_ended](std::size_t, httplib::DataSink& sink) {
            while (auto piece = next()) {
              if (piece->empty() ? !sink.is_writable() : !sink.write(piece->data(), piece->size())) break;
            }
            if (ended) ended();
            return false;  // drops the connection without a final chunk
          });
    } else if (!reply.pieces.empty()) {
      response.set_chunked_content_provider(reply.content_type, [this, reply](std::size_t, httplib::DataSink& sink) {
        for (const auto& piece : reply.pieces) {
          if (piece.delay.count() > 0 && !pause(piece.delay)) return false;
          if (!piece.data.empty() && !sink.write(piece.data.data(), piece.data.size())) return false;
        }
        if (reply.end == Reply::End::hold_open) hold_until_stop();
        if (reply.end != Reply::End::complete) return false;  // drops the connection without a final chunk
        sink.done();
        return true;
      });
    } else if (reply.cut_after) {
      auto sent = std::min(*reply.cut_after, reply.body.size());
      response.set_content_provider(reply.body.size(), reply.content_type,
                                    [body = reply.body, sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      if (sent > 0) sink.write(body.data(), sent);
                                      return false;
                                    });
    } else {
      response.set_content(reply.body, reply.content_type);
    }
  }
};

FakeHttpServer::FakeHttpServer(int port) : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    impl_->answer(request, response);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Options(".*", handler);
  // httplib's default idle interval of zero makes its accept loop poll without waiting, burning a
  // core per server; stop() shuts the listening socket down, which wakes a waiting poll at once.
  impl_->server.set_idle_interval(0, 50'000);
  // A reply's head and body go out as separate writes; with Nagle's delay each would wait for the
  // client's delayed acknowledgement (tens of milliseconds per request).
  impl_->server.set_tcp_nodelay(true);
  // One worker per open connection; a few suffice for any test, and a pool per CPU made every
  // server start and stop a dozen threads.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  if (port > 0) {
    impl_->port = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  }
  if (impl_->port <= 0) throw std::runtime_error("fake HTTP server: cannot bind a loopback port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // httplib's stop() does nothing before the accept loop runs, so a quick stop would hang the join.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->server.stop();
  if (impl_->thread.joinable()) {
    shut_down_connections(impl_->port);
    impl_->thread.join();
  }
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

std::string FakeHttpServer::localhost_url(std::string_view target) const {
  return "http://localhost:" + std::to_string(impl_->port) + std::string(target);
}

void FakeHttpServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

void FakeHttpServer::on(std::string method, std::string path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("fake HTTP server: a route needs at least one reply");
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = Route{std::move(replies), 0, nullptr};
}

void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

void FakeHttpServer::on_unrouted(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->unrouted = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen.size();
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->seen.size() >= count; });
}

}  // namespace kestro::testing
