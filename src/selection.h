// The built-in map sizes and the set of blocks that a rectangle of cells touches.
#pragma once

#include <array>
#include <cstdint>

namespace tazmel {

inline constexpr std::int32_t kCellsPerBlock = 8;  // a block is 8 x 8 cells

// One map's size in blocks. Block numbers run column by column: column x YBlock + row.
struct block_st {
  std::int32_t XBlock;  // blocks per row
  std::int32_t YBlock;  // blocks per column
};

inline constexpr std::array<block_st, 4> blocks{{
    {768, 512},
    {768, 512},
    {288, 200},
    {320, 256},
}};

inline constexpr std::int32_t kMapCount = static_cast<std::int32_t>(blocks.size());

inline constexpr bool isMapId(std::int32_t MapID) {
  return MapID >= 0 && MapID < kMapCount;
}

// True when cell (x, y) lies on the map.
bool cellInsideMap(const block_st& map, std::int32_t x, std::int32_t y);

// A rectangle of blocks on one map. Held as bounds rather than as a list of numbers, so
// that a whole-map region costs no more than a single block.
struct BlockSelection {
  std::int32_t YBlock;
  std::int32_t firstColumn, lastColumn;
  std::int32_t firstRow, lastRow;
  std::int32_t lowest, highest;  // the first and last selected numbers

  // Asked once per entry: numbers outside [lowest, highest] are turned away before dividing.
  bool contains(std::int32_t block) const {
    if (block < lowest || block > highest) return false;
    const std::int32_t column = block / YBlock;
    const std::int32_t row = block % YBlock;
    return column >= firstColumn && column <= lastColumn && row >= firstRow && row <= lastRow;
  }
};

// The blocks touched by the rectangle that the two corners span, both corner cells included.
// Expects a valid map id and both corners on that map.
BlockSelection selectBlocks(std::int32_t MapID, std::int32_t StartX, std::int32_t StartY,
                            std::int32_t EndX, std::int32_t EndY);

}  // namespace tazmel
