// A PNG picture of one map's blocks: where the patches lie, what a run removes and the
// rectangles, drawn from counts that the passes gather.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour_scale.h"
#include "error.h"
#include "files.h"
#include "block_counts.h"
#include "selection.h"

namespace tazmel {

// Around the map: a one-pixel frame, then a gap that keeps the outline of a rectangle on the
// map's edge apart from the frame.
inline constexpr std::int32_t kPictureFrame = 1;
inline constexpr std::int32_t kPictureGap = 2;
inline constexpr std::int32_t kPictureMargin = kPictureFrame + kPictureGap;

// Pixels per side of a block's square: the widest whole number that keeps the map at most
// 1600 pixels wide (2 for maps 0 and 1, 5 for maps 2 and 3).
std::int32_t pictureBlockSize(const block_st& map);

// The shade of a block that holds `entries` (1 or more), on the absolute scale.
Rgb patchShade(std::uint32_t entries);

// The picture as the bytes of a PNG file, 8-bit RGB. Block column x runs to the right and row y
// downwards, inside a frame. A block's shade counts its map and sta entries together;
// `selection` holds the blocks the run removes. Each rectangle is outlined on the pixels just
// outside its blocks, so that even a rectangle one block wide shows what it removes; a side that
// cuts through its blocks (the rectangle covers them only in part) is dotted. Fails only when
// memory runs out, with the reason alone as the message ("out of memory"), for the caller to put
// after the name of the file it was for.
Result<std::string> encodePicture(const block_st& map, const EntriesPerBlock& entriesPerBlock,
                                  const BlockSelection& selection,
                                  const std::vector<Rectangle>& rectangles);

// Writes encodePicture's bytes to `out`, a file that the caller owns and places. A failure names
// it: "cannot write 'NAME': REASON".
Status writePicture(const OutputFile& out, const block_st& map,
                    const EntriesPerBlock& entriesPerBlock, const BlockSelection& selection,
                    const std::vector<Rectangle>& rectangles);

}  // namespace tazmel
