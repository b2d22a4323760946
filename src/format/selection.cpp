/*
 * Turns rectangles of cells into bounds of block columns and rows, and those into bits of a set
 * with one bit per block number. Since numbers run down the columns, a rectangle becomes one range
 * of bits per column, which is filled a word at a time.
 */
#include "selection.h"

#include <algorithm>
#include <bitset>
#include <cstdint>

namespace tazmel {

bool cellInsideMap(const block_st& map, std::int32_t x, std::int32_t y) {
  // 64-bit so that the widest map cannot overflow the bound.
  const std::int64_t width = std::int64_t{map.XBlock} * kCellsPerBlock;
  const std::int64_t height = std::int64_t{map.YBlock} * kCellsPerBlock;
  return x >= 0 && x < width && y >= 0 && y < height;
}

BlockBounds blockBounds(const Rectangle& rectangle) {
  // Corners may come in either order: StartX 17 and EndX 5 become block columns 2 and 0, ordered
  // here to 0 and 2.
  const Rectangle corners = cornerBlocks(rectangle);
  return {std::min(corners.StartX, corners.EndX), std::max(corners.StartX, corners.EndX),
          std::min(corners.StartY, corners.EndY), std::max(corners.StartY, corners.EndY)};
}

Rectangle cornerBlocks(const Rectangle& cells) {
  return {cells.StartX / kCellsPerBlock, cells.StartY / kCellsPerBlock, cells.EndX / kCellsPerBlock,
          cells.EndY / kCellsPerBlock};
}

BlockSelection::BlockSelection(const block_st& map)
    : map_(map),
      blockCount_(static_cast<std::uint32_t>(blockCount(map))),
      words_((blockCount_ + kWordBits - 1) / kWordBits, 0) {}

void BlockSelection::insertRange(std::uint32_t first, std::uint32_t last) {
  const std::uint64_t all = ~std::uint64_t{0};
  const std::uint32_t firstWord = first / kWordBits, lastWord = last / kWordBits;
  const std::uint64_t fromFirst = all << (first % kWordBits);
  // For first 60 and last 66, fromFirst has bits 60 to 63 of word 0 and upToLast has bits 0 to 2
  // of word 1.
  const std::uint64_t upToLast = all >> (kWordBits - 1 - last % kWordBits);
  // Within one word only the bits in both masks belong to the range; setting each mask in turn
  // would fill the whole word.
  if (firstWord == lastWord) {
    words_[firstWord] |= fromFirst & upToLast;
    return;
  }
  words_[firstWord] |= fromFirst;
  for (std::uint32_t w = firstWord + 1; w < lastWord; ++w) words_[w] = all;
  words_[lastWord] |= upToLast;
}

void BlockSelection::insert(const BlockBounds& bounds) {
  // A column's rows are consecutive numbers: one range per column.
  const auto rows = static_cast<std::uint32_t>(map_.YBlock);
  for (std::int32_t column = bounds.firstColumn; column <= bounds.lastColumn; ++column) {
    const std::uint32_t base = static_cast<std::uint32_t>(column) * rows;
    insertRange(base + static_cast<std::uint32_t>(bounds.firstRow),
                base + static_cast<std::uint32_t>(bounds.lastRow));
  }
}

BlockSelection BlockSelection::complement() const {
  BlockSelection other = *this;
  for (std::uint64_t& word : other.words_) word = ~word;
  // The last word's bits past the map stay clear, so that count() counts blocks only.
  if (const std::uint32_t used = blockCount_ % kWordBits; used != 0) {
    // The test for 0 above also avoids a shift by 64, which is undefined.
    other.words_.back() &= ~std::uint64_t{0} >> (kWordBits - used);
  }
  // Flipped as well, so the complement of a complement is the first set again.
  other.holdsOffMap_ = !holdsOffMap_;
  return other;
}

std::int64_t BlockSelection::count() const {
  std::int64_t held = 0;
  for (const std::uint64_t word : words_)
    held += static_cast<std::int64_t>(std::bitset<64>(word).count());
  return held;
}

BlockSelection selectBlocks(std::int32_t MapID, const std::vector<Rectangle>& rectangles) {
  BlockSelection selection(blocks[MapID]);
  // Overlapping rectangles set the same bits, so count() has each block once.
  for (const Rectangle& rectangle : rectangles) selection.insert(blockBounds(rectangle));
  return selection;
}

}  // namespace tazmel
