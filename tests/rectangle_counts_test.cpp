// What each rectangle removes on its own, counted from entries per block, and the summary's
// lines for it, against a small set whose numbers are known.
#include "rectangle_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "run_process.h"
#include "summary.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

// Map 2 (200 blocks a column). Block 5 (column 0, row 5): 2 map, 1 sta entries; block 6: 1 sta;
// block 205 (column 1, row 5): 4 map.
EntriesPerBlock smallSet() {
  EntriesPerBlock entries;
  entries.prepare(blocks[2]);
  entries.map[5] = 2;
  entries.sta[5] = 1;
  entries.sta[6] = 1;
  entries.map[205] = 4;
  return entries;
}

// The cases share one set of entries, and overlap between them changes nothing: block 5 is counted
// in four of them. A block with both map and sta entries counts once among the blocks with
// patches, so one cell of block 5 expects 1 block, but 2 map entries and 1 sta entry.
TEST(RectangleCounts, EachRectangleIsCountedOnItsOwn) {
  struct Case {
    const char* name;
    Rectangle rectangle;
    RectangleCounts expected;  // blocks, with patches, map, sta
  };
  // Corners are cells and a block is 8 by 8 cells, so a rectangle takes in each block it touches.
  // For {15, 40, 16, 47}, columns 15/8 = 1 to 16/8 = 2 in row 5 give blocks 205 and 405, and only
  // 205 has entries. The whole map is 2304/8 = 288 columns of 200 blocks, 57600 in all.
  const std::vector<Case> cases = {
      {"one cell of block 5", {3, 44, 3, 44}, {1, 1, 2, 1}},
      {"blocks 5 and 6, corners reversed", {7, 55, 0, 40}, {2, 2, 2, 2}},
      {"blocks 5, 6, 205 and 206", {0, 40, 15, 55}, {4, 3, 6, 2}},
      {"three columns by one row, touching block 205", {15, 40, 16, 47}, {2, 1, 4, 0}},
      {"no patches", {800, 800, 815, 815}, {4, 0, 0, 0}},
      {"the whole map", {0, 0, 2303, 1599}, {57600, 3, 6, 2}},
  };
  const EntriesPerBlock entries = smallSet();
  for (const Case& c : cases) {
    const RectangleCounts got = countRectangle(blocks[2], entries, c.rectangle);
    EXPECT_EQ(got.blocksSelected, c.expected.blocksSelected) << c.name;
    EXPECT_EQ(got.blocksWithPatches, c.expected.blocksWithPatches) << c.name;
    EXPECT_EQ(got.mapEntries, c.expected.mapEntries) << c.name;
    EXPECT_EQ(got.staEntries, c.expected.staEntries) << c.name;
    EXPECT_EQ(got.removesNothing(), c.expected.mapEntries + c.expected.staEntries == 0) << c.name;
  }
}

