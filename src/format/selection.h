// The built-in map sizes and the set of blocks that rectangles of cells touch.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

inline constexpr std::int32_t blockCount(const block_st& map) {
  return map.XBlock * map.YBlock;
}

// True when cell (x, y) lies on the map.
bool cellInsideMap(const block_st& map, std::int32_t x, std::int32_t y);

// Two corner cells of a rectangle, in either order, both included.
struct Rectangle {
  std::int32_t StartX, StartY, EndX, EndY;
};
inline bool operator==(const Rectangle& a, const Rectangle& b) {
  return a.StartX == b.StartX && a.StartY == b.StartY && a.EndX == b.EndX && a.EndY == b.EndY;
}

// The block columns and rows that a rectangle touches, both bounds included.
struct BlockBounds {
  std::int32_t firstColumn, lastColumn;
  std::int32_t firstRow, lastRow;
};
BlockBounds blockBounds(const Rectangle& rectangle);

// The block column and row of each corner of a rectangle of cells, in the order given.
Rectangle cornerBlocks(const Rectangle& cells);

// A set of one map's blocks, one bit per block (48 KiB for the largest map), so that memory
// and the cost of a lookup do not depend on how many rectangles built it.
class BlockSelection {
 public:
  BlockSelection() = default;  // a map without blocks: holds nothing
  explicit BlockSelection(const block_st& map);

  // Asked once per entry. Numbers that are no block of the map are held by a complement only.
  bool contains(std::int32_t block) const {
    const auto number = static_cast<std::uint32_t>(block);
    if (number >= blockCount_) return holdsOffMap_;
    return (words_[number / kWordBits] >> (number % kWordBits)) & 1u;
  }
  // Numbers that are no block of the map are ignored.
  void insert(std::int32_t block) {
    const auto number = static_cast<std::uint32_t>(block);
    if (number < blockCount_)
      words_[number / kWordBits] |= std::uint64_t{1} << (number % kWordBits);
  }
  // Expects bounds on the map.
  void insert(const BlockBounds& bounds);

  // Every block of the map that this does not hold, and every number that is no block of it.
  BlockSelection complement() const;

  std::int64_t count() const;  // blocks of the map held
  const block_st& map() const { return map_; }

 private:
  static constexpr std::uint32_t kWordBits = 64;
  void insertRange(std::uint32_t first, std::uint32_t last);

  block_st map_{0, 0};
  std::uint32_t blockCount_ = 0;
  std::vector<std::uint64_t> words_;
  bool holdsOffMap_ = false;
};

// The blocks touched by any of the rectangles. Expects a valid map id and every corner on that
// map; no rectangle selects nothing.
BlockSelection selectBlocks(std::int32_t MapID, const std::vector<Rectangle>& rectangles);

}  // namespace tazmel
