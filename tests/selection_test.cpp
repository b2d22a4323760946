/*
 * Checks which 8 by 8 cell blocks selectBlocks picks for given rectangles, and the bounds that
 * BlockSelection and cellInsideMap keep. Results are compared as sets of block numbers, where a
 * number is column * YBlock + row. The table cases are written by hand and test both selectBlocks
 * and the reference behind touchedBlocks; the random test then compares those two with each other.
 * The map sizes come from the shared blocks table, so the literal numbers here hold only for its
 * present sizes.
 */
#include "selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <vector>

#include "fixture.h"

namespace tazmel {
namespace {

// Every block number of the map, plus numbers just past either end and at the extremes.
std::vector<std::int32_t> candidateNumbers(std::int32_t MapID) {
  const std::int32_t count = blockCount(blocks[MapID]);
  std::vector<std::int32_t> numbers = {INT_MIN, INT_MIN + 1, -513,      -512,
                                       -1,      count,       count + 1, INT_MAX};
  for (std::int32_t n = 0; n < count; ++n) numbers.push_back(n);
  return numbers;
}

// Asks contains() about each candidate instead of reading the selection's storage. A number off
// the map that is wrongly reported as held lands in the set too, and so breaks the comparison with
// the expected blocks.
std::set<std::int32_t> held(const BlockSelection& selection, std::int32_t MapID) {
  std::set<std::int32_t> numbers;
  for (const std::int32_t n : candidateNumbers(MapID)) {
    if (selection.contains(n)) numbers.insert(n);
  }
  return numbers;
}

// Passes the corners on in the order given, so the reference has to cope with swapped corners just
// as selectBlocks does.
std::set<std::int32_t> touchedBlocks(std::int32_t MapID, const std::vector<Rectangle>& rectangles) {
  std::vector<testing::CellRectangle> cells;
  for (const Rectangle& r : rectangles) cells.push_back({r.StartX, r.StartY, r.EndX, r.EndY});
  return testing::blocksTouched(blocks[MapID].XBlock, blocks[MapID].YBlock, cells);
}

struct RegionCase {
  const char* name;
  std::int32_t MapID;
  std::vector<Rectangle> rectangles;
  std::set<std::int32_t> expected;
};

TEST(SelectBlocks, SelectsExactlyTheBlocksTheRectanglesTouch) {
  // Both corners are inclusive cells. On map 0, with 512 rows to a column, {8, 8, 23, 15} covers
  // columns 1 to 2 and row 1, which gives 1 * 512 + 1 = 513 and 2 * 512 + 1 = 1025.
  const std::vector<RegionCase> cases = {
      {"inside one block", 0, {{3, 3, 5, 5}}, {0}},
      {"map 2, two by two blocks", 2, {{0, 0, 15, 15}}, {0, 1, 200, 201}},
      {"map 2, corners swapped", 2, {{15, 15, 0, 0}}, {0, 1, 200, 201}},
      {"map 2, other diagonal", 2, {{0, 15, 15, 0}}, {0, 1, 200, 201}},
      {"start after end within one block", 0, {{7, 0, 0, 0}}, {0}},
      {"a row of two columns", 0, {{8, 8, 23, 15}}, {513, 1025}},
      {"map 3, a column of three rows",
       3,
       {{800, 16, 807, 39}},
       {100 * 256 + 2, 100 * 256 + 3, 100 * 256 + 4}},
      {"map 0, last cell", 0, {{6143, 4095, 6143, 4095}}, {767 * 512 + 511}},
      {"map 1, last cell", 1, {{6136, 4088, 6143, 4095}}, {767 * 512 + 511}},
      {"map 2, last cell", 2, {{2303, 1599, 2303, 1599}}, {287 * 200 + 199}},
      {"map 3, last cell", 3, {{2559, 2047, 2559, 2047}}, {319 * 256 + 255}},
      {"map 0, bottom row of column 0", 0, {{0, 4095, 0, 4095}}, {511}},
      {"no rectangle", 2, {}, {}},
      {"overlapping", 2, {{0, 0, 15, 15}, {8, 8, 23, 15}}, {0, 1, 200, 201, 401}},
      {"touching side by side", 2, {{0, 0, 7, 7}, {8, 0, 15, 7}}, {0, 200}},
      {"duplicated", 2, {{0, 0, 15, 15}, {15, 15, 0, 0}}, {0, 1, 200, 201}},
      {"one inside another",
       2,
       {{0, 0, 23, 23}, {9, 9, 10, 10}},
       {0, 1, 2, 200, 201, 202, 400, 401, 402}},
      {"the corners of map 2",
       2,
       {{0, 0, 0, 0}, {2303, 0, 2303, 0}, {0, 1599, 0, 1599}, {2303, 1599, 2303, 1599}},
       {0, 287 * 200, 199, 287 * 200 + 199}},
      {"last column and last row of map 3",
       3,
       {{2559, 0, 2552, 2047}, {0, 2047, 2559, 2040}},
       [] {
         // The corner block 319 * 256 + 255 is inserted by both loops and kept once, so the set
         // holds 256 + 320 - 1 = 575 blocks.
         std::set<std::int32_t> edge;
         for (std::int32_t row = 0; row < 256; ++row) edge.insert(319 * 256 + row);
         for (std::int32_t column = 0; column < 320; ++column) edge.insert(column * 256 + 255);
         return edge;
       }()},
  };
  for (const RegionCase& c : cases) {
    const BlockSelection selection = selectBlocks(c.MapID, c.rectangles);
    EXPECT_EQ(held(selection, c.MapID), c.expected) << c.name;
    EXPECT_EQ(touchedBlocks(c.MapID, c.rectangles), c.expected) << c.name << " (reference)";
    // A set hides repeats, so count() is checked by itself: the duplicated rectangle must give 4,
    // not 8.
    EXPECT_EQ(selection.count(), static_cast<std::int64_t>(c.expected.size())) << c.name;
  }
}

TEST(SelectBlocks, AgreesWithThePlainReferenceOnRandomRectangles) {
  // The fixed seed makes a failure repeat on the next run with the same standard library.
  std::mt19937 random(20261216);
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    const std::int32_t width = blocks[MapID].XBlock * 8, height = blocks[MapID].YBlock * 8;
    // The distribution includes both its ends, hence the - 1: each corner is a cell on the map.
    std::uniform_int_distribution<std::int32_t> x(0, width - 1), y(0, height - 1);
    for (const int count : {1, 2, 7}) {
      std::vector<Rectangle> rectangles;
      // The two corners are drawn independently, so start may lie after end on either axis.
      for (int i = 0; i < count; ++i)
        rectangles.push_back({x(random), y(random), x(random), y(random)});
      const BlockSelection selection = selectBlocks(MapID, rectangles);
      const std::set<std::int32_t> expected = touchedBlocks(MapID, rectangles);
      EXPECT_EQ(held(selection, MapID), expected) << "map " << MapID << ", " << count;
      EXPECT_EQ(selection.count(), static_cast<std::int64_t>(expected.size()));
    }
  }
}

TEST(SelectBlocks, WholeMapSelectsEveryBlockAndNothingElse) {
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    const block_st& map = blocks[MapID];
    // The end corner is the last cell, not the size: on map 2 it is (2303, 1599).
    const BlockSelection selection =
        selectBlocks(MapID, {{0, 0, map.XBlock * 8 - 1, map.YBlock * 8 - 1}});
    const std::int32_t count = blockCount(map);
    EXPECT_EQ(selection.count(), count);
    // Stops at the first block that is absent, where EXPECT could print tens of thousands of
    // failures.
    for (std::int32_t n = 0; n < count; ++n) ASSERT_TRUE(selection.contains(n)) << n;
    for (const std::int32_t n : {INT_MIN, -1, count, count + 1, INT_MAX}) {
      EXPECT_FALSE(selection.contains(n)) << n;
    }
  }
}

