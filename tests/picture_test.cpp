// The picture, decoded: its size, its colours and the outlines of the rectangles.
#include "picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fixture.h"
#include "selection.h"

namespace tazmel {

void PrintTo(const Rgb& c, std::ostream* out) {
  *out << "(" << int{c.red} << ", " << int{c.green} << ", " << int{c.blue} << ")";
}

namespace {

using testing::decodePng;
using testing::Image;

// The colours the guide promises.
constexpr Rgb kBackground{255, 255, 255};
constexpr Rgb kGrid{208, 208, 208};
constexpr Rgb kOutline{0, 0, 0};
constexpr Rgb kHatchDark{24, 24, 24};
// The absolute scale, one colour per step: 1, 2, 3-4, 5-8, ..., 513-1024, 1025 or more.
constexpr Rgb kSteps[] = {{0xDA, 0xBA, 0x03}, {0x9B, 0xB6, 0x00}, {0x57, 0xAE, 0x2E},
                          {0x01, 0x9F, 0x56}, {0x05, 0x8B, 0x6F}, {0x02, 0x78, 0x73},
                          {0x06, 0x66, 0x6F}, {0x00, 0x54, 0x68}, {0x04, 0x44, 0x5F},
                          {0x00, 0x33, 0x58}, {0x01, 0x21, 0x56}, {0x20, 0x09, 0x41}};
// The first step whose removed blocks are hatched in light lines rather than dark.
constexpr std::size_t kFirstLightHatch = 5;
constexpr std::int32_t m = kPictureMargin;

struct Drawn {
  Status status;
  std::string bytes;
};

Drawn draw(const block_st& map, const EntriesPerBlock& counts, const BlockSelection& selection,
           const std::vector<Rectangle>& rectangles) {
  const Result<std::string> png = encodePicture(map, counts, selection, rectangles);
  Drawn drawn{png.ok() ? Status() : Status(png.error()), png.ok() ? png.value() : ""};
  return drawn;
}

EntriesPerBlock emptyCounts(const block_st& map) {
  EntriesPerBlock counts;
  counts.prepare(map);
  return counts;
}

std::int32_t blockNumber(const block_st& map, std::int32_t column, std::int32_t row) {
  return column * map.YBlock + row;
}

// The middle pixel of a block's square.
Rgb middleOf(const Image& image, const block_st& map, std::int32_t block) {
  const std::int32_t s = pictureBlockSize(map);
  return image.at(m + block / map.YBlock * s + s / 2, m + block % map.YBlock * s + s / 2);
}

TEST(Picture, SizeFollowsTheMapWithinTheTargetWidthInsideAFrame) {
  const std::int32_t expectedSquares[4] = {2, 2, 5, 5};
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    const block_st& map = blocks[MapID];
    EXPECT_EQ(pictureBlockSize(map), expectedSquares[MapID]);
    const Drawn drawn = draw(map, emptyCounts(map), BlockSelection(map), {});
    ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
    const Image image = decodePng(drawn.bytes);
    const auto mapWidth = static_cast<std::uint32_t>(map.XBlock * expectedSquares[MapID]);
    EXPECT_EQ(image.width, mapWidth + 2 * m);
    EXPECT_EQ(image.height,
              static_cast<std::uint32_t>(map.YBlock * expectedSquares[MapID]) + 2 * m);
    EXPECT_GE(mapWidth, 1000u);
    EXPECT_LE(mapWidth, 1600u);
    // The frame on every edge, then the gap, then the map.
    const std::int64_t right = image.width - 1, bottom = image.height - 1;
    for (std::int64_t x = 0; x <= right; x += 7) {
      EXPECT_EQ(image.at(x, 0), kOutline) << MapID << ": top at " << x;
      EXPECT_EQ(image.at(x, bottom), kOutline) << MapID << ": bottom at " << x;
    }
    for (std::int64_t y = 0; y <= bottom; y += 7) {
      EXPECT_EQ(image.at(0, y), kOutline) << MapID << ": left at " << y;
      EXPECT_EQ(image.at(right, y), kOutline) << MapID << ": right at " << y;
    }
    EXPECT_EQ(image.at(1, 5), kBackground) << MapID;
    EXPECT_EQ(image.at(m, m), kBackground) << MapID;
  }
}

// One absolute scale: a block's colour depends on its own entries, map and sta together, and on
// nothing else, so that two pictures can be compared.
TEST(Picture, BlocksHaveTheColoursOfTheirCountsOnTheAbsoluteScale) {
  struct Case {
    std::uint32_t map, sta;
    int step;
  };
  const std::vector<Case> cases = {
      {1, 0, 0},   {0, 1, 0},   {1, 1, 1},   {2, 1, 2},      {4, 0, 2},     {3, 2, 3},
      {0, 8, 3},   {9, 0, 4},   {16, 0, 4},  {17, 0, 5},     {33, 0, 6},    {100, 28, 7},
      {129, 0, 8}, {256, 1, 9}, {512, 0, 9}, {1000, 24, 10}, {1024, 1, 11}, {70000, 0, 11},
  };
  const block_st& map = blocks[2];
  // The same blocks drawn on their own and beside a far fuller block.
  for (const std::uint32_t fullest : {0u, 4000000u}) {
    EntriesPerBlock counts = emptyCounts(map);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto block =
          static_cast<std::size_t>(blockNumber(map, 10 + 2 * static_cast<std::int32_t>(i), 10));
      counts.map[block] = cases[i].map;
      counts.sta[block] = cases[i].sta;
    }
    counts.map[static_cast<std::size_t>(blockNumber(map, 100, 100))] = fullest;
    const Drawn drawn = draw(map, counts, BlockSelection(map), {});
    ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
    const Image image = decodePng(drawn.bytes);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(middleOf(image, map, blockNumber(map, 10 + 2 * static_cast<std::int32_t>(i), 10)),
                kSteps[c.step])
          << c.map << " map and " << c.sta << " sta entries, fullest " << fullest;
      EXPECT_EQ(colourStep(c.map + c.sta), c.step) << c.map + c.sta;
    }
    EXPECT_EQ(middleOf(image, map, blockNumber(map, 11, 10)), kBackground);
  }
}

