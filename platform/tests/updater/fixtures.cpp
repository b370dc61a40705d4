// Debian's cpp-httplib is built with these features; its header must see the same.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include "fixtures.hpp"

#include <httplib.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace kestro::desktop::updater::testing {

// Built from the path the compiler was given for this source file, so the source tree must still
// be there when the tests run.
std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

// Binary mode keeps every byte as it is, which signatures depend on. A missing file throws, as
// empty text could pass for the bad input that some tests expect to be refused.
std::string fixture(std::string_view name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + std::string(name));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(std::string_view text) {
  // The encoded length includes the terminating NUL: three input bytes need 4 + 1.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Defined here so that users of the header need neither httplib nor its feature macros. The
// server's threads and the test's thread both use routes and hits, and the mutex guards the two
// maps.
struct HttpsServer::Impl {
  httplib::SSLServer server{fixture_path("loopback.crt").c_str(), fixture_path("loopback.key").c_str()};
  int port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::map<std::string, int> hits;
};

// Returns only once the server is running, so a test can send requests straight away. The failures
// that throw come before the thread is started, so there is nothing to join then.
HttpsServer::HttpsServer() : impl_(std::make_unique<Impl>()) {
  if (!impl_->server.is_valid()) throw std::runtime_error("the loopback TLS server cannot be set up");
  // One handler takes every path and looks it up at request time, so routes can be added or
  // replaced while the server runs. The captured pointer stays valid because the destructor joins
  // the thread before Impl goes.
  impl_->server.Get(".*", [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    std::scoped_lock lock(impl->mutex);
    // Counted before the lookup, so a request answered with 404 is a hit as well.
    ++impl->hits[request.path];
    const auto found = impl->routes.find(request.path);
    if (found == impl->routes.end()) {
      response.status = 404;
      return;
    }
    response.status = found->second.status;
    if (!found->second.location.empty()) response.set_header("Location", found->second.location);
    if (!found->second.without_length) return response.set_content(found->second.body, "application/octet-stream");
    // The provider runs after the handler has returned and released the lock, so it owns a copy of
    // the body; the route may have been replaced by then.
    response.set_chunked_content_provider(
        "application/octet-stream", [body = found->second.body](std::size_t offset, httplib::DataSink& sink) {
          // The offset is what has been sent so far: a body of 10,000 bytes goes out as 4096, 4096
          // and 1808, and the next call ends the stream.
          if (offset < body.size())
            return sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 4096));
          sink.done();
          return true;
        });
  });
  // One request per connection, so stopping never waits on an idle keep-alive connection; the accept
  // loop waits instead of polling.
  impl_->server.set_keep_alive_max_count(1);
  impl_->server.set_idle_interval(0, 50'000);
  // The library takes ownership of the pool and deletes it.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(4); };
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the loopback TLS server cannot bind a port");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() {
  // Stopping comes first: listen_after_bind returns only when the server stops, so joining before
  // that would wait forever.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void HttpsServer::route(std::string path, Route route) {
  std::scoped_lock lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(route);
}

int HttpsServer::hits(const std::string& path) const {
  std::scoped_lock lock(impl_->mutex);
  const auto found = impl_->hits.find(path);
  return found == impl_->hits.end() ? 0 : found->second;
}

}  // namespace kestro::desktop::updater::testing
