#pragma once
// Low-level JSON writing shared by the record writers and by callers that write untyped values.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestro::json {

// Appends `text` as a JSON string: only the quotation mark, the backslash and control
// characters are escaped; other characters go out as they are; invalid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text);

// Shortest text that reads back as the same number; integral values keep a ".0".
// Non-finite values have no JSON form and are written as null by the callers.
std::string format_double(double value);
std::string format_float(float value);

// Compact text of an untyped value: keys in byte order (nlohmann's objects are sorted),
// no white space; invalid UTF-8 replaced.
std::string compact_text(const nlohmann::json& value);

// The file form: two-space indent, keys in byte order, no line feed at the end.
std::string file_text(const nlohmann::json& value);

// Widens an f32 to the f64 the file form stores; non-finite values become null.
nlohmann::json widened_float(float value);

}  // namespace kestro::json