// The page colours blocks from the step table, the PNG from colourStep: they must agree.
TEST(ColourScale, TheStepTableAndTheStepOfACountAgree) {
  const ColourScale& scale = colourScale();
  ASSERT_EQ(scale.size(), std::size(kSteps));
  for (std::size_t k = 0; k < scale.size(); ++k) {
    EXPECT_EQ(scale[k].colour, kSteps[k]) << k;
    EXPECT_EQ(patchShade(scale[k].least), kSteps[k]) << k;
  }
  EXPECT_EQ(scale.back().most, 0u);  // no upper end
  for (std::uint32_t count = 1; count <= 5000; ++count) {
    const ColourStep& step = scale[static_cast<std::size_t>(colourStep(count))];
    EXPECT_LE(step.least, count);
    if (step.most != 0) {
      EXPECT_LE(count, step.most);
    }
  }
  EXPECT_EQ(colourStep(std::numeric_limits<std::uint32_t>::max()), kColourSteps - 1);
  for (std::size_t k = 0; k < scale.size(); ++k) {
    EXPECT_EQ(scale[k].hatch, k < kFirstLightHatch ? kHatchDark : kBackground) << k;
  }
  EXPECT_EQ(hexColour(kPictureHatchDark), "#181818");
}

// How a colour looks to a reader: CIE L*a*b* of the colour as seen with full vision, in
// greyscale, and with each common kind of dichromacy (the simulations of Machado, Oliveira and
// Fernandes, 2009, at full severity, on linear RGB).
struct Lab {
  double l, a, b;
};
using Matrix = std::array<std::array<double, 3>, 3>;
constexpr Matrix kSeen = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
constexpr Matrix kGreyscale = {
    {{0.2126, 0.7152, 0.0722}, {0.2126, 0.7152, 0.0722}, {0.2126, 0.7152, 0.0722}}};
