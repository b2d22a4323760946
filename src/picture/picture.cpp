#include "picture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "png_encoder.h"
#include "text.h"

namespace tazmel {
namespace {

constexpr std::int32_t kLargestWidth = 1600;

// The painter's colours: four fixed ones, then the steps of the scale.
enum PaletteIndex : std::uint8_t { kBackground, kGrid, kHatchDark, kOutline, kFirstShade };
constexpr int kPaletteSize = kFirstShade + kColourSteps;
// Marks a removed block's shade until its pixels are laid: it keeps the shade, hatched.
constexpr std::uint8_t kRemovedMark = 0x80;
static_assert(kPaletteSize <= kRemovedMark, "the mark must lie outside the palette");

// A dotted side: every other pixel.
constexpr std::int32_t kDotSpacing = 2;

// A rectangle's outline in picture pixels, one pixel outside its blocks, and which sides cut
// through their blocks.
struct Outline {
  std::int32_t left, right, top, bottom;
  bool dottedLeft, dottedRight, dottedTop, dottedBottom;
};

Outline outlineOf(const Rectangle& rectangle, std::int32_t size) {
  const BlockBounds b = blockBounds(rectangle);
  const std::int32_t firstX = std::min(rectangle.StartX, rectangle.EndX);
  const std::int32_t lastX = std::max(rectangle.StartX, rectangle.EndX);
  const std::int32_t firstY = std::min(rectangle.StartY, rectangle.EndY);
  const std::int32_t lastY = std::max(rectangle.StartY, rectangle.EndY);
  return {kPictureMargin + b.firstColumn * size - 1,
          kPictureMargin + (b.lastColumn + 1) * size,
          kPictureMargin + b.firstRow * size - 1,
          kPictureMargin + (b.lastRow + 1) * size,
          firstX % kCellsPerBlock != 0,
          (lastX + 1) % kCellsPerBlock != 0,
          firstY % kCellsPerBlock != 0,
          (lastY + 1) % kCellsPerBlock != 0};
}

// Works out the palette index of every pixel, one pixel row at a time, top to bottom.
class Painter {
 public:
  Painter(const block_st& map, const EntriesPerBlock& entries, const BlockSelection& selection,
          const std::vector<Rectangle>& rectangles)
      : map_(map),
        size_(pictureBlockSize(map)),
        entries_(entries),
        selection_(selection),
        band_(static_cast<std::size_t>(map.XBlock) * kBandRows),
        mapRow_(static_cast<std::size_t>(map.XBlock * size_)) {
    for (const Rectangle& rectangle : rectangles) outlines_.push_back(outlineOf(rectangle, size_));
    for (std::size_t k = 0; k < hatchOf_.size(); ++k) {
      hatchOf_[k] = colourScale()[k].hatch == kPictureHatchDark ? kHatchDark : kBackground;
    }
  }

  std::int32_t width() const { return map_.XBlock * size_ + 2 * kPictureMargin; }
  std::int32_t height() const { return map_.YBlock * size_ + 2 * kPictureMargin; }

  // Fills width() bytes; rows come in rising order.
  void paintRow(std::int32_t y, std::uint8_t* pixels) {
    const auto stride = static_cast<std::size_t>(width());
    const std::uint8_t edge =
        y < kPictureFrame || y >= height() - kPictureFrame ? kOutline : kBackground;
    std::memset(pixels, edge, stride);
    pixels[0] = kOutline;
    pixels[stride - 1] = kOutline;
    const std::int32_t mapY = y - kPictureMargin;
    if (mapY >= 0 && mapY < map_.YBlock * size_) {
      const std::int32_t row = mapY / size_;
      if (mapY % size_ == 0) paintBlockRow(row);
      std::uint8_t* const out = pixels + kPictureMargin;
      std::memcpy(out, mapRow_.data(), mapRow_.size());
      if (mapY % size_ == 0 && row % kPictureGridBlocks == 0 && row > 0) {
        for (std::size_t x = 0; x < mapRow_.size(); ++x) {
          if (out[x] == kBackground) out[x] = kGrid;
        }
      }
      if (rowHasRemoved_) hatch(y, pixels);
    }
    for (const Outline& o : outlines_) drawOutline(o, y, pixels);
  }

