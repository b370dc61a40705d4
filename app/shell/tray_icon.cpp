/*
 * Turns a text mask into the RGBA bytes of the tray icon. tray_icon_rgba walks the square grid and
 * asks two questions of each pixel in turn: is it on the mask, and if not, does it touch the mask.
 * The answers pick a light opaque shade, a dark and slightly see-through edge, or nothing at all.
 * There is no state beyond the constants, so repeated calls give equal buffers.
 */
#include "app/shell/tray_icon.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace kestro::shell {
namespace {

// The outline of a robot's head: an antenna, a rounded head with two eyes, an ear on each side.
constexpr std::array<std::string_view, kTrayIconSize> kMask = {
    "................................", "................................", "................................",
    "................................", "..............####..............", ".............######.............",
    "..............####..............", "...............##...............", "...............##...............",
    "...............##...............", "........################........", ".......##..............##.......",
    "......##................##......", "......#..................#......", "......#..................#......",
    "...####...####....####...####...", "...#..#..######..######..#..#...", "...#..#..######..######..#..#...",
    "...#..#...####....####...#..#...", "...#..#..................#..#...", "...####..................####...",
    "......#..................#......", "......#.....########.....#......", "......#..................#......",
    "......##................##......", ".......##..............##.......", "........################........",
    "................................", "................................", "................................",
    "................................", "................................",
};

constexpr std::uint8_t kGlyphShade = 0xf2;
constexpr std::uint8_t kEdgeShade = 0x1a;
// 224 of 255, so the panel shows through the edge a little while the glyph itself is opaque.
constexpr std::uint8_t kEdgeAlpha = 0xe0;

// Coordinates are signed because beside_glyph asks about -1 and 32 at the borders. The range tests
// come first and short-circuit, so the mask is never indexed outside its 32 rows and columns;
// outside counts as empty.
bool on_glyph(std::ptrdiff_t x, std::ptrdiff_t y) {
  const auto size = static_cast<std::ptrdiff_t>(kTrayIconSize);
  return x >= 0 && y >= 0 && x < size && y < size && kMask[std::size_t(y)][std::size_t(x)] == '#';
}

// Looks at the 3 x 3 block around the point, diagonals included, which makes the edge one pixel
// wide. Row 4 of the mask starts at x = 14, so (13, 3) touches it by a corner and is edge, while
// (12, 3) stays clear. The block includes the point itself, so this is true for glyph pixels as
// well.
bool beside_glyph(std::ptrdiff_t x, std::ptrdiff_t y) {
  for (std::ptrdiff_t dy = -1; dy <= 1; ++dy) {
    for (std::ptrdiff_t dx = -1; dx <= 1; ++dx) {
      if (on_glyph(x + dx, y + dy)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::uint8_t> tray_icon_rgba() {
  // Zero fill gives alpha 0, so a pixel that neither branch below writes stays fully transparent.
  std::vector<std::uint8_t> pixels(kTrayIconSize * kTrayIconSize * 4, 0);
  for (std::size_t y = 0; y < kTrayIconSize; ++y) {
    for (std::size_t x = 0; x < kTrayIconSize; ++x) {
      const auto px = static_cast<std::ptrdiff_t>(x);
      const auto py = static_cast<std::ptrdiff_t>(y);
      // Row-major, four bytes a pixel: (14, 4) starts at (4 * 32 + 14) * 4 = 568, and the last
      // pixel (31, 31) at 4092.
      std::uint8_t* pixel = &pixels[(y * kTrayIconSize + x) * 4];
      // Linux panels draw the pixels as they are, dark or light: a light glyph with a dark edge shows
      // on both. A template-aware menu bar uses the alpha alone.
      if (on_glyph(px, py)) {
        // The glyph test must come before the edge test, since beside_glyph also holds here and
        // would paint the whole glyph dark.
        pixel[0] = pixel[1] = pixel[2] = kGlyphShade;
        pixel[3] = 0xff;
      } else if (beside_glyph(px, py)) {
        pixel[0] = pixel[1] = pixel[2] = kEdgeShade;
        pixel[3] = kEdgeAlpha;
      }
    }
  }
  return pixels;
}

}  // namespace kestro::shell
