#pragma once
// The updater tests' fixtures: keys and signatures made with Debian's minisign (test.key and
// other.key are keys of these tests only, without a password), a loopback certificate for
// 127.0.0.1 and localhost, and a small HTTPS server that uses it.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kestro::desktop::updater::testing {

std::filesystem::path fixture_path(std::string_view name);
std::string fixture(std::string_view name);
// Standard base64 of the text, as the configuration and the manifest carry key and signature files.
std::string base64(std::string_view text);

struct Route {
  int status = 200;
  std::string body;
  std::string location = {};    // a redirect when set
  bool without_length = false;  // sent in chunks, without a Content-Length
};

// Serves GET routes over TLS on 127.0.0.1 with the loopback certificate.
class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string url(std::string_view path) const;
  void route(std::string path, Route route);
  int hits(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::desktop::updater::testing
