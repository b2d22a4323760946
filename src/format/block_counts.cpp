/*
 * Sets one zeroed counter per map block for each group.
 */
#include "block_counts.h"

namespace tazmel {

void EntriesPerBlock::prepare(const block_st& mapSize) {
  const auto count = static_cast<std::size_t>(blockCount(mapSize));
  map.assign(count, 0);
  sta.assign(count, 0);
}

}  // namespace tazmel