constexpr Matrix kProtanopia = {{{0.152286, 1.052583, -0.204868},
                                 {0.114503, 0.786281, 0.099216},
                                 {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia = {{{0.367322, 0.860646, -0.227968},
                                   {0.280085, 0.672501, 0.047413},
                                   {-0.011820, 0.042940, 0.968881}}};
constexpr Matrix kTritanopia = {{{1.255528, -0.076749, -0.178779},
                                 {-0.078411, 0.930809, 0.147602},
                                 {0.004733, 0.691367, 0.303900}}};

double linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Lab seenAs(const Rgb& colour, const Matrix& view) {
  const std::array<double, 3> in = {linear(colour.red), linear(colour.green), linear(colour.blue)};
  std::array<double, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    rgb[i] = std::clamp(view[i][0] * in[0] + view[i][1] * in[1] + view[i][2] * in[2], 0.0, 1.0);
  }
  const double x = (0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.95047;
  const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  const double z = (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.08883;
  const auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double difference(const Lab& p, const Lab& q) {
  return std::hypot(p.l - q.l, p.a - q.a, p.b - q.b);
}

// Every step, and the empty background, tell apart from every other for each reader; the
// hatch of a removed block stands out from its shade by lightness alone; the fewest entries
// stand out from none.
TEST(ColourScale, EveryStepAndTheHatchStayApartInGreyscaleAndForColourBlindReaders) {
  constexpr double kLeastDifference = 5;  // CIE76: clearly told apart side by side
  constexpr double kLeastHatchLightness = 40;
  const std::vector<std::pair<const char*, Matrix>> views = {{"full vision", kSeen},
                                                             {"greyscale", kGreyscale},
                                                             {"protanopia", kProtanopia},
                                                             {"deuteranopia", kDeuteranopia},
                                                             {"tritanopia", kTritanopia}};
  const ColourScale& scale = colourScale();
  std::vector<Rgb> colours = {kPictureBackground};
  for (const ColourStep& step : scale) colours.push_back(step.colour);
  for (const auto& [name, view] : views) {
    for (std::size_t i = 0; i < colours.size(); ++i) {
      for (std::size_t j = i + 1; j < colours.size(); ++j) {
        EXPECT_GE(difference(seenAs(colours[i], view), seenAs(colours[j], view)), kLeastDifference)
            << name << ": " << hexColour(colours[i]) << " and " << hexColour(colours[j]);
      }
    }
    for (const ColourStep& step : scale) {
      EXPECT_GE(std::abs(seenAs(step.colour, view).l - seenAs(step.hatch, view).l),
                kLeastHatchLightness)
          << name << ": the hatch on " << hexColour(step.colour);
    }
  }
  // WCAG's contrast ratio of one entry against none.
  const auto luminance = [](const Rgb& c) {
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
  };
  EXPECT_GE((luminance(kPictureBackground) + 0.05) / (luminance(scale[0].colour) + 0.05), 1.8);
}

TEST(Picture, AFaintGridEvery64BlocksOnTheBackgroundOnly) {
  // Every pixel of the picture: the grid is the first pixel column of block columns 64, 128,
  // ... and the first pixel row of block rows 64, 128, ..., on blocks without patches.
  struct Case {
    std::int32_t MapID;
    std::int32_t square;  // pixels per block, as the guide gives them
  };
  constexpr std::int32_t kEvery = 64;
  for (const Case& c : {Case{3, 5}, Case{2, 5}, Case{0, 2}}) {
    const block_st& map = blocks[c.MapID];
    const std::int32_t s = c.square;
    EntriesPerBlock counts = emptyCounts(map);
    // One block on a vertical line, one where two lines cross.
    const std::vector<std::int32_t> patched = {blockNumber(map, 2 * kEvery, 10),
                                               blockNumber(map, kEvery, kEvery)};
    for (const std::int32_t block : patched) counts.sta[static_cast<std::size_t>(block)] = 3;
    const Drawn drawn = draw(map, counts, BlockSelection(map), {});
    ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
    const Image image = decodePng(drawn.bytes);

    std::int64_t wrong = 0;
    std::string first;
    // The map's own pixels, inside the margin that holds the frame.
    for (std::int64_t y = 0; y < std::int64_t{map.YBlock} * s; ++y) {
      for (std::int64_t x = 0; x < std::int64_t{map.XBlock} * s; ++x) {
        const std::int64_t column = x / s, row = y / s;
        const bool onLine =
            (x % (kEvery * s) == 0 && column > 0) || (y % (kEvery * s) == 0 && row > 0);
        const bool hasPatches = counts.sta[static_cast<std::size_t>(column * map.YBlock + row)] > 0;
        const Rgb expected = hasPatches ? kSteps[2] : onLine ? kGrid : kBackground;
        if (image.at(m + x, m + y) == expected) continue;
        if (wrong++ == 0) {
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") of block (" +
                  std::to_string(column) + ", " + std::to_string(row) + ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "map " << c.MapID << ": the first wrong pixel is " << first;
  }
}

// Outlines lie on the pixels just outside a rectangle's blocks, so that every removed block shows
// even in a rectangle one block wide, and an outline on the map's edge stays apart from the
// frame. A side that cuts through its blocks is dotted: a one-cell rectangle is not drawn as a
// whole block.
TEST(Picture, EachRectangleIsOutlinedJustOutsideItsBlocks) {
  struct Box {
    std::int32_t c0, c1, r0, r1;
    bool dottedLeft, dottedRight, dottedTop, dottedBottom;
  };
  struct Case {
    const char* name;
    std::int32_t MapID;
    std::vector<Rectangle> rectangles;
    std::vector<Box> boxes;
  };
  const std::vector<Case> cases = {
      {"whole blocks, and one overlapping that cuts through its blocks",
       2,
       {{80, 40, 159, 79}, {127, 239, 121, 58}},
       {{10, 19, 5, 9, false, false, false, false}, {15, 15, 7, 29, true, false, true, false}}},
      {"the last block of the map, on its edges",
       2,
       {{2296, 1592, 2303, 1599}},
       {{287, 287, 199, 199, false, false, false, false}}},
      {"one block wide on a map of 2-pixel squares",
       0,
       {{16, 0, 23, 4095}},
       {{2, 2, 0, 511, false, false, false, false}}},
      {"one cell, beside one whole block",
       0,
       {{100, 100, 100, 100}, {200, 96, 207, 103}},
       {{12, 12, 12, 12, true, true, true, true}, {25, 25, 12, 12, false, false, false, false}}},
  };
  for (const Case& c : cases) {
    const block_st& map = blocks[c.MapID];
    const std::int32_t s = pictureBlockSize(map);
    EntriesPerBlock counts = emptyCounts(map);
    BlockSelection selection(map);
    for (const Box& b : c.boxes) {
      for (std::int32_t column = b.c0; column <= b.c1; ++column) {
        for (std::int32_t row = b.r0; row <= b.r1; ++row) {
          counts.map[static_cast<std::size_t>(blockNumber(map, column, row))] = 2;
          selection.insert(blockNumber(map, column, row));
        }
      }
    }
    const Drawn drawn = draw(map, counts, selection, c.rectangles);
    ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
    const Image image = decodePng(drawn.bytes);

    // The ring one pixel outside every box, dotted sides on every other pixel, and nothing else.
    std::set<std::pair<std::int64_t, std::int64_t>> expected;
    for (const Box& b : c.boxes) {
      const std::int64_t left = m + b.c0 * s - 1, right = m + (b.c1 + 1) * s;
      const std::int64_t top = m + b.r0 * s - 1, bottom = m + (b.r1 + 1) * s;
      for (std::int64_t x = left; x <= right; ++x) {
        if (!b.dottedTop || (x - left) % 2 == 0) expected.insert({x, top});
        if (!b.dottedBottom || (x - left) % 2 == 0) expected.insert({x, bottom});
      }
      for (std::int64_t y = top + 1; y < bottom; ++y) {
        if (!b.dottedLeft || (y - top) % 2 == 0) expected.insert({left, y});
        if (!b.dottedRight || (y - top) % 2 == 0) expected.insert({right, y});
      }
    }
    std::set<std::pair<std::int64_t, std::int64_t>> outlined;
    for (std::int64_t y = 1; y + 1 < image.height; ++y) {
      for (std::int64_t x = 1; x + 1 < image.width; ++x) {
        if (image.at(x, y) == kOutline) outlined.insert({x, y});
      }
    }
    EXPECT_EQ(outlined, expected) << c.name;
    // Every selected block shows that it is removed, its shade (2 entries) crossed by the
    // hatch's dark lines, but where another rectangle's outline crosses it.
    for (const Box& b : c.boxes) {
      int lines = 0;
      for (std::int64_t y = m + b.r0 * s; y < m + (b.r1 + 1) * s; ++y) {
        for (std::int64_t x = m + b.c0 * s; x < m + (b.c1 + 1) * s; ++x) {
          if (expected.count({x, y}) != 0) continue;
          const bool line = onHatch(x, y, s);
          lines += line ? 1 : 0;
          ASSERT_EQ(image.at(x, y), line ? kHatchDark : kSteps[1])
              << c.name << " at " << x << ", " << y;
        }
      }
      EXPECT_GT(lines, 0) << c.name;
    }
  }
}

// stb_image, which decodes the pictures here, checks no CRC and no checksum: the suite's decoder
// checks them itself, so that a picture that strict readers refuse fails the tests.
TEST(Picture, TheSuitesDecoderRefusesADamagedFile) {
  const block_st& map = blocks[2];
  EntriesPerBlock counts = emptyCounts(map);
  counts.map[static_cast<std::size_t>(blockNumber(map, 3, 4))] = 7;
  const Drawn drawn = draw(map, counts, BlockSelection(map), {});
  ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
  ASSERT_NO_THROW(decodePng(drawn.bytes));
  constexpr std::size_t kHeaderCrc = 8 + 4 + 4 + 13;  // after the signature and IHDR's fields
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"the last byte cut off", [](std::string& b) { b.pop_back(); }},
      {"a byte after the end", [](std::string& b) { b += '\0'; }},
      {"a bit of the header's CRC flipped", [](std::string& b) { b[kHeaderCrc] ^= 1; }},
  };
  for (const Case& c : cases) {
    std::string bytes = drawn.bytes;
    c.damage(bytes);
    EXPECT_THROW(decodePng(bytes), std::runtime_error) << c.name;
  }
}

TEST(Picture, AFailedWriteNamesThePictureFile) {
  const block_st& map = blocks[2];
  EntriesPerBlock counts = emptyCounts(map);
  counts.map.assign(counts.map.size(), 1);
  const OutputFile full("maps/m.png", FileHandle(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
  ASSERT_FALSE(full.discards());
  const Status onFull = writePicture(full, map, counts, BlockSelection(map), {});
  ASSERT_FALSE(onFull.ok());
  EXPECT_EQ(onFull.error().status, ExitStatus::kFileFailure);
  EXPECT_EQ(onFull.error().message, "cannot write 'maps/m.png': No space left on device");

  const OutputFile readOnly("m.png", FileHandle(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  ASSERT_FALSE(readOnly.discards());
  const Status onReadOnly = writePicture(readOnly, map, counts, BlockSelection(map), {});
  ASSERT_FALSE(onReadOnly.ok());
  EXPECT_EQ(onReadOnly.error().message, "cannot write 'm.png': Bad file descriptor");
}

}  // namespace
}  // namespace tazmel