 private:
  static void drawOutline(const Outline& o, std::int32_t y, std::uint8_t* pixels) {
    if (y < o.top || y > o.bottom) return;
    if (y == o.top || y == o.bottom) {
      const bool dotted = y == o.top ? o.dottedTop : o.dottedBottom;
      for (std::int32_t x = o.left; x <= o.right; ++x) {
        if (!dotted || (x - o.left) % kDotSpacing == 0) pixels[x] = kOutline;
      }
      return;
    }
    const bool onDot = (y - o.top) % kDotSpacing == 0;
    if (!o.dottedLeft || onDot) pixels[o.left] = kOutline;
    if (!o.dottedRight || onDot) pixels[o.right] = kOutline;
  }

  // The marked pixels of one picture row: the hatch's lines, and the block's shade between them.
  void hatch(std::int32_t y, std::uint8_t* pixels) const {
    for (std::int32_t x = kPictureMargin; x < kPictureMargin + map_.XBlock * size_; ++x) {
      std::uint8_t& pixel = pixels[x];
      if ((pixel & kRemovedMark) == 0) continue;
      const auto shade = static_cast<std::uint8_t>(pixel & ~kRemovedMark);
      pixel = onHatch(x, y, size_) ? hatchOf_[shade - kFirstShade] : shade;
    }
  }

  // The map's pixel row for a block row, with the vertical grid lines.
  void paintBlockRow(std::int32_t row) {
    if (row % kBandRows == 0) colourBand(row);
    const std::uint8_t* colours = band_.data() + static_cast<std::size_t>(row % kBandRows);
    rowHasRemoved_ = false;
    for (std::int32_t column = 0; column < map_.XBlock && !rowHasRemoved_; ++column) {
      rowHasRemoved_ = (colours[static_cast<std::size_t>(column) * kBandRows] & kRemovedMark) != 0;
    }
    spread(colours, mapRow_.data());
    const auto square = static_cast<std::size_t>(size_);
    for (std::int32_t column = kPictureGridBlocks; column < map_.XBlock;
         column += kPictureGridBlocks) {
      std::uint8_t& first = mapRow_[static_cast<std::size_t>(column) * square];
      if (first == kBackground) first = kGrid;
    }
  }

  // One pixel row of squares. A fixed square size lets the compiler write each square with a
  // few stores rather than a call.
  template <std::size_t kSquare>
  void spreadSquares(const std::uint8_t* colours, std::uint8_t* out) const {
    for (std::int32_t column = 0; column < map_.XBlock; ++column, out += kSquare) {
      const std::uint8_t colour = colours[static_cast<std::size_t>(column) * kBandRows];
      for (std::size_t x = 0; x < kSquare; ++x) out[x] = colour;
    }
  }
  void spread(const std::uint8_t* colours, std::uint8_t* out) const {
    switch (size_) {
      case 1:
        return spreadSquares<1>(colours, out);
      case 2:
        return spreadSquares<2>(colours, out);
      case 3:
        return spreadSquares<3>(colours, out);
      case 4:
        return spreadSquares<4>(colours, out);
      case 5:
        return spreadSquares<5>(colours, out);
      default:
        for (std::int32_t column = 0; column < map_.XBlock; ++column, out += size_) {
          std::memset(out, colours[static_cast<std::size_t>(column) * kBandRows],
                      static_cast<std::size_t>(size_));
        }
    }
  }

