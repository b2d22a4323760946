// What the passes count per block, and what one rectangle's blocks hold: plain values that the
// passes fill and the reports, pictures and pages read.
#pragma once

#include <cstdint>
#include <vector>

#include "selection.h"

namespace tazmel {

// Entries by block number, one vector per group; a missing number counts as none.
struct EntriesPerBlock {
  std::vector<std::uint32_t> map;
  std::vector<std::uint32_t> sta;

  // Sizes both to the map's blocks, all zero: the passes then count into them.
  void prepare(const block_st& mapSize);
  bool empty() const { return map.empty() && sta.empty(); }
  std::uint32_t mapAt(std::int32_t block) const { return at(map, block); }
  std::uint32_t staAt(std::int32_t block) const { return at(sta, block); }

 private:
  static std::uint32_t at(const std::vector<std::uint32_t>& counts, std::int32_t block) {
    const auto number = static_cast<std::size_t>(block);
    return block >= 0 && number < counts.size() ? counts[number] : 0;
  }
};

// What removing one rectangle's blocks takes: the numbers a dry run prints for it alone.
struct RectangleCounts {
  std::int64_t blocksSelected = 0;
  std::int64_t blocksWithPatches = 0;
  std::int64_t mapEntries = 0;
  std::int64_t staEntries = 0;
  bool removesNothing() const { return mapEntries == 0 && staEntries == 0; }
};
inline bool operator==(const RectangleCounts& a, const RectangleCounts& b) {
  return a.blocksSelected == b.blocksSelected && a.blocksWithPatches == b.blocksWithPatches &&
         a.mapEntries == b.mapEntries && a.staEntries == b.staEntries;
}

// A rectangle as given and what it removes on its own, for the summary.
struct RectangleReport {
  Rectangle rectangle;
  RectangleCounts counts;
};

}  // namespace tazmel
