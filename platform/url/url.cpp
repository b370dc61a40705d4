// The URL Standard's basic parser for absolute URLs (no base, no state override) and its serializer.
#include "platform/url/url.hpp"

#include <algorithm>

#include "platform/text/utf8.hpp"
#include "platform/url/detail.hpp"

namespace kestro::url {
namespace {

using detail::EncodeSet;

// Parses an absolute URL with a state machine and writes the stored parts back as text. The entry
// function cleans the input and hands it to a Parser, whose run loop feeds one byte at a time to
// step; step acts on the current state, fills the Url directly and collects unfinished text in a
// shared buffer. A state that meets a byte meant for the next state moves the pointer back, so
// that the loop delivers it again. The end of input arrives as a value of its own, because it
// closes hosts, ports and path segments as a delimiter does.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The escaped forms are compared as text because the Path set leaves '%' alone, so "%2E" reaches
// the segment buffer undecoded.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Leading and trailing C0 controls and blanks go, and every tab and line break inside.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  }
  return text::lossy_utf8(out);
}

}  // namespace

// Stays outside the unnamed namespace because Url names kestro::url::Parser as its friend, and a
// class in the unnamed namespace would be a different one. One object parses one input, since run
// moves the result out.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  tl::expected<Url, std::string> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would equal kEof.
  int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof; }
  bool remaining_starts_with(std::string_view s) const {
    // substr throws when its start lies beyond the end, hence the check first.
    return pointer_ + 1 <= input_.size() && std::string_view(input_).substr(pointer_ + 1).starts_with(s);
  }
  bool special() const { return url_.is_special(); }
  bool ends_segment(int c) const { return c == kEof || c == '/' || (special() && c == '\\'); }
  void shorten_path();
  void finish_path_segment(int c);
  void read_authority_buffer();

  // Each returns an error, or nothing to go on.
  std::optional<std::string> step(int c);
  std::optional<std::string> host_step(int c);
  std::optional<std::string> port_step(int c);
  std::optional<std::string> file_host_step(int c);

  std::string input_;
  Url url_;
  State state_ = State::SchemeStart;
  std::size_t pointer_ = 0;
  // Text of the part being read: scheme, credentials, host, port or path segment. A state leaves
  // it empty for the next one, apart from a drive letter passed from FileHost to Path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // Set between '[' and ']', so that in "[::1]:80" only the colon after the bracket starts the
  // port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

tl::expected<Url, std::string> Parser::run() {
  // The pointer may step back one place before the start ("decrease pointer by 1"), which
  // wraps and comes back to 0 on the increment.
  for (;; ++pointer_) {
    const int c = at(pointer_);
    if (auto error = step(c)) return tl::make_unexpected(*error);
    if (c == kEof && pointer_ != static_cast<std::size_t>(-1) && pointer_ >= input_.size()) break;
  }
  return std::move(url_);
}

void Parser::shorten_path() {
  if (url_.scheme_ == "file" && url_.path_.size() == 1 && is_normalized_windows_drive_letter(url_.path_[0])) return;
  if (!url_.path_.empty()) url_.path_.pop_back();
}

// Closes the segment in buffer_; c is the byte that ended it. A dot segment at the end of the path
// leaves an empty segment to keep the trailing slash: "/a/b/.." gives "/a/", while in "/a/../c" a
// slash follows and the result is "/c".
void Parser::finish_path_segment(int c) {
  const bool slash = c == '/' || (special() && c == '\\');
  if (is_double_dot(buffer_)) {
    shorten_path();
    if (!slash) url_.path_.emplace_back();
  } else if (is_single_dot(buffer_)) {
    if (!slash) url_.path_.emplace_back();
  } else {
    // "C|" is stored as "C:", the form that shorten_path looks for.
    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
    url_.path_.push_back(buffer_);
  }
  buffer_.clear();
}

void Parser::read_authority_buffer() {
  // Runs at each '@'. A second one shows that the one before belonged to the credentials, so that
  // one is put back escaped: "a@b@h" gives the user name "a%40b" and the host "h". '%' is not in
  // the Userinfo set, so it is not escaped again.
  if (at_sign_seen_) buffer_.insert(0, "%40");
  at_sign_seen_ = true;
  for (const char ch : buffer_) {
    // Just the first ':' divides name and password; later ones are escaped, so "u:p:q" gives the
    // password "p%3Aq".
    if (ch == ':' && !password_token_seen_) {
      password_token_seen_ = true;
      continue;
    }
    detail::append_encoded(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(ch),
                           EncodeSet::Userinfo);
  }
  buffer_.clear();
}

