#pragma once
// Trimming and blankness by Unicode White_Space, used wherever a text is trimmed or tested for blankness.
#include <string_view>

namespace kestro::text {

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

}  // namespace kestro::text
