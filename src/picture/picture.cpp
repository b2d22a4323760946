#include "picture.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include "text.h"

namespace tazmel {
namespace {

constexpr std::int32_t kLargestWidth = 1600;
// Sixteen colours at most: four fixed, twelve steps of the scale. Half a byte a pixel halves what
// zlib compresses, which takes much of the time a picture costs.
constexpr int kBitDepth = 4;

// Palette entries: four fixed colours, then the steps of the scale.
enum PaletteIndex : png_byte { kBackground, kGrid, kHatchDark, kOutline, kFirstShade };
constexpr int kPaletteSize = kFirstShade + kColourSteps;
static_assert(kPaletteSize <= 1 << kBitDepth, "the palette must fit the bit depth");
// Marks a removed block's shade until its pixels are laid: it keeps the shade, hatched.
constexpr png_byte kRemovedMark = 0x80;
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
  void paintRow(std::int32_t y, png_byte* pixels) {
    const auto stride = static_cast<std::size_t>(width());
    const png_byte edge =
        y < kPictureFrame || y >= height() - kPictureFrame ? kOutline : kBackground;
    std::memset(pixels, edge, stride);
    pixels[0] = kOutline;
    pixels[stride - 1] = kOutline;
    const std::int32_t mapY = y - kPictureMargin;
    if (mapY >= 0 && mapY < map_.YBlock * size_) {
      const std::int32_t row = mapY / size_;
      if (mapY % size_ == 0) paintBlockRow(row);
      png_byte* const out = pixels + kPictureMargin;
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
  static void drawOutline(const Outline& o, std::int32_t y, png_byte* pixels) {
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
  void hatch(std::int32_t y, png_byte* pixels) const {
    for (std::int32_t x = kPictureMargin; x < kPictureMargin + map_.XBlock * size_; ++x) {
      png_byte& pixel = pixels[x];
      if ((pixel & kRemovedMark) == 0) continue;
      const auto shade = static_cast<png_byte>(pixel & ~kRemovedMark);
      pixel = onHatch(x, y, size_) ? hatchOf_[shade - kFirstShade] : shade;
    }
  }

  // The map's pixel row for a block row, with the vertical grid lines.
  void paintBlockRow(std::int32_t row) {
    if (row % kBandRows == 0) colourBand(row);
    const png_byte* colours = band_.data() + static_cast<std::size_t>(row % kBandRows);
    rowHasRemoved_ = false;
    for (std::int32_t column = 0; column < map_.XBlock && !rowHasRemoved_; ++column) {
      rowHasRemoved_ = (colours[static_cast<std::size_t>(column) * kBandRows] & kRemovedMark) != 0;
    }
    spread(colours, mapRow_.data());
    const auto square = static_cast<std::size_t>(size_);
    for (std::int32_t column = kPictureGridBlocks; column < map_.XBlock;
         column += kPictureGridBlocks) {
      png_byte& first = mapRow_[static_cast<std::size_t>(column) * square];
      if (first == kBackground) first = kGrid;
    }
  }

  // One pixel row of squares. A fixed square size lets the compiler write each square with a
  // few stores rather than a call.
  template <std::size_t kSquare>
  void spreadSquares(const png_byte* colours, png_byte* out) const {
    for (std::int32_t column = 0; column < map_.XBlock; ++column, out += kSquare) {
      const png_byte colour = colours[static_cast<std::size_t>(column) * kBandRows];
      for (std::size_t x = 0; x < kSquare; ++x) out[x] = colour;
    }
  }
  void spread(const png_byte* colours, png_byte* out) const {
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
      png_byte* colours = band_.data() + static_cast<std::size_t>(column) * kBandRows;
      for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t block = column * map_.YBlock + firstRow + r;
        const std::uint64_t count =
            std::uint64_t{entries_.mapAt(block)} + std::uint64_t{entries_.staAt(block)};
        png_byte colour = kBackground;
        if (count > 0) {
          colour = static_cast<png_byte>(kFirstShade + colourStep(saturated(count)));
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
  std::vector<png_byte> band_;                    // kBandRows colours per column
  std::vector<png_byte> mapRow_;                  // the map's pixels of the current block row
  bool rowHasRemoved_ = false;                    // whether mapRow_ holds marked pixels
  std::array<png_byte, kColourSteps> hatchOf_{};  // the hatch's colour on each step
};

// Two pixels of one byte each into one byte, the first in the high half, as PNG stores them.
void packNibbles(const png_byte* pixels, std::size_t count, png_byte* out) {
  const std::size_t pairs = count / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    out[i] = static_cast<png_byte>(pixels[2 * i] << 4 | pixels[2 * i + 1]);
  }
  if (count % 2 != 0) out[pairs] = static_cast<png_byte>(pixels[count - 1] << 4);
}

// What the libpng callbacks leave for the caller: plain data, as they may jump past frames.
struct Sink {
  int fd;
  int errorNumber;    // of a failed write, or 0
  char message[256];  // libpng's own reason otherwise
};

void onWrite(png_structp png, png_bytep bytes, png_size_t length) {
  Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
  while (length > 0) {
    const ssize_t written = ::write(sink->fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      sink->errorNumber = written < 0 ? errno : ENOSPC;
      png_error(png, "write failed");
    }
    bytes += written;
    length -= static_cast<png_size_t>(written);
  }
}

void onFlush(png_structp) {}

[[noreturn]] void onError(png_structp png, png_const_charp message) {
  Sink* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Holds no object with a destructor: libpng leaves it by a long jump on failure.
bool encode(Sink& sink, Painter& painter, png_byte* row, png_byte* packed,
            const png_color* palette) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, onWrite, onFlush);
  // Large areas of one colour: the fastest compression already shrinks them well.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(painter.width()),
               static_cast<png_uint_32>(painter.height()), kBitDepth, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_PLTE(png, info, palette, kPaletteSize);
  png_write_info(png, info);
  const auto width = static_cast<std::size_t>(painter.width());
  for (std::int32_t y = 0; y < painter.height(); ++y) {
    painter.paintRow(y, row);
    packNibbles(row, width, packed);
    png_write_row(png, packed);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::int32_t pictureBlockSize(const block_st& map) {
  return std::max(1, kLargestWidth / std::max(1, map.XBlock));
}

Rgb patchShade(std::uint32_t entries) {
  return colourScale()[static_cast<std::size_t>(colourStep(entries))].colour;
}

Status writePicture(int fd, const std::string& displayName, const block_st& map,
                    const EntriesPerBlock& entriesPerBlock, const BlockSelection& selection,
                    const std::vector<Rectangle>& rectangles) {
  std::array<png_color, kPaletteSize> palette{};
  const auto set = [&](int index, const Rgb& colour) {
    palette[static_cast<std::size_t>(index)] = {colour.red, colour.green, colour.blue};
  };
  set(kBackground, kPictureBackground);
  set(kGrid, kPictureGrid);
  set(kHatchDark, kPictureHatchDark);
  set(kOutline, kPictureOutline);
  for (int step = 0; step < kColourSteps; ++step) {
    set(kFirstShade + step, colourScale()[static_cast<std::size_t>(step)].colour);
  }

  Painter painter(map, entriesPerBlock, selection, rectangles);
  std::vector<png_byte> row(static_cast<std::size_t>(painter.width()));
  std::vector<png_byte> packed((static_cast<std::size_t>(painter.width()) + 1) / 2);
  Sink sink{fd, 0, ""};
  if (encode(sink, painter, row.data(), packed.data(), palette.data())) return {};
  if (sink.errorNumber != 0) {
    return fileError("cannot write " + quote(displayName) + ": " + std::strerror(sink.errorNumber));
  }
  return fileError("cannot write " + quote(displayName) + ": " +
                   (sink.message[0] != '\0' ? sink.message : "out of memory"));
}

}  // namespace tazmel
