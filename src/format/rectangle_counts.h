// What one rectangle removes on its own, counted from the entries per block.
#pragma once

#include <vector>

#include "block_counts.h"
#include "selection.h"

namespace tazmel {

// Expects both corners on `map`.
RectangleCounts countRectangle(const block_st& map, const EntriesPerBlock& entries,
                               const Rectangle& rectangle);

std::vector<RectangleReport> countRectangles(const block_st& map, const EntriesPerBlock& entries,
                                             const std::vector<Rectangle>& rectangles);

}  // namespace tazmel
