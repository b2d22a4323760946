// The colours of the picture and the page, and the one absolute scale of entries per block that
// both use, so that the same density has the same colour on every map and every set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tazmel {

struct Rgb {
  std::uint8_t red, green, blue;
};
inline bool operator==(const Rgb& a, const Rgb& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator!=(const Rgb& a, const Rgb& b) {
  return !(a == b);
}

// "#RRGGBB"
std::string hexColour(const Rgb& colour);

// The colours, as docs/guide.md and the man page describe them.
inline constexpr Rgb kPictureBackground{255, 255, 255};  // a block without patches
inline constexpr Rgb kPictureGrid{208, 208, 208};        // every 64 blocks, over background only
inline constexpr Rgb kPictureOutline{0, 0, 0};           // a rectangle's outline, the frame
// A removed block keeps its step's colour, crossed by lines of one of these: dark on the light
// steps, light on the dark ones, so that the lines show in greyscale too.
inline constexpr Rgb kPictureHatchDark{24, 24, 24};
inline constexpr Rgb kPictureHatchLight = kPictureBackground;
inline constexpr std::int32_t kPictureGridBlocks = 64;

// Whether pixel (x, y) of a removed block lies on a line of its hatch, when a block is drawn
// `pixelsPerBlock` pixels wide: diagonal lines every third pixel, so that every block of two
// pixels or more crosses one, or every other pixel for smaller blocks.
inline bool onHatch(std::int64_t x, std::int64_t y, double pixelsPerBlock) {
  return (x + y) % (pixelsPerBlock >= 2 ? 3 : 2) == 0;
}

// Step k > 0 holds the counts above 2^(k-1) up to 2^k (1, 2, 3-4, 5-8, ...); the last step
// holds every count from its least on.
inline constexpr int kColourSteps = 12;

struct ColourStep {
  std::uint32_t least;  // entries
  std::uint32_t most;   // entries; 0 for the last step, which has no upper end
  Rgb colour;
  Rgb hatch;  // the lines across a removed block of this step
};
using ColourScale = std::array<ColourStep, kColourSteps>;

const ColourScale& colourScale();

// The step of a block that holds `entries`, 1 or more.
int colourStep(std::uint32_t entries);

}  // namespace tazmel
