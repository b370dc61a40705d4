#pragma once
// UTF-8 validation and lossy decoding, shared by every place that must hand on valid text.
// Invalid input is replaced the way browsers decode it: each maximal ill-formed subpart becomes
// one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestro::text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Utf8Step {
  std::size_t length = 0;  // bytes taken: a whole valid sequence, or the maximal ill-formed subpart
  bool valid = false;
  bool truncated = false;  // ill-formed only because the input ended inside a sequence
};

// The sequence starting at text[at] (at < text.size()).
Utf8Step utf8_step(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

void append_lossy_utf8(std::string& out, std::string_view bytes);
// The longest start of `text` of at most `max_bytes` bytes that cuts no sequence in two (an
// ill-formed byte counts as one character).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
std::string lossy_utf8(std::string_view bytes);

}  // namespace kestro::text