TEST(BlockSelection, InsertIgnoresNumbersOffTheMap) {
  // Map 2 has 288 * 200 = 57600 blocks, so 0 to 57599 are valid and 57600 is the first number past
  // the end.
  BlockSelection set(blocks[2]);
  for (const std::int32_t n : {INT_MIN, -1, 57600, 57601, INT_MAX}) set.insert(n);
  EXPECT_EQ(set.count(), 0);
  // 63 is inserted twice and must count once, which leaves 4 of the 5 insertions.
  for (const std::int32_t n : {0, 63, 64, 57599, 63}) set.insert(n);
  EXPECT_EQ(held(set, 2), (std::set<std::int32_t>{0, 63, 64, 57599}));
  EXPECT_EQ(set.count(), 4);

  // A selection made without a map has no valid number, not even 0.
  const BlockSelection empty;
  EXPECT_FALSE(empty.contains(0));
  EXPECT_EQ(empty.count(), 0);
}

TEST(CellInsideMap, BoundsAreTheMapsSizeInCells) {
  // Map 2 is 2304 by 1600 cells, so 2303 and 1599 are the last valid coordinates. Each axis is
  // also tried out of range while the other is valid.
  const block_st& map2 = blocks[2];
  EXPECT_TRUE(cellInsideMap(map2, 0, 0));
  EXPECT_TRUE(cellInsideMap(map2, 2303, 1599));
  EXPECT_FALSE(cellInsideMap(map2, 2304, 0));
  EXPECT_FALSE(cellInsideMap(map2, 0, 1600));
  EXPECT_FALSE(cellInsideMap(map2, -1, 0));
  EXPECT_FALSE(cellInsideMap(map2, 0, INT_MIN));
  EXPECT_FALSE(cellInsideMap(map2, INT_MAX, INT_MAX));
}

}  // namespace
}  // namespace tazmel
