// Patch sets on disk for the tests, and the copies they should yield, worked out here from
// the patches themselves rather than by the code under test.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "journal.h"
#include "patch_generator.h"
#include "picture.h"
#include "regions_text.h"

namespace tazmel::testing {

// The five file names of a map, in the order mapList, mapData, staList, staIndex, staData.
std::string fileName(const std::string& directory, const char* prefix, const std::string& mapid);
inline constexpr const char* kPrefixes[5] = {"/mapdifl", "/mapdif", "/stadifl", "/stadifi",
                                             "/stadif"};

void writeSet(const std::filesystem::path& directory, const std::string& mapid,
              const gen::PatchFileBytes& files);

// A plain reference of the blocks that rectangles of cells (x1 y1 x2 y2, corners in either
// order) touch on a map XBlock x YBlock blocks: a block is touched when its 8 x 8 cells overlap
// a rectangle's cells.
using CellRectangle = std::array<std::int32_t, 4>;
std::set<std::int32_t> blocksTouched(std::int32_t XBlock, std::int32_t YBlock,
                                     const std::vector<CellRectangle>& rectangles);

// The copies that removing every patch whose block is in `removed` must give.
gen::PatchFileBytes expectedCopies(const gen::PatchSet& set, const std::set<std::int32_t>& removed);

std::string readFile(const std::filesystem::path& path);

// The project's Markdown pages: README.md, then docs/*.md in name order.
std::vector<std::filesystem::path> markdownPages(const std::filesystem::path& source);

// Hands out `bytes` at most `piece` bytes at a time, as a pipe may; `bytes` must outlive it.
ReadSome inPieces(const std::string& bytes, std::size_t piece);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Every entry of a folder: file contents, or "-> target" for a symbolic link, or a mark for a
// folder or special file.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

// An output written straight to `path`, for tests of the copying alone.
OutputFile plainOutput(const std::filesystem::path& path);

// The summary table that --verbose and --dry-run print, read back.
struct SummaryRow {
  std::string name;
  long long entriesIn = -1, kept = -1, removed = -1, bytesIn = -1, bytesOut = -1;
};
// A line of the table per rectangle.
struct SummaryRectangle {
  long long number = -1, startX = -1, startY = -1, endX = -1, endY = -1;
  long long blockStartX = -1, blockStartY = -1, blockEndX = -1, blockEndY = -1;
  // Removed, or kept with --keep-only.
  long long blocks = -1, withPatches = -1, mapRemoved = -1, staRemoved = -1;
  bool removesNothing = false;  // or keeps nothing
};
struct Summary {
  std::vector<SummaryRow> rows;
  bool keepOnly = false;
  // With --keep-only, blocksWithPatches counts the other blocks that held patches.
  long long blocksSelected = -1, blocksWithPatches = -1;
  std::vector<SummaryRectangle> rectangles;
  long long moreRectangles = 0;  // "... and N more"
};
Summary parseSummary(const std::string& text);

// A PNG decoded to 8-bit RGB.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(std::int64_t x, std::int64_t y) const {
    const std::size_t i = static_cast<std::size_t>((y * width + x) * 3);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};
// Throws where the file is not a whole, valid PNG: a wrong CRC or checksum, a chunk cut short.
Image decodePng(const std::string& bytes);

// A block's square in a picture of `map`, but for the pixels of an outline: the shade it shows,
// and whether it is hatched as a removed block is, the shade crossed by lines of the step's
// hatch colour.
struct SquareLook {
  Rgb shade;
  bool hatched = false;
  bool uniform = true;  // one colour, or the shade and the hatch on exactly the hatch's pixels
};
SquareLook squareOf(const Image& image, const block_st& map, std::int32_t block);

// Three entries per group on blocks 5, 6 and 7; index records (0, 4), (4, 4) and no data.
gen::PatchFileBytes threeEntrySet(std::string staData);

// An entry of a journal planted by a test: `temp` with its ".old" beside it, in the journal's
// own folder.
JournalEntry plantedEntry(std::string final, std::string temp, FileIdentity identity = {});

// The five files' contents in the order of kPrefixes.
std::vector<std::string> asList(const gen::PatchFileBytes& files);
// The five patch file names of map id "0", in the order of kPrefixes.
std::vector<std::string> inputNames();
// The contents of the five files of map id "0" named `name + suffix` in `folder`, read through
// links, or "<missing>".
std::vector<std::string> contents(const std::filesystem::path& folder,
                                  const std::string& suffix = "");

std::string le32(std::int32_t value);
std::string staRecord(std::int32_t lookup, std::int32_t length, std::int32_t extra);
std::string mapRecord(char fill);  // 196 bytes

}  // namespace tazmel::testing
