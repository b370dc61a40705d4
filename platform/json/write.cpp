/*
 * Produces JSON text: escaped strings, numbers in their shortest form, and whole nlohmann values
 * in a compact and an indented layout. The window writer in record.hpp appends strings and numbers
 * with these functions, while file values are built first and then dumped. Bytes that are not
 * valid UTF-8 are replaced on each path, so writing does not fail on them.
 */
#include "platform/json/write.hpp"

#include <charconv>
#include <cmath>

#include "platform/text/utf8.hpp"

namespace kestro::json {
namespace {

std::string shortest(auto value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // The value must be finite. 3.0 comes out of to_chars as 3 and gets .0 back; 1e+30 has an e and
  // stays as it is.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      kestro::text::Utf8Step step = kestro::text::utf8_step(text, i);
      if (step.valid) {
        out.append(text.substr(i, step.length));
      } else {
        out += kestro::text::kReplacementCharacter;
      }
      // Moves by the step's length in both cases, since a character can span several bytes.
      i += step.length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string format_double(double value) { return shortest(value); }
std::string format_float(float value) { return shortest(value); }

std::string compact_text(const nlohmann::json& value) {
  // Without the replace handler, dump would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string file_text(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json widened_float(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

}  // namespace kestro::json
