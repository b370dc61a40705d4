#pragma once
// Absolute URLs parsed and written the way browsers do (the WHATWG URL Standard), plus the
// application/x-www-form-urlencoded query pairs. Purpose-built: no base URLs, and hosts outside
// ASCII are refused (no IDNA tables). libcurl's RFC 3986 parser differs from browsers on
// fragments and on the host case of custom schemes, which the sign-in callback check relies on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace kestro::url {

class Url {
 public:
  const std::string& scheme() const { return scheme_; }      // lower case, without ":"
  const std::string& username() const { return username_; }  // percent-encoded, maybe empty
  const std::string& password() const { return password_; }
  // The serialized host ("example.com", "127.0.0.1", "[::1]", an opaque host as written, or
  // empty), absent for URLs without an authority such as "mailto:x".
  const std::optional<std::string>& host() const { return host_; }
  // The explicit port; absent when none was given or when it is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port with the scheme's default filled in (absent for schemes without one).
  std::optional<std::uint16_t> port_or_default() const;
  std::string path() const;  // serialized: "/a/b", "" or an opaque path
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  const std::optional<std::string>& query() const { return query_; }        // without "?"
  const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"
  bool is_special() const;

  // Appends form-encoded pairs to the query ("&" after an existing non-empty query).
  void append_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
  // The whole URL, serialized.
  std::string href() const;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses an absolute URL. Errors are short English texts such as "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
tl::expected<Url, std::string> parse(std::string_view input);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The form-urlencoded serializer of one name or value: ASCII letters and digits and "*-._" stay,
// a blank becomes "+", every other byte "%XX" with upper-case hex digits.
std::string form_encode(std::string_view text);
// The component percent-encoding of JavaScript's encodeURIComponent: ASCII letters and digits and
// "-_.!~*'()" stay, every other byte "%XX" with upper-case hex digits.
std::string component_encode(std::string_view text);
// Every "%XX" escape decoded to its byte (the result may be invalid UTF-8); other text unchanged.
std::string percent_decode(std::string_view text);
// "a=1&b=2" from pairs, each side form-encoded.
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);
// The form-urlencoded parser: pairs split on "&" (empty pieces skipped) and on the first "=",
// "+" read as a blank, percent escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_parse(std::string_view query);

}  // namespace kestro::url