  // Block numbers run down the columns: the colours of a band of rows are worked out column by
  // column, reading the counts in order, and kept column by column.
  static constexpr std::int32_t kBandRows = 16;
  void colourBand(std::int32_t firstRow) {
    const std::int32_t rows = std::min(kBandRows, map_.YBlock - firstRow);
    for (std::int32_t column = 0; column < map_.XBlock; ++column) {
      std::uint8_t* colours = band_.data() + static_cast<std::size_t>(column) * kBandRows;
      for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t block = column * map_.YBlock + firstRow + r;
        const std::uint64_t count =
            std::uint64_t{entries_.mapAt(block)} + std::uint64_t{entries_.staAt(block)};
        std::uint8_t colour = kBackground;
        if (count > 0) {
          colour = static_cast<std::uint8_t>(kFirstShade + colourStep(saturated(count)));
          if (selection_.contains(block)) colour |= kRemovedMark;
        }
        colours[r] = colour;
      }
    }
  }

  static std::uint32_t saturated(std::uint64_t count) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
  }

  block_st map_;
  std::int32_t size_;
  const EntriesPerBlock& entries_;
  const BlockSelection& selection_;
  std::vector<Outline> outlines_;
  std::vector<std::uint8_t> band_;                    // kBandRows colours per column
  std::vector<std::uint8_t> mapRow_;                  // the map's pixels of the current block row
  bool rowHasRemoved_ = false;                        // whether mapRow_ holds marked pixels
  std::array<std::uint8_t, kColourSteps> hatchOf_{};  // the hatch's colour on each step
};

// The colour of each palette index, three bytes each. A byte the painter never leaves in a row
// is black rather than a read past the table.
using ColourTable = std::array<std::array<unsigned char, 3>, 256>;

ColourTable colourTable() {
  ColourTable table{};
  const auto set = [&](int index, const Rgb& colour) {
    table[static_cast<std::size_t>(index)] = {colour.red, colour.green, colour.blue};
  };
  set(kBackground, kPictureBackground);
  set(kGrid, kPictureGrid);
  set(kHatchDark, kPictureHatchDark);
  set(kOutline, kPictureOutline);
  for (int step = 0; step < kColourSteps; ++step) {
    set(kFirstShade + step, colourScale()[static_cast<std::size_t>(step)].colour);
  }
  return table;
}

}  // namespace

std::int32_t pictureBlockSize(const block_st& map) {
  return std::max(1, kLargestWidth / std::max(1, map.XBlock));
}

Rgb patchShade(std::uint32_t entries) {
  return colourScale()[static_cast<std::size_t>(colourStep(entries))].colour;
}

Result<std::string> encodePicture(const block_st& map, const EntriesPerBlock& entriesPerBlock,
                                  const BlockSelection& selection,
                                  const std::vector<Rectangle>& rectangles) {
  try {
    const ColourTable colours = colourTable();
    Painter painter(map, entriesPerBlock, selection, rectangles);
    const auto width = static_cast<std::size_t>(painter.width());
    std::vector<std::uint8_t> row(width);
    std::vector<unsigned char> rgb(width * 3 * static_cast<std::size_t>(painter.height()));
    unsigned char* out = rgb.data();
    for (std::int32_t y = 0; y < painter.height(); ++y) {
      painter.paintRow(y, row.data());
      for (const std::uint8_t index : row) {
        std::memcpy(out, colours[index].data(), 3);
        out += 3;
      }
    }
    std::optional<std::string> png = encodePng(rgb.data(), painter.width(), painter.height());
    if (!png) return fileError("out of memory");
    return std::move(*png);
  } catch (const std::bad_alloc&) {
    return fileError("out of memory");
  }
}

Status writePicture(const OutputFile& out, const block_st& map,
                    const EntriesPerBlock& entriesPerBlock, const BlockSelection& selection,
                    const std::vector<Rectangle>& rectangles) {
  const Result<std::string> png = encodePicture(map, entriesPerBlock, selection, rectangles);
  if (!png.ok()) return fileError("cannot write " + quote(out.name()) + ": " + png.error().message);
  return out.write(png.value());
}

}  // namespace tazmel
