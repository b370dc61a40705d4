// The URL Standard's host parser: domains, IPv4 and IPv6 addresses, opaque hosts.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "platform/url/detail.hpp"

namespace kestro::url::detail {
namespace {

// Checks the host text of a URL and rewrites it into one normal form, or returns an error text.
// The entry function at the end makes the choice: a leading bracket leads to the IPv6 reader,
// whose eight pieces go to the IPv6 writer, a non-special scheme to the opaque host, and the rest
// is decoded and lower-cased before it is checked. A special host whose last label looks like a
// number must then parse as IPv4 in full, with no way back to being a name.
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";

bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Gives back at least one part, an empty one for empty text, so callers may use back() unchecked.
// "a.b." gives "a", "b" and "". The views point into the caller's text, which has to outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 are capped (they
// fail the range check anyway) so that long inputs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  // With no digits left after the prefix the value stays 0, so a bare "0x" counts as zero.
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-digit label counts even when it is no valid number: "08" is refused as octal, yet it
  // sends the host to parse_ipv4, which then fails it instead of letting it pass as a name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

tl::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return tl::make_unexpected(std::string(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return tl::make_unexpected(std::string(kInvalidIpv4));
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return tl::make_unexpected(std::string(kInvalidIpv4));
  }
  // The last part fills the bytes that the earlier parts leave, 5 - n of them for n parts.
  // "192.168.257" has a limit of 2^16, and 257 becomes the low two bytes, giving 192.168.1.1.
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return tl::make_unexpected(std::string(kInvalidIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the text between the brackets into address. piece is the next slot to fill, and compress
// the slot just after the one that "::" takes up, so that the pieces read after it can be moved to
// the right at the end. Without "::" exactly eight pieces are needed; with it, at most seven.
tl::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view input) {
  const auto fail = [] { return tl::make_unexpected(std::string(kInvalidIpv6)); };
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return fail();
    if (at(p) == ':') {
      if (compress) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < input.size() && hex_digit(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(input[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return fail();
      p -= length;
      if (piece > 6) return fail();
      std::size_t numbers_seen = 0;
      while (p < input.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail();
          }
        }
        if (!(at(p) >= '0' && at(p) <= '9')) return fail();
        while (at(p) >= '0' && at(p) <= '9') {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' needs something after it, so "1:" fails, while "1::" goes on to the compress
      // branch with its second colon.
      if (p >= input.size()) return fail();
    } else if (p < input.size()) {
      return fail();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, and zeros into their places. In
    // "1::2" the 2 sits in slot 2 and compress is 2, so swaps is 1 and slot 2 trades with slot 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece its ':' is already written, so one more completes the "::"; at the
      // very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

tl::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (const char c : input) {
    if (is_forbidden_host_char(c)) return tl::make_unexpected(std::string(kInvalidDomainCharacter));
    // Case and existing escapes stay as they are, and empty input gives an empty host.
    append_encoded(out, static_cast<unsigned char>(c), EncodeSet::C0Control);
  }
  return out;
}

}  // namespace

tl::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return tl::make_unexpected(std::string(kInvalidIpv6));
    return parse_ipv6(input.substr(1, input.size() - 2)).map(serialize_ipv6);
  }
  if (!special) return parse_opaque_host(input);
  const std::string domain = text::lossy_utf8(percent_decode(input));
  // Lower-casing is what the IDNA mapping does to ASCII; other scripts need its tables.
  std::string ascii;
  for (const char c : domain) {
    // Invalid UTF-8 ends here as well, since the repair turned it into U+FFFD.
    if (static_cast<unsigned char>(c) >= 0x80) return tl::make_unexpected("invalid international domain name");
    ascii.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (ascii.empty()) return tl::make_unexpected("empty host");
  // The check runs on decoded text, so "a%2Fb" fails on its '/', and "%2541" on the '%' left after
  // one decoding.
  for (const char c : ascii) {
    if (is_forbidden_domain_char(c)) return tl::make_unexpected(std::string(kInvalidDomainCharacter));
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

}  // namespace kestro::url::detail
