/*
 * Lays out a run's summary as plain text: a table of files, a few sentences on what was selected,
 * and a table of rectangles if there are any. Both tables are made in two passes. The first turns
 * the numbers into strings and finds the widest cell of each column, headings included; the second
 * pads each cell to that width and joins them. The padding helpers measure by display width, so
 * the columns line up for names outside ASCII too.
 */
#include "summary.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "text.h"

namespace tazmel {
namespace {

// Sizes the headings, the cells of a row and the widths alike. A new column needs a heading here
// and a value at the same position in formatSummary's rows.
constexpr std::size_t kNumberColumns = 5;
constexpr std::array<const char*, kNumberColumns> kHeadings = {"entries in", "kept", "removed",
                                                               "bytes in", "bytes out"};
constexpr const char* kFileHeading = "file";
constexpr const char* kColumnGap = "  ";

// Widths are what a terminal shows: names outside ASCII take fewer or more columns than bytes.
std::string padLeft(const std::string& text, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping when the text is wider than the column.
  // "kept" in width 6 gets two spaces; in width 3 it gets 3 - 3 = 0 and is left whole.
  return std::string(width - std::min(width, displayWidth(text)), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
  return text + std::string(width - std::min(width, displayWidth(text)), ' ');
}

constexpr const char* kRectangleHeading = "rectangle";
constexpr const char* kCornersHeading = "corners (cells)";
constexpr const char* kBlockCornersHeading = "corners (blocks)";
constexpr std::size_t kRectangleColumns = 4;
constexpr std::array<const char*, kRectangleColumns> kRectangleHeadings = {
    "blocks", "with patches", "map removed", "sta removed"};
// Must match kRectangleHeadings column for column, as the same numbers are printed under either.
// The two arrays share a type, which lets formatRectangles pick one by reference.
constexpr std::array<const char*, kRectangleColumns> kKeptHeadings = {"blocks", "with patches",
                                                                      "map kept", "sta kept"};
constexpr const char* kRemovesNothing = "removes nothing";
constexpr const char* kKeepsNothing = "keeps nothing";

// Gives, for example, "(0, 8) to (15, 23)": x before y, start before end.
std::string corners(std::int32_t startX, std::int32_t startY, std::int32_t endX,
                    std::int32_t endY) {
  return "(" + std::to_string(startX) + ", " + std::to_string(startY) + ") to (" +
         std::to_string(endX) + ", " + std::to_string(endY) + ")";
}

std::string corners(const Rectangle& r) {
  return corners(r.StartX, r.StartY, r.EndX, r.EndY);
}

// One line per rectangle, each counted on its own, then how many were left out.
std::string formatRectangles(const Report& report) {
  // Holds finished strings, because no line can be padded until the widest cell of every row is
  // known.
  struct Row {
    std::string number, corners, blockCorners;
    std::array<std::string, kRectangleColumns> numbers;
    bool removesNothing;
  };
  const auto& headings = report.keepOnly ? kKeptHeadings : kRectangleHeadings;
  std::vector<Row> rows;
  for (std::size_t i = 0; i < report.rectangles.size(); ++i) {
    const RectangleReport& r = report.rectangles[i];
    rows.push_back(
        {std::to_string(i + 1),
         corners(r.rectangle),
         corners(cornerBlocks(r.rectangle)),
         {std::to_string(r.counts.blocksSelected), std::to_string(r.counts.blocksWithPatches),
          std::to_string(r.counts.mapEntries), std::to_string(r.counts.staEntries)},
         r.counts.removesNothing()});
  }
  // Each width starts at its heading's, so a column of short values still has room for the
  // heading.
  std::size_t numberWidth = std::string(kRectangleHeading).size();
  std::size_t cornersWidth = std::string(kCornersHeading).size();
  std::size_t blockCornersWidth = std::string(kBlockCornersHeading).size();
  std::array<std::size_t, kRectangleColumns> widths{};
  for (std::size_t c = 0; c < kRectangleColumns; ++c) {
    widths[c] = std::string(headings[c]).size();
  }
  for (const Row& row : rows) {
    // The number is digits alone, so its byte count is its width.
    numberWidth = std::max(numberWidth, row.number.size());
    cornersWidth = std::max(cornersWidth, displayWidth(row.corners));
    blockCornersWidth = std::max(blockCornersWidth, displayWidth(row.blockCorners));
    for (std::size_t c = 0; c < kRectangleColumns; ++c) {
      widths[c] = std::max(widths[c], row.numbers[c].size());
    }
  }
  std::string table = padRight(kRectangleHeading, numberWidth) + kColumnGap +
                      padRight(kCornersHeading, cornersWidth) + kColumnGap +
                      padRight(kBlockCornersHeading, blockCornersWidth);
  for (std::size_t c = 0; c < kRectangleColumns; ++c) {
    table += kColumnGap + padLeft(headings[c], widths[c]);
  }
  table += '\n';
  for (const Row& row : rows) {
    // Numbers are set to the right so that their digits line up, corners to the left as text.
    std::string line = padLeft(row.number, numberWidth) + kColumnGap +
                       padRight(row.corners, cornersWidth) + kColumnGap +
                       padRight(row.blockCorners, blockCornersWidth);
    for (std::size_t c = 0; c < kRectangleColumns; ++c) {
      line += kColumnGap + padLeft(row.numbers[c], widths[c]);
    }
    // This note comes after the last column, with no heading or padding, so it does not affect the
    // widths.
    if (row.removesNothing) {
      line += kColumnGap + std::string(report.keepOnly ? kKeepsNothing : kRemovesNothing);
    }
    table += line + '\n';
  }
  // With 250 rectangles given and 200 rows, the table ends in "... and 50 more"; when every one
  // has a row, left is 0 and the line is dropped.
  const auto left = report.rectanglesGiven - static_cast<std::int64_t>(rows.size());
  if (left > 0) table += "... and " + std::to_string(left) + " more\n";
  return table;
}

}  // namespace

std::string formatSummary(const Report& report) {
  struct Row {
    std::string name;
    std::array<std::string, kNumberColumns> numbers;
  };
  std::vector<Row> rows;
  // Unlike the JSON list, this does not look at report.absent: a row is made for each file that
  // report.files() returns.
  for (const FileCounts* file : report.files()) {
    // The name is quoted before it is measured, so whatever quoting adds counts towards the
    // column's width.
    rows.push_back({quote(file->name),
                    {std::to_string(file->entriesIn), std::to_string(file->entriesKept),
                     std::to_string(file->entriesRemoved()), std::to_string(file->bytesIn),
                     std::to_string(file->bytesOut)}});
  }

  std::size_t nameWidth = std::string(kFileHeading).size();
  std::array<std::size_t, kNumberColumns> widths{};
  for (std::size_t c = 0; c < kNumberColumns; ++c) widths[c] = std::string(kHeadings[c]).size();
  for (const Row& row : rows) {
    // Names may hold characters outside ASCII, so they are measured by display width, the measure
    // padRight uses too.
    nameWidth = std::max(nameWidth, displayWidth(row.name));
    for (std::size_t c = 0; c < kNumberColumns; ++c) {
      widths[c] = std::max(widths[c], row.numbers[c].size());
    }
  }

  std::string table = padRight(kFileHeading, nameWidth);
  for (std::size_t c = 0; c < kNumberColumns; ++c) {
    table += kColumnGap + padLeft(kHeadings[c], widths[c]);
  }
  table += '\n';
  for (const Row& row : rows) {
    table += padRight(row.name, nameWidth);
    for (std::size_t c = 0; c < kNumberColumns; ++c) {
      table += kColumnGap + padLeft(row.numbers[c], widths[c]);
    }
    table += '\n';
  }
  // The first word is the missing group and the second is its opposite: with the map group absent,
  // it says that only the sta patches were filtered.
  if (report.absent) {
    const bool map = report.absent == PatchGroup::kMap;
    table += std::string(map ? "map" : "sta") + " patches: absent, so only the " +
             (map ? "sta" : "map") + " patches were filtered\n";
  }
  // When keeping, blocksRemovedFrom counts blocks outside the selection, hence "other blocks";
  // when cutting, it counts blocks among those selected, hence "of which".
  if (report.keepOnly) {
    table += "blocks selected: " + std::to_string(report.blocksSelected) +
             ", kept alone (--keep-only); " + std::to_string(report.blocksRemovedFrom.count()) +
             " other blocks held patches\n";
  } else {
    table += "blocks selected: " + std::to_string(report.blocksSelected) + ", of which " +
             std::to_string(report.blocksRemovedFrom.count()) + " held patches\n";
  }
  // With no rectangle reports the whole table is skipped, along with its line on how many were
  // left out, which agrees with the 0 in the JSON.
  if (!report.rectangles.empty()) table += formatRectangles(report);
  return table;
}

}  // namespace tazmel