std::optional<std::string> Parser::host_step(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return "empty host";
    auto host = detail::parse_host(buffer_, special());
    if (!host) return host.error();
    url_.host_ = std::move(*host);
    buffer_.clear();
    state_ = State::Port;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    --pointer_;
    if (special() && buffer_.empty()) return "empty host";
    auto host = detail::parse_host(buffer_, special());
    if (!host) return host.error();
    url_.host_ = std::move(*host);
    buffer_.clear();
    state_ = State::PathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
  }
  return std::nullopt;
}

std::optional<std::string> Parser::port_step(int c) {
  if (is_digit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return std::nullopt;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    if (!buffer_.empty()) {
      // Leading zeros go first, so "00080" is read as 80, and the limit of five digits keeps stoul
      // from overflowing on long input.
      const auto first = buffer_.find_first_not_of('0');
      const std::string digits = first == std::string::npos ? "0" : buffer_.substr(first);
      if (digits.size() > 5 || std::stoul(digits) > 65535) return "invalid port number";
      const auto port = static_cast<std::uint16_t>(std::stoul(digits));
      if (default_port(url_.scheme_) == port) {
        url_.port_.reset();
      } else {
        url_.port_ = port;
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return std::nullopt;
  }
  return "invalid port number";
}

std::optional<std::string> Parser::file_host_step(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // The drive letter stays in the buffer and becomes the first path segment.
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host_ = "";
      state_ = State::PathStart;
    } else {
      auto host = detail::parse_host(buffer_, true);
      if (!host) return host.error();
      url_.host_ = *host == "localhost" ? std::string() : std::move(*host);
      buffer_.clear();
      state_ = State::PathStart;
    }
  } else {
    buffer_.push_back(static_cast<char>(c));
  }
  return std::nullopt;
}

std::optional<std::string> Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      if (!is_alpha(c)) return "relative URL without a base";
      buffer_.push_back(lower(static_cast<char>(c)));
      state_ = State::Scheme;
      return std::nullopt;
    case State::Scheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(lower(static_cast<char>(c)));
        return std::nullopt;
      }
      if (c != ':') return "relative URL without a base";
      url_.scheme_ = std::move(buffer_);
      // A moved-from string has no guaranteed content, and the next state expects an empty buffer.
      buffer_.clear();
      if (url_.scheme_ == "file") {
        state_ = State::File;
      } else if (special()) {
        state_ = State::SpecialAuthoritySlashes;
      } else if (remaining_starts_with("/")) {
        state_ = State::PathOrAuthority;
        ++pointer_;
      } else {
        url_.opaque_path_ = "";
        state_ = State::OpaquePath;
      }
      return std::nullopt;
    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining_starts_with("/")) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return std::nullopt;
    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --pointer_;
      }
      return std::nullopt;
    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        // A single slash, as in "foo:/x", starts a path, and host_ stays absent.
        state_ = State::Path;
        --pointer_;
      }
      return std::nullopt;
    case State::Authority:
      if (c == '@') {
        read_authority_buffer();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return "empty host";
        pointer_ -= buffer_.size() + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return std::nullopt;
    case State::Host:
      return host_step(c);
    case State::Port:
      return port_step(c);
    case State::File:
      url_.host_ = "";
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return std::nullopt;
    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return std::nullopt;
    case State::FileHost:
      return file_host_step(c);
    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        url_.query_ = "";
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --pointer_;
      }
      return std::nullopt;
    case State::Path:
      if (ends_segment(c) || c == '?' || c == '#') {
        finish_path_segment(c);
        if (c == '?') {
          url_.query_ = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::Fragment;
        }
      } else {
        detail::append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      }
      return std::nullopt;
    case State::OpaquePath:
      if (c == '?') {
        url_.query_ = "";
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
      } else if (c != kEof) {
        detail::append_encoded(*url_.opaque_path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
      }
      return std::nullopt;
    case State::Query:
      if (c == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
      } else if (c != kEof) {
        detail::append_encoded(*url_.query_, static_cast<unsigned char>(c),
                               special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      }
      return std::nullopt;
    case State::Fragment:
      if (c != kEof) detail::append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" is special but ends up here, so port_or_default has no value for it.
  return std::nullopt;
}

bool Url::is_special() const {
  return scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp" ||
         scheme_ == "file";
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

void Url::append_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Returning early keeps an absent query absent instead of making it an empty one.
  if (pairs.empty()) return;
  std::string query = query_.value_or("");
  if (!query.empty()) query.push_back('&');
  query += form_serialize(pairs);
  query_ = std::move(query);
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of the path from reading back as an authority.
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

tl::expected<Url, std::string> parse(std::string_view input) { return Parser(preprocess(input)).run(); }

}  // namespace kestro::url