TEST(FormatSummary, ALineForEachRectangleThenHowManyMore) {
  Report report;
  // In the first four files the third number is the first times a record size: 6 x 4 = 24, 6 x 196
  // = 1176, 2 x 4 = 8 and 2 x 12 = 24.
  report.mapList = {"m/mapdifl2.dif", 6, 0, 24, 0};
  report.mapData = {"m/mapdif2.dif", 6, 0, 1176, 0};
  report.staList = {"m/stadifl2.dif", 2, 0, 8, 0};
  report.staIndex = {"m/stadifi2.dif", 2, 0, 24, 0};
  report.staData = {"m/stadif2.dif", 2, 0, 10, 0};
  report.blocksSelected = 57600;
  report.blocksRemovedFrom = BlockSelection(blocks[2]);
  report.rectangles = {{{0, 40, 15, 55}, {4, 3, 6, 2}}, {{800, 800, 815, 815}, {4, 0, 0, 0}}};
  // More than the two rows stored above, so the text must end by naming the other 23 - 2 = 21.
  report.rectanglesGiven = 23;
  const std::string summary = formatSummary(report);
  // 13 is the length of the text searched for, newline included, so the rows begin at the table's
  // heading. Comparing all that follows also shows that nothing comes after the last line.
  const std::string rows = summary.substr(summary.find("held patches\n") + 13);
  EXPECT_EQ(rows,
            "rectangle  corners (cells)           corners (blocks)          blocks  with patches  "
            "map removed  sta removed\n"
            "        1  (0, 40) to (15, 55)       (0, 5) to (1, 6)               4             3  "
            "          6            2\n"
            "        2  (800, 800) to (815, 815)  (100, 100) to (101, 101)       4             0  "
            "          0            0  removes nothing\n"
            "... and 21 more\n");

  // Kept alone, the same counts are what each rectangle keeps.
  report.keepOnly = true;
  const std::string kept = formatSummary(report);
  EXPECT_NE(kept.find("blocks selected: 57600, kept alone (--keep-only); 0 other blocks held "
                      "patches\n"),
            std::string::npos)
      << kept;
  EXPECT_NE(kept.find("map kept  sta kept\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("0  keeps nothing\n"), std::string::npos) << kept;
}

// The line of each rectangle is what a dry run of that rectangle alone prints: the summary's
// totals stay those of all together.
TEST(DryRun, EachRectangleLineIsWhatThatRectangleAlonePrints) {
  TempDir dir;
  writeSet(dir.path(), "2", threeEntrySet("abcdefgh"));  // blocks 5, 6 and 7: column 0
  // The rectangles overlap on purpose. Their own lines add up to 2 + 2 + 1 + 57600 = 57605 blocks,
  // while the total must stay at 57600, since a block selected twice counts once.
  const std::vector<std::vector<std::string>> rectangles = {
      {"0", "40", "7", "55"},      // blocks 5 and 6
      {"7", "63", "0", "48"},      // blocks 6 and 7, corners reversed
      {"8", "8", "8", "8"},        // a block without patches
      {"0", "0", "2303", "1599"},  // the whole map
  };
  std::vector<std::string> all = {"-n", dir.str(), "2"};
  for (const auto& r : rectangles) all.insert(all.end(), r.begin(), r.end());
  // The -v pass is a real run, but its copies get names of their own, so the dry runs of single
  // rectangles after it still read the full inputs.
  for (const char* mode : {"-n", "-v"}) {
    all[0] = mode;
    const ProcessResult together = runTazmel(all);
    ASSERT_EQ(together.exitStatus, 0) << together.err;
    const Summary summary = parseSummary(together.out);
    EXPECT_EQ(summary.blocksSelected, 57600) << mode;
    EXPECT_EQ(summary.rows[0].removed, 3) << mode;
    ASSERT_EQ(summary.rectangles.size(), rectangles.size()) << together.out;
    for (std::size_t i = 0; i < rectangles.size(); ++i) {
      std::vector<std::string> alone = {"-n", dir.str(), "2"};
      alone.insert(alone.end(), rectangles[i].begin(), rectangles[i].end());
      const Summary own = parseSummary(runTazmel(alone).out);
      const SummaryRectangle& line = summary.rectangles[i];
      EXPECT_EQ(line.number, static_cast<long long>(i + 1));
      // Corners are shown as they were typed, not sorted: the second rectangle must read startX 7
      // and endY 48.
      EXPECT_EQ(std::to_string(line.startX), rectangles[i][0]) << i;
      EXPECT_EQ(std::to_string(line.endY), rectangles[i][3]) << i;
      EXPECT_EQ(line.blocks, own.blocksSelected) << i;
      EXPECT_EQ(line.withPatches, own.blocksWithPatches) << i;
      // Row 0 is the map block list and row 2 the sta block list; the other rows repeat the entry
      // counts of their group.
      EXPECT_EQ(line.mapRemoved, own.rows[0].removed) << i;
      EXPECT_EQ(line.staRemoved, own.rows[2].removed) << i;
      EXPECT_EQ(line.removesNothing, own.rows[0].removed + own.rows[2].removed == 0) << i;
    }
  }
}

TEST(DryRun, ShowsTwentyRectanglesThenHowManyMore) {
  TempDir dir;
  writeSet(dir.path(), "2", threeEntrySet("abcdefgh"));
  for (const int given : {20, 21, 23}) {
    std::vector<std::string> arguments = {"-n", dir.str(), "2"};
    for (int i = 0; i < given; ++i) {
      // Steps of 8 cells give each rectangle a block column of its own, up to x = 176 for the
      // 23rd, well inside the map.
      const std::string x = std::to_string(8 * i);
      arguments.insert(arguments.end(), {x, "0", x, "0"});
    }
    const ProcessResult result = runTazmel(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const Summary summary = parseSummary(result.out);
    EXPECT_EQ(summary.rectangles.size(), 20u) << given;
    EXPECT_EQ(summary.moreRectangles, given - 20) << given;
  }
}

}  // namespace
}  // namespace tazmel::testing
