#include "colour_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tazmel {
namespace {

// A colour-blind-safe ramp, light to dark: a few stops of a viridis-like scale, run backwards
// so that blocks with more entries stand out on the light background.
constexpr std::array<Rgb, 5> kRampStops{{
    kPictureFewest,
    {94, 201, 98},
    {33, 145, 140},
    {59, 82, 139},
    kPictureMost,
}};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
  const auto channel = [t](std::uint8_t from, std::uint8_t to) {
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
  };
  return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

Rgb rampAt(double t) {
  const double position = std::clamp(t, 0.0, 1.0) * (kRampStops.size() - 1);
  const auto stop = std::min(static_cast<std::size_t>(position), kRampStops.size() - 2);
  return mix(kRampStops[stop], kRampStops[stop + 1], position - static_cast<double>(stop));
}

ColourScale makeScale() {
  ColourScale scale{};
  std::uint32_t most = 1;
  for (int k = 0; k < kColourSteps; ++k) {
    const std::uint32_t least = k == 0 ? 1 : most + 1;
    most = k == 0 ? 1 : most * 2;
    scale[static_cast<std::size_t>(k)] = {least, k == kColourSteps - 1 ? 0 : most,
                                          rampAt(static_cast<double>(k) / (kColourSteps - 1))};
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
