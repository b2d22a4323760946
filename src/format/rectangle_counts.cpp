/*
 * Walks the blocks under each rectangle and adds up their map and sta entries; rectangles are
 * counted independently, so a block under two of them counts in both reports.
 */
#include "rectangle_counts.h"

namespace tazmel {

RectangleCounts countRectangle(const block_st& map, const EntriesPerBlock& entries,
                               const Rectangle& rectangle) {
  const BlockBounds bounds = blockBounds(rectangle);
  RectangleCounts counts;
  // A column's rows are consecutive block numbers.
  for (std::int32_t column = bounds.firstColumn; column <= bounds.lastColumn; ++column) {
    for (std::int32_t row = bounds.firstRow; row <= bounds.lastRow; ++row) {
      // With a YBlock of 200, column 3 and row 5 give block 605.
      const std::int32_t block = column * map.YBlock + row;
      const std::uint32_t mapEntries = entries.mapAt(block), staEntries = entries.staAt(block);
      ++counts.blocksSelected;
      // The condition adds 0 or 1, so a block with both kinds of entry counts once.
      counts.blocksWithPatches += mapEntries > 0 || staEntries > 0;
      counts.mapEntries += mapEntries;
      counts.staEntries += staEntries;
    }
  }
  return counts;
}

std::vector<RectangleReport> countRectangles(const block_st& map, const EntriesPerBlock& entries,
                                             const std::vector<Rectangle>& rectangles) {
  std::vector<RectangleReport> reports;
  // Reports keep the order of the rectangles given.
  reports.reserve(rectangles.size());
  for (const Rectangle& rectangle : rectangles) {
    reports.push_back({rectangle, countRectangle(map, entries, rectangle)});
  }
  return reports;
}

}  // namespace tazmel
