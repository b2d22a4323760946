// The picture, decoded with libpng: its size, its colours and the outlines of the rectangles.
#include "picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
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

// The colours the README promises.
constexpr Rgb kBackground{244, 244, 244};
constexpr Rgb kGrid{208, 208, 208};
constexpr Rgb kRemoved{213, 94, 0};
constexpr Rgb kOutline{0, 0, 0};
constexpr Rgb kFewest{253, 231, 37};
constexpr Rgb kMost{68, 1, 84};

struct Drawn {
  Status status;
  std::string bytes;
};

Drawn draw(const block_st& map, const std::vector<std::uint32_t>& counts,
           const BlockSelection& selection, const std::vector<Rectangle>& rectangles) {
  FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile failed");
  Drawn drawn{writePicture(fileno(file), "map.png", map, counts, selection, rectangles), ""};
  std::rewind(file);
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    drawn.bytes.append(chunk, got);
  }
  std::fclose(file);
  return drawn;
}

std::int32_t blockNumber(const block_st& map, std::int32_t column, std::int32_t row) {
  return column * map.YBlock + row;
}

TEST(Picture, SizeFollowsTheMapWithinTheTargetWidth) {
  const std::int32_t expectedSquares[4] = {2, 2, 5, 5};
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    const block_st& map = blocks[MapID];
    EXPECT_EQ(pictureBlockSize(map), expectedSquares[MapID]);
    const std::vector<std::uint32_t> counts(static_cast<std::size_t>(blockCount(map)), 0);
    const Drawn drawn = draw(map, counts, BlockSelection(map), {});
    ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
    const Image image = decodePng(drawn.bytes);
    EXPECT_EQ(image.width, static_cast<std::uint32_t>(map.XBlock * expectedSquares[MapID]));
    EXPECT_EQ(image.height, static_cast<std::uint32_t>(map.YBlock * expectedSquares[MapID]));
    EXPECT_GE(image.width, 1000u);
    EXPECT_LE(image.width, 1600u);
    EXPECT_EQ(image.at(1, 1), kBackground) << MapID;
  }
}

TEST(Picture, BlocksHaveThePromisedColours) {
  const block_st& map = blocks[2];  // 288 x 200 blocks, squares of 5 pixels
  const std::int32_t s = 5;
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(blockCount(map)), 0);
  const std::int32_t few = blockNumber(map, 10, 10), many = blockNumber(map, 20, 20),
                     some = blockNumber(map, 30, 30), removed = blockNumber(map, 40, 40),
                     emptySelected = blockNumber(map, 41, 41), empty = blockNumber(map, 10, 11);
  counts[static_cast<std::size_t>(few)] = 1;
  counts[static_cast<std::size_t>(many)] = 1000;  // the fullest block
  counts[static_cast<std::size_t>(some)] = 31;
  counts[static_cast<std::size_t>(removed)] = 1000;
  BlockSelection selection(map);
  selection.insert(removed);
  selection.insert(emptySelected);

  const Drawn drawn = draw(map, counts, selection, {});
  ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
  const Image image = decodePng(drawn.bytes);
  // The middle pixel of a block's square.
  const auto middle = [&](std::int32_t block) {
    return image.at(block / map.YBlock * s + s / 2, block % map.YBlock * s + s / 2);
  };
  EXPECT_EQ(middle(few), kFewest);
  EXPECT_EQ(middle(many), kMost);
  EXPECT_EQ(middle(removed), kRemoved);
  EXPECT_EQ(middle(emptySelected), kBackground);
  EXPECT_EQ(middle(empty), kBackground);
  EXPECT_EQ(middle(some), patchShade(31, 1000));

  // A log scale on a ramp that darkens: 31 of 1000 lies about half way.
  const auto lightness = [](const Rgb& c) { return 2 * c.red + 7 * c.green + c.blue; };
  EXPECT_LT(lightness(kMost), lightness(middle(some)));
  EXPECT_LT(lightness(middle(some)), lightness(kFewest));
  EXPECT_EQ(patchShade(1, 1000), kFewest);
  EXPECT_EQ(patchShade(1000, 1000), kMost);
  EXPECT_EQ(patchShade(7, 7), kMost);
  EXPECT_EQ(patchShade(1, 1), kFewest);
  EXPECT_NE(patchShade(31, 1000), patchShade(30, 100));

  // Every pixel of a square has its block's colour, away from the grid.
  for (std::int32_t y = 0; y < s; ++y) {
    for (std::int32_t x = 0; x < s; ++x) {
      EXPECT_EQ(image.at(40 * s + x, 40 * s + y), kRemoved) << x << ", " << y;
    }
  }
}

TEST(Picture, EveryCountGetsTheShadeOfItsLogScaleStep) {
  // Block n holds n + 1 entries: every count from 1 to the fullest block, 57600.
  const block_st& map = blocks[2];
  const std::int32_t s = 5;
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(blockCount(map)));
  for (std::size_t n = 0; n < counts.size(); ++n) counts[n] = static_cast<std::uint32_t>(n + 1);
  const Drawn drawn = draw(map, counts, BlockSelection(map), {});
  ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
  const Image image = decodePng(drawn.bytes);
  const std::uint32_t most = static_cast<std::uint32_t>(counts.size());
  std::set<std::tuple<int, int, int>> shades;
  for (std::int32_t block = 0; block < blockCount(map); ++block) {
    const Rgb pixel = image.at(block / map.YBlock * s + s / 2, block % map.YBlock * s + s / 2);
    const Rgb expected = patchShade(static_cast<std::uint32_t>(block + 1), most);
    ASSERT_EQ(pixel, expected) << "block " << block;
    shades.insert({expected.red, expected.green, expected.blue});
  }
  EXPECT_EQ(shades.size(), 12u);
}

