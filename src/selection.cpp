#include "selection.h"

#include <algorithm>
#include <cstdint>

namespace tazmel {

bool cellInsideMap(const block_st& map, std::int32_t x, std::int32_t y) {
  // 64-bit so that the widest map cannot overflow the bound.
  const std::int64_t width = std::int64_t{map.XBlock} * kCellsPerBlock;
  const std::int64_t height = std::int64_t{map.YBlock} * kCellsPerBlock;
  return x >= 0 && x < width && y >= 0 && y < height;
}

bool BlockSelection::contains(std::int32_t block) const {
  if (block < 0) return false;
  const std::int32_t column = block / YBlock;
  const std::int32_t row = block % YBlock;
  return column >= firstColumn && column <= lastColumn && row >= firstRow && row <= lastRow;
}

BlockSelection selectBlocks(std::int32_t MapID, std::int32_t StartX, std::int32_t StartY,
                            std::int32_t EndX, std::int32_t EndY) {
  const std::int32_t SBlockX = StartX / kCellsPerBlock;
  const std::int32_t SBlockY = StartY / kCellsPerBlock;
  const std::int32_t EBlockX = EndX / kCellsPerBlock;
  const std::int32_t EBlockY = EndY / kCellsPerBlock;
  return BlockSelection{
      blocks[MapID].YBlock,       std::min(SBlockX, EBlockX), std::max(SBlockX, EBlockX),
      std::min(SBlockY, EBlockY), std::max(SBlockY, EBlockY),
  };
}

}  // namespace tazmel
