#include "picture.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>

#include "text.h"

namespace tazmel {
namespace {

constexpr std::int32_t kLargestWidth = 1600;
// Sixteen colours: four fixed, twelve steps of the ramp. Half a byte a pixel halves what zlib
// compresses, which takes much of the time a picture costs.
constexpr int kBitDepth = 4;

// A colour-blind-safe ramp, light to dark: a few stops of a viridis-like scale, run backwards
// so that blocks with more entries stand out on the light background.
constexpr std::array<Rgb, 5> kRampStops{{
    kPictureFewest,
    {94, 201, 98},
    {33, 145, 140},
    {59, 82, 139},
    kPictureMost,
}};

// Palette entries: four fixed colours, then the ramp in equal steps.
enum PaletteIndex : png_byte { kBackground, kGrid, kRemoved, kOutline, kFirstShade };
constexpr int kShades = 12;
constexpr int kPaletteSize = kFirstShade + kShades;

Rgb mix(const Rgb& a, const Rgb& b, double t) {
  const auto channel = [t](std::uint8_t from, std::uint8_t to) {
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
  };
  return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

Rgb rampAt(double t) {
  const double position = std::clamp(t, 0.0, 1.0) * (kRampStops.size() - 1);
  const auto stop = std::min(static_cast<std::size_t>(position), kRampStops.size() - 2);
  return mix(kRampStops[stop], kRampStops[stop + 1], position - static_cast<double>(stop));
}

// The step of the ramp, 0 for one entry to kShades - 1 for the fullest block, on a log scale.
int shadeStep(std::uint32_t entries, double logMost) {
  if (entries <= 1 || logMost <= 0.0) return 0;
  const double t = std::min(1.0, std::log(static_cast<double>(entries)) / logMost);
  return static_cast<int>(std::lround(t * (kShades - 1)));
}

double logOf(std::uint32_t most) {
  return most > 1 ? std::log(static_cast<double>(most)) : 0.0;
}

// The least count of each step, so that a block's step costs a few comparisons, not a log.
using Thresholds = std::array<std::uint64_t, kShades>;
Thresholds stepThresholds(std::uint32_t most) {
  const double logMost = logOf(most);
  const auto step = [&](std::uint64_t count) {
    return shadeStep(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, most)), logMost);
  };
  Thresholds least{};
  least[0] = 1;
  for (int k = 1; k < kShades; ++k) {
    const double bound = std::exp((k - 0.5) / (kShades - 1) * logMost);
    std::uint64_t count = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(std::min(bound, static_cast<double>(most) + 1))));
    // The same arithmetic as shadeStep decides, whatever the rounding of exp.
    while (count > 1 && step(count - 1) >= k) --count;
    while (count <= most && step(count) < k) ++count;
    least[static_cast<std::size_t>(k)] = count;
  }
  return least;
}

// The rectangle's blocks, cut to the map, or nothing.
std::optional<BlockBounds> boundsOnMap(const Rectangle& rectangle, const block_st& map) {
  BlockBounds b = blockBounds(rectangle);
  b.firstColumn = std::max(b.firstColumn, 0);
  b.firstRow = std::max(b.firstRow, 0);
  b.lastColumn = std::min(b.lastColumn, map.XBlock - 1);
  b.lastRow = std::min(b.lastRow, map.YBlock - 1);
  if (b.firstColumn > b.lastColumn || b.firstRow > b.lastRow) return std::nullopt;
  return b;
}

// Works out the palette index of every pixel, one block row (a few pixel rows) at a time.
class Painter {
 public:
  Painter(const block_st& map, const std::vector<std::uint32_t>& entriesPerBlock,
          const BlockSelection& selection, const std::vector<Rectangle>& rectangles)
      : map_(map),
        size_(pictureBlockSize(map)),
        entries_(entriesPerBlock),
        selection_(selection),
        band_(static_cast<std::size_t>(map.XBlock) * kBandRows) {
    std::uint32_t most = 0;
    for (const std::uint32_t count : entries_) most = std::max(most, count);
    thresholds_ = stepThresholds(most);
    for (std::uint32_t count = 1; count < kSmallCounts; ++count) {
      smallShades_[count] = searchShade(count);
    }
    for (const Rectangle& rectangle : rectangles) {
      if (const std::optional<BlockBounds> bounds = boundsOnMap(rectangle, map)) {
        bounds_.push_back(*bounds);
      }
    }
  }

  std::int32_t width() const { return map_.XBlock * size_; }
  std::int32_t height() const { return map_.YBlock * size_; }
  std::int32_t blockSize() const { return size_; }