TEST(Picture, AFaintGridEvery64BlocksOnTheBackgroundOnly) {
  // Every pixel of the picture: the grid is the first pixel column of block columns 64, 128,
  // ... and the first pixel row of block rows 64, 128, ..., on blocks without patches.
  struct Case {
    std::int32_t MapID;
    std::int32_t square;  // pixels per block, as the README gives them
  };
  constexpr std::int32_t kEvery = 64;
  for (const Case& c : {Case{3, 5}, Case{2, 5}, Case{0, 2}}) {
    const block_st& map = blocks[c.MapID];
    const std::int32_t s = c.square;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(blockCount(map)), 0);
    // One block on a vertical line, one where two lines cross.
    const std::vector<std::int32_t> patched = {blockNumber(map, 2 * kEvery, 10),
                                               blockNumber(map, kEvery, kEvery)};
    for (const std::int32_t block : patched) counts[static_cast<std::size_t>(block)] = 3;
    const Drawn drawn = draw(map, counts, BlockSelection(map), {});
    ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
    const Image image = decodePng(drawn.bytes);
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(map.XBlock * s)) << c.MapID;
    ASSERT_EQ(image.height, static_cast<std::uint32_t>(map.YBlock * s)) << c.MapID;

    std::int64_t wrong = 0;
    std::string first;
    for (std::int64_t y = 0; y < image.height; ++y) {
      for (std::int64_t x = 0; x < image.width; ++x) {
        const std::int64_t column = x / s, row = y / s;
        const bool onLine =
            (x % (kEvery * s) == 0 && column > 0) || (y % (kEvery * s) == 0 && row > 0);
        const bool hasPatches = counts[static_cast<std::size_t>(column * map.YBlock + row)] > 0;
        const Rgb expected = hasPatches ? kMost : onLine ? kGrid : kBackground;
        if (image.at(x, y) == expected) continue;
        if (wrong++ == 0) {
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") of block (" +
                  std::to_string(column) + ", " + std::to_string(row) + ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "map " << c.MapID << ": the first wrong pixel is " << first;
  }
}

TEST(Picture, EachRectangleIsOutlinedOnItsBorderBlocks) {
  const block_st& map = blocks[2];
  const std::int32_t s = 5;
  // Cells to blocks: columns 10-19 and rows 5-9; columns 15-15 and rows 7-30, overlapping;
  // the last block of the map.
  const std::vector<Rectangle> rectangles = {
      {80, 40, 159, 79}, {127, 239, 120, 56}, {2303, 1599, 2303, 1599}};
  struct Box {
    std::int32_t c0, c1, r0, r1;
  };
  const std::vector<Box> boxes = {{10, 19, 5, 9}, {15, 15, 7, 29}, {287, 287, 199, 199}};
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(blockCount(map)), 0);
  BlockSelection selection(map);
  for (const Box& b : boxes) {
    for (std::int32_t c = b.c0; c <= b.c1; ++c) {
      for (std::int32_t r = b.r0; r <= b.r1; ++r) {
        counts[static_cast<std::size_t>(blockNumber(map, c, r))] = 2;
        selection.insert(blockNumber(map, c, r));
      }
    }
  }
  const Drawn drawn = draw(map, counts, selection, rectangles);
  ASSERT_TRUE(drawn.status.ok()) << drawn.status.error().message;
  const Image image = decodePng(drawn.bytes);

  // The outer pixel line of every border block, and nothing else.
  std::set<std::pair<std::int64_t, std::int64_t>> expected;
  for (const Box& b : boxes) {
    const std::int64_t left = b.c0 * s, right = (b.c1 + 1) * s - 1;
    const std::int64_t top = b.r0 * s, bottom = (b.r1 + 1) * s - 1;
    for (std::int64_t x = left; x <= right; ++x) {
      expected.insert({x, top});
      expected.insert({x, bottom});
    }
    for (std::int64_t y = top; y <= bottom; ++y) {
      expected.insert({left, y});
      expected.insert({right, y});
    }
  }
  std::set<std::pair<std::int64_t, std::int64_t>> outlined;
  for (std::int64_t y = 0; y < image.height; ++y) {
    for (std::int64_t x = 0; x < image.width; ++x) {
      if (image.at(x, y) == kOutline) outlined.insert({x, y});
    }
  }
  EXPECT_EQ(outlined, expected);
  EXPECT_EQ(image.at(11 * s + 2, 6 * s + 2), kRemoved);  // inside the first rectangle
  EXPECT_EQ(image.at(10 * s + 1, 6 * s + 2), kRemoved);  // a border block, inside its line
}

TEST(Picture, AFailedWriteNamesThePictureFile) {
  const block_st& map = blocks[2];
  const std::vector<std::uint32_t> counts(static_cast<std::size_t>(blockCount(map)), 1);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Status onFull = writePicture(full, "maps/m.png", map, counts, BlockSelection(map), {});
  ::close(full);
  ASSERT_FALSE(onFull.ok());
  EXPECT_EQ(onFull.error().status, ExitStatus::kFileFailure);
  EXPECT_EQ(onFull.error().message, "cannot write 'maps/m.png': No space left on device");

  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  const Status onReadOnly = writePicture(readOnly, "m.png", map, counts, BlockSelection(map), {});
  ::close(readOnly);
  ASSERT_FALSE(onReadOnly.ok());
  EXPECT_EQ(onReadOnly.error().message, "cannot write 'm.png': Bad file descriptor");
}

}  // namespace
}  // namespace tazmel
