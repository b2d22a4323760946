// A PNG picture of one map's blocks: where the patches lie, what a run removes and the
// rectangles, drawn from counts that the passes gather.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "selection.h"

namespace tazmel {

struct Rgb {
  std::uint8_t red, green, blue;
};
inline bool operator==(const Rgb& a, const Rgb& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator!=(const Rgb& a, const Rgb& b) {
  return !(a == b);
}

// The colours, as the README and the man page describe them.
inline constexpr Rgb kPictureBackground{244, 244, 244};  // a block without patches
inline constexpr Rgb kPictureGrid{208, 208, 208};        // every 64 blocks, over background only
inline constexpr Rgb kPictureRemoved{213, 94, 0};        // a selected block that held patches
inline constexpr Rgb kPictureOutline{0, 0, 0};           // a rectangle's outline
// Blocks with patches, from one entry to the most that any block holds, on a log scale.
inline constexpr Rgb kPictureFewest{253, 231, 37};
inline constexpr Rgb kPictureMost{68, 1, 84};
inline constexpr std::int32_t kPictureGridBlocks = 64;

// Pixels per side of a block's square: the widest whole number that keeps the picture at
// most 1600 pixels wide (2 for maps 0 and 1, 5 for maps 2 and 3).
std::int32_t pictureBlockSize(const block_st& map);

// The shade of a block that holds `entries` (1 or more) when the fullest block holds `most`.
Rgb patchShade(std::uint32_t entries, std::uint32_t most);

// Writes the picture as PNG to `fd`, an open file that the caller owns and places, row by row.
// Block column x runs to the right and row y downwards. `entriesPerBlock` holds map and sta
// entries by block number (missing numbers count as none); `selection` holds the blocks the run
// removes, and each rectangle is outlined on the outer pixels of its border blocks. A failure
// names `displayName`.
Status writePicture(int fd, const std::string& displayName, const block_st& map,
                    const std::vector<std::uint32_t>& entriesPerBlock,
                    const BlockSelection& selection, const std::vector<Rectangle>& rectangles);

}  // namespace tazmel
