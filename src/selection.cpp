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

BlockSelection selectBlocks(std::int32_t MapID, std::int32_t StartX, std::int32_t StartY,
                            std::int32_t EndX, std::int32_t EndY) {
  const std::int32_t SBlockX = StartX / kCellsPerBlock;
  const std::int32_t SBlockY = StartY / kCellsPerBlock;
  const std::int32_t EBlockX = EndX / kCellsPerBlock;
  const std::int32_t EBlockY = EndY / kCellsPerBlock;
  BlockSelection selection{};
  selection.YBlock = blocks[MapID].YBlock;
  selection.firstColumn = std::min(SBlockX, EBlockX);
  selection.lastColumn = std::max(SBlockX, EBlockX);
  selection.firstRow = std::min(SBlockY, EBlockY);
  selection.lastRow = std::max(SBlockY, EBlockY);
  // Corners on the map keep these within the map's block numbers, far from overflow.
  selection.lowest = selection.firstColumn * selection.YBlock + selection.firstRow;
  selection.highest = selection.lastColumn * selection.YBlock + selection.lastRow;
  return selection;
}

}  // namespace tazmel
