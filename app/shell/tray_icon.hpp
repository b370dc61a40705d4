#pragma once
// The tray icon's pixels: 32 x 32 RGBA (4,096 bytes), drawn from a mask compiled into the program as a
// light glyph with a dark edge, so it shows on dark and light panels alike.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestro::shell {

inline constexpr std::size_t kTrayIconSize = 32;

std::vector<std::uint8_t> tray_icon_rgba();

}  // namespace kestro::shell