  // Fills blockSize() pixel rows of width() bytes each; rows come in rising order.
  void paintBlockRow(std::int32_t row, png_byte* pixels) {
    if (row % kBandRows == 0) colourBand(row);
    const auto stride = static_cast<std::size_t>(width());
    const auto square = static_cast<std::size_t>(size_);
    const png_byte* colours = band_.data() + static_cast<std::size_t>(row % kBandRows);
    spread(colours, pixels);
    for (std::int32_t column = kPictureGridBlocks; column < map_.XBlock;
         column += kPictureGridBlocks) {
      png_byte& first = pixels[static_cast<std::size_t>(column) * square];
      if (first == kBackground) first = kGrid;
    }
    for (std::int32_t y = 1; y < size_; ++y) std::memcpy(pixels + y * stride, pixels, stride);
    if (row % kPictureGridBlocks == 0 && row > 0) {
      for (std::size_t x = 0; x < stride; ++x) {
        if (pixels[x] == kBackground) pixels[x] = kGrid;
      }
    }

    // Outlines go on the outer pixels of a rectangle's border blocks.
    for (const BlockBounds& b : bounds_) {
      if (row < b.firstRow || row > b.lastRow) continue;
      const std::size_t left = static_cast<std::size_t>(b.firstColumn) * square;
      const std::size_t right = static_cast<std::size_t>(b.lastColumn + 1) * square - 1;
      for (std::size_t y = 0; y < square; ++y) {
        pixels[y * stride + left] = kOutline;
        pixels[y * stride + right] = kOutline;
      }
      if (row == b.firstRow) std::memset(pixels + left, kOutline, right - left + 1);
      if (row == b.lastRow) {
        std::memset(pixels + (square - 1) * stride + left, kOutline, right - left + 1);
      }
    }
  }

 private:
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
        const auto number = static_cast<std::size_t>(block);
        const std::uint32_t count = number < entries_.size() ? entries_[number] : 0;
        png_byte colour = kBackground;
        if (count > 0) colour = selection_.contains(block) ? png_byte{kRemoved} : shadeIndex(count);
        colours[r] = colour;
      }
    }
  }

  // Most blocks hold few entries: theirs are looked up, the rest searched.
  png_byte shadeIndex(std::uint32_t count) const {
    return count < kSmallCounts ? smallShades_[count] : searchShade(count);
  }
  png_byte searchShade(std::uint32_t count) const {
    const auto above = std::upper_bound(thresholds_.begin(), thresholds_.end(), count);
    return static_cast<png_byte>(kFirstShade + (above - thresholds_.begin()) - 1);
  }

  block_st map_;
  std::int32_t size_;
  const std::vector<std::uint32_t>& entries_;
  const BlockSelection& selection_;
  std::vector<BlockBounds> bounds_;  // the rectangles' blocks
  static constexpr std::uint32_t kSmallCounts = 1024;
  Thresholds thresholds_;
  std::array<png_byte, kSmallCounts> smallShades_{};
  std::vector<png_byte> band_;  // kBandRows colours per column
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
bool encode(Sink& sink, Painter& painter, png_byte* rows, png_byte* packed,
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
  for (std::int32_t row = 0; row < painter.height() / painter.blockSize(); ++row) {
    painter.paintBlockRow(row, rows);
    for (std::int32_t y = 0; y < painter.blockSize(); ++y) {
      packNibbles(rows + static_cast<std::size_t>(y) * width, width, packed);
      png_write_row(png, packed);
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::int32_t pictureBlockSize(const block_st& map) {
  return std::max(1, kLargestWidth / std::max(1, map.XBlock));
}

Rgb patchShade(std::uint32_t entries, std::uint32_t most) {
  return rampAt(static_cast<double>(shadeStep(entries, logOf(most))) / (kShades - 1));
}

Status writePicture(int fd, const std::string& displayName, const block_st& map,
                    const std::vector<std::uint32_t>& entriesPerBlock,
                    const BlockSelection& selection, const std::vector<Rectangle>& rectangles) {
  std::array<png_color, kPaletteSize> palette{};
  const auto set = [&](int index, const Rgb& colour) {
    palette[static_cast<std::size_t>(index)] = {colour.red, colour.green, colour.blue};
  };
  set(kBackground, kPictureBackground);
  set(kGrid, kPictureGrid);
  set(kRemoved, kPictureRemoved);
  set(kOutline, kPictureOutline);
  for (int shade = 0; shade < kShades; ++shade) {
    set(kFirstShade + shade, rampAt(static_cast<double>(shade) / (kShades - 1)));
  }

  Painter painter(map, entriesPerBlock, selection, rectangles);
  std::vector<png_byte> rows(static_cast<std::size_t>(painter.width()) *
                             static_cast<std::size_t>(painter.blockSize()));
  std::vector<png_byte> packed((static_cast<std::size_t>(painter.width()) + 1) / 2);
  Sink sink{fd, 0, ""};
  if (encode(sink, painter, rows.data(), packed.data(), palette.data())) return {};
  if (sink.errorNumber != 0) {
    return fileError("cannot write " + quote(displayName) + ": " + std::strerror(sink.errorNumber));
  }
  return fileError("cannot write " + quote(displayName) + ": " +
                   (sink.message[0] != '\0' ? sink.message : "out of memory"));
}

}  // namespace tazmel
