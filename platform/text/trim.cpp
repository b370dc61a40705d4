#include "platform/text/trim.hpp"

#include <cstdint>

#include "platform/text/utf8.hpp"

namespace kestro::text {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence at `i` (0 length when malformed; malformed bytes are never space).
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  Utf8Step step = utf8_step(s, i);
  if (!step.valid) {
    length = 0;
    return 0;
  }
  length = step.length;
  auto lead = static_cast<unsigned char>(s[i]);
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return code;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    std::uint32_t c = decode_at(text, i, length);
    if (length == 0 || !is_white_space(c)) break;
    i += length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    std::uint32_t c = decode_at(text, start, length);
    if (length == 0 || start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace kestro::text
