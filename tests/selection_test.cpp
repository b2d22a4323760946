#include "selection.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

namespace tazmel {
namespace {

struct RegionCase {
  const char* name;
  std::int32_t MapID, StartX, StartY, EndX, EndY;
  std::set<std::int32_t> expected;
};

// Every block number of the map, plus numbers just past either end and at the extremes.
std::vector<std::int32_t> candidateNumbers(std::int32_t MapID) {
  const std::int32_t count = blocks[MapID].XBlock * blocks[MapID].YBlock;
  std::vector<std::int32_t> numbers = {INT_MIN, INT_MIN + 1, -513,      -512,
                                       -1,      count,       count + 1, INT_MAX};
  for (std::int32_t n = 0; n < count; ++n) numbers.push_back(n);
  return numbers;
}

TEST(SelectBlocks, SelectsExactlyTheBlocksTheRectangleTouches) {
  const std::vector<RegionCase> cases = {
      {"inside one block", 0, 3, 3, 5, 5, {0}},
      {"map 2, two by two blocks", 2, 0, 0, 15, 15, {0, 1, 200, 201}},
      {"map 2, corners swapped", 2, 15, 15, 0, 0, {0, 1, 200, 201}},
      {"map 2, other diagonal", 2, 0, 15, 15, 0, {0, 1, 200, 201}},
      {"start after end within one block", 0, 7, 0, 0, 0, {0}},
      {"a row of two columns", 0, 8, 8, 23, 15, {513, 1025}},
      {"map 3, a column of three rows",
       3,
       800,
       16,
       807,
       39,
       {100 * 256 + 2, 100 * 256 + 3, 100 * 256 + 4}},
      {"map 0, last cell", 0, 6143, 4095, 6143, 4095, {767 * 512 + 511}},
      {"map 1, last cell", 1, 6136, 4088, 6143, 4095, {767 * 512 + 511}},
      {"map 2, last cell", 2, 2303, 1599, 2303, 1599, {287 * 200 + 199}},
      {"map 3, last cell", 3, 2559, 2047, 2559, 2047, {319 * 256 + 255}},
      {"map 0, bottom row of column 0", 0, 0, 4095, 0, 4095, {511}},
  };
  for (const RegionCase& c : cases) {
    const BlockSelection selection = selectBlocks(c.MapID, c.StartX, c.StartY, c.EndX, c.EndY);
    std::set<std::int32_t> selected;
    for (const std::int32_t n : candidateNumbers(c.MapID)) {
      if (selection.contains(n)) selected.insert(n);
    }
    EXPECT_EQ(selected, c.expected) << c.name;
  }
}

TEST(SelectBlocks, WholeMapSelectsEveryBlockAndNothingElse) {
  const BlockSelection selection = selectBlocks(0, 0, 0, 6143, 4095);
  const std::int32_t count = 768 * 512;
  ASSERT_EQ(count, 393216);
  for (std::int32_t n = 0; n < count; ++n) ASSERT_TRUE(selection.contains(n)) << n;
  for (const std::int32_t n : {INT_MIN, -1, count, count + 1, INT_MAX}) {
    EXPECT_FALSE(selection.contains(n)) << n;
  }
}

TEST(CellInsideMap, BoundsAreTheMapsSizeInCells) {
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
