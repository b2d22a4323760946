#include "colour_scale.h"

#include <cstdio>

namespace tazmel {
namespace {

// Light to dark in even steps of lightness (CIE L* 76 down to 8), so that neighbouring steps
// differ in greyscale and for every common kind of colour blindness, and the fewest entries
// still stand out from the empty white; the hue runs from yellow through green and teal to
// deep blue.
constexpr std::array<Rgb, kColourSteps> kShades{{
    {0xDA, 0xBA, 0x03},
    {0x9B, 0xB6, 0x00},
    {0x57, 0xAE, 0x2E},
    {0x01, 0x9F, 0x56},
    {0x05, 0x8B, 0x6F},
    {0x02, 0x78, 0x73},
    {0x06, 0x66, 0x6F},
    {0x00, 0x54, 0x68},
    {0x04, 0x44, 0x5F},
    {0x00, 0x33, 0x58},
    {0x01, 0x21, 0x56},
    {0x20, 0x09, 0x41},
}};
// The first step dark enough for light hatch lines: L* below 50.
constexpr int kFirstDarkStep = 5;

ColourScale makeScale() {
  ColourScale scale{};
  std::uint32_t most = 1;
  for (int k = 0; k < kColourSteps; ++k) {
    const std::uint32_t least = k == 0 ? 1 : most + 1;
    most = k == 0 ? 1 : most * 2;
    const auto i = static_cast<std::size_t>(k);
    scale[i] = {least, k == kColourSteps - 1 ? 0 : most, kShades[i],
                k < kFirstDarkStep ? kPictureHatchDark : kPictureHatchLight};
  }
  return scale;
}

}  // namespace

std::string hexColour(const Rgb& colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

const ColourScale& colourScale() {
  static const ColourScale scale = makeScale();
  return scale;
}

int colourStep(std::uint32_t entries) {
  // The smallest k with entries <= 2^k.
  int step = 0;
  while (step < kColourSteps - 1 && (std::uint64_t{1} << step) < entries) ++step;
  return step;
}

}  // namespace tazmel
