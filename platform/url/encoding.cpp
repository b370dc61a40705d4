// Percent-encoding, UTF-8 repair and the form-urlencoded pairs.
#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/detail.hpp"
#include "platform/url/url.hpp"

namespace kestro::url {
namespace detail {
namespace {

// Turns bytes into percent escapes and back, and builds and reads form-encoded pairs on top of
// that. The escaping side runs from a set lookup to append helpers that write into the caller's
// string, so the URL and host parsers can encode byte by byte. The form side has its own list of
// bytes that stay, and shares just the escape writer and the decoder. No state is kept between
// calls, and malformed escapes pass through as text.
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

void append_percent(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // Bytes outside printable ASCII are in every set, so the switch sees 0x20 to 0x7E alone. '%' is
  // in the Component set only, so an existing "%2F" survives the other sets instead of becoming
  // "%252F".
  if (byte < 0x20 || byte > 0x7E) return true;
  const char c = static_cast<char>(byte);
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_encode_set(byte, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_encode_set(byte, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(byte, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::Component:
      return in_encode_set(byte, EncodeSet::Userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    append_percent(out, byte);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more bytes, so "%4" at the end stays as text. Decoded bytes are not
    // looked at again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = text::hex_digit_value(text[i + 1]);
      const int low = text::hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace detail

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      detail::append_percent(out, byte);
    }
  }
  return out;
}

std::string component_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) detail::append_encoded(out, static_cast<unsigned char>(c), detail::EncodeSet::Component);
  return out;
}

std::string percent_decode(std::string_view text) { return detail::percent_decode(text); }

std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A written pair adds at least "=", so an empty buffer means no pair has been written yet,
    // even when name and value are both empty.
    if (!out.empty()) out.push_back('&');
    out += form_encode(name);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_parse(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view raw) {
    std::string plus_as_blank(raw);
    // '+' has to become a blank before the escapes are decoded: "a%2Bb+c" gives "a+b c", whereas
    // the other order would lose the literal plus.
    for (char& c : plus_as_blank) {
      if (c == '+') c = ' ';
    }
    return text::lossy_utf8(detail::percent_decode(plus_as_blank));
  };
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string());
      } else {
        // Splitting comes before decoding, so "a=b%3Dc%26d" is one pair with the value "b=c&d".
        pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace kestro::url
