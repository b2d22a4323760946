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

// The colours, as the README and the man page describe them.
inline constexpr Rgb kPictureBackground{244, 244, 244};  // a block without patches
inline constexpr Rgb kPictureGrid{208, 208, 208};        // every 64 blocks, over background only
inline constexpr Rgb kPictureRemoved{213, 94, 0};        // a selected block that held patches
inline constexpr Rgb kPictureOutline{0, 0, 0};           // a rectangle's outline, the frame
// The ends of the ramp for blocks with patches: the fewest entries, the most.
inline constexpr Rgb kPictureFewest{253, 231, 37};
inline constexpr Rgb kPictureMost{68, 1, 84};
inline constexpr std::int32_t kPictureGridBlocks = 64;

// Step k > 0 holds the counts above 2^(k-1) up to 2^k (1, 2, 3-4, 5-8, ...); the last step
// holds every count from its least on.
inline constexpr int kColourSteps = 12;

struct ColourStep {
  std::uint32_t least;  // entries
  std::uint32_t most;   // entries; 0 for the last step, which has no upper end
  Rgb colour;
};
using ColourScale = std::array<ColourStep, kColourSteps>;

const ColourScale& colourScale();

// The step of a block that holds `entries`, 1 or more.
int colourStep(std::uint32_t entries);

}  // namespace tazmel
