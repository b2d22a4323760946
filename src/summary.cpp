/*
 * Lays out the report as text in two passes. The first turns each file's counts into strings,
 * because column widths depend on the longest of them; the second pads headings and rows to those
 * widths. Closing lines name a missing patch group, if there is one, and the block totals.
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

constexpr std::size_t kNumberColumns = 5;
// The order here must match the order in which formatSummary fills Row::numbers, as the two are
// paired by index alone.
constexpr std::array<const char*, kNumberColumns> kHeadings = {"entries in", "kept", "removed",
                                                               "bytes in", "bytes out"};
constexpr const char* kFileHeading = "file";
constexpr const char* kColumnGap = "  ";

std::string padLeft(const std::string& text, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping: text longer than width comes back
  // unpadded and uncut. With width 7, "kept" gets three spaces.
  return std::string(width - std::min(width, text.size()), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
  return text + std::string(width - std::min(width, text.size()), ' ');
}

}  // namespace

std::string formatSummary(const Report& report) {
  struct Row {
    std::string name;
    std::array<std::string, kNumberColumns> numbers;
  };
  std::vector<Row> rows;
  for (const FileCounts* file : report.files()) {
    rows.push_back({quote(file->name),
                    {std::to_string(file->entriesIn), std::to_string(file->entriesKept),
                     std::to_string(file->entriesRemoved()), std::to_string(file->bytesIn),
                     std::to_string(file->bytesOut)}});
  }

  std::size_t nameWidth = std::string(kFileHeading).size();
  std::array<std::size_t, kNumberColumns> widths{};
  // Starting from the headings keeps them aligned when there are no rows or only short numbers:
  // under "kept", 12 leaves the width at 4, while 12000 widens it to 5.
  for (std::size_t c = 0; c < kNumberColumns; ++c) widths[c] = std::string(kHeadings[c]).size();
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, row.name.size());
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
  if (report.absent) {
    // report.absent names the group that is missing, so the line names the other one as filtered.
    const bool map = report.absent == PatchGroup::kMap;
    table += std::string(map ? "map" : "sta") + " patches: absent, so only the " +
             (map ? "sta" : "map") + " patches were filtered\n";
  }
  table += "blocks selected: " + std::to_string(report.blocksSelected) + ", of which " +
           std::to_string(report.blocksRemovedFrom.count()) + " held patches\n";
  return table;
}

}  // namespace tazmel
