// --keep-only, the inverse selection, and --unit blocks, rectangles in block columns and rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "colour_scale.h"
#include "fixture.h"
#include "patch_generator.h"
#include "picture.h"
#include "run_process.h"
#include "selection.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

// Runs the tazmel program on generated patch files of map 2 and checks which entries survive when
// rectangles name what to keep, and that rectangles given in blocks act like the matching cell
// rectangles. The keep-only tests turn the rectangles into a set of touched blocks, take the set's
// remaining blocks as the removed ones, and compare the files written with the bytes expected for
// that removal. The block-unit tests compare the printed output of dry runs instead. Each test
// case works in a temporary folder of its own, so the runs that share a folder are the only ones
// whose order matters.
std::vector<std::string> filesIn(const fs::path& folder, const std::string& suffix) {
  std::vector<std::string> files;
  for (const char* prefix : kPrefixes) {
    files.push_back(readFile(fileName(folder.string(), prefix, "2") + suffix));
  }
  return files;
}

// Every block of the set's entries that is not touched, blocks off the map included.
std::set<std::int32_t> untouched(const gen::PatchSet& set, const std::set<std::int32_t>& touched) {
  // A set, because a block repeated among the entries, or present in both groups, needs naming
  // only once as removed.
  std::set<std::int32_t> removed;
  for (const auto& patch : set.map) {
    if (touched.count(patch.block) == 0) removed.insert(patch.block);
  }
  for (const auto& patch : set.sta) {
    if (touched.count(patch.block) == 0) removed.insert(patch.block);
  }
  return removed;
}

// Map 2, with shared and out-of-order sta data, repeated blocks and an entry of each group on
// a block that is no block of the map (a cut keeps those; keeping only rectangles drops them).
gen::PatchSet mixedSet() {
  gen::GeneratorOptions options;
  options.mapId = 2;
  options.mapEntries = options.staEntries = 600;
  options.randomBlocks = true;
  options.shuffleData = true;
  options.sharedDataShare = 0.2;
  options.duplicateBlockShare = 0.2;
  gen::PatchSet set = gen::generatePatchSet(options);
  // Map 2 has 288 x 200 = 57600 blocks, numbered from 0, so this is 57605, above the range, while
  // the sta entry's -7 lies below it. Both go in at position 3, among the ordinary entries, so
  // that dropping them must not disturb the order of those that follow.
  const std::int32_t offMap = blockCount(blocks[2]) + 5;
  set.map.insert(set.map.begin() + 3, gen::MapPatch{offMap, std::string(196, 'z')});
  set.sta.insert(set.sta.begin() + 3, gen::StaPatch{-7, 0, 4, 99});
  return set;
}

// Flattens rectangles into command-line arguments, four numbers each in the order start x, start
// y, end x, end y. It does no conversion, so it serves for rectangles in blocks as well.
std::vector<std::string> cells(const std::vector<CellRectangle>& rectangles) {
  std::vector<std::string> numbers;
  for (const CellRectangle& r : rectangles) {
    for (const std::int32_t n : r) numbers.push_back(std::to_string(n));
  }
  return numbers;
}

TEST(KeepOnly, TheCopiesHoldOnlyTheRectanglesBlocksInInputOrder) {
  struct Case {
    const char* name;
    std::vector<CellRectangle> rectangles;
  };
  const block_st& map = blocks[2];
  // Corners are inclusive and a block is 8 x 8 cells: 0 to 799 by 0 to 399 covers 100 x 50 blocks.
  // Even the whole map, up to cell (2303, 1599), still drops the two entries whose blocks are off
  // the map.
  const std::vector<Case> cases = {
      {"one block", {{8, 8, 8, 8}}},
      {"a rectangle", {{0, 0, 799, 399}}},
      {"two overlapping, corners reversed", {{1000, 900, 200, 100}, {150, 150, 1200, 300}}},
      {"the whole map", {{0, 0, 2303, 1599}}},
  };
  const gen::PatchSet set = mixedSet();
  for (const Case& c : cases) {
    TempDir dir;
    writeSet(dir.path(), "2", gen::encode(set));
    std::vector<std::string> arguments = {"--keep-only", dir.str(), "2"};
    const std::vector<std::string> numbers = cells(c.rectangles);
    arguments.insert(arguments.end(), numbers.begin(), numbers.end());
    const ProcessResult result = runTazmel(arguments);
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out + result.err, "") << c.name;
    const std::set<std::int32_t> touched = blocksTouched(map.XBlock, map.YBlock, c.rectangles);
    // The expectation is built as a removal of the untouched blocks, which makes keeping the exact
    // inverse of cutting. Comparing inside EXPECT_TRUE keeps a failure from printing whole binary
    // files.
    EXPECT_TRUE(filesIn(dir.path(), ".wfg") == asList(expectedCopies(set, untouched(set, touched))))
        << c.name;
    // Without -i or -o the results go beside the inputs under .wfg names, and the inputs must keep
    // their bytes.
    EXPECT_TRUE(filesIn(dir.path(), "") == asList(gen::encode(set))) << c.name;
  }
}

// The summary counts what a keep-only run keeps, in every mode, and those modes write what a
// plain keep-only run writes.
TEST(KeepOnly, EveryModeKeepsTheSameAndTheSummarySaysSo) {
  const gen::PatchSet set = mixedSet();
  const std::vector<CellRectangle> rectangles = {{0, 0, 799, 399}, {1600, 800, 1999, 1199}};
  const block_st& map = blocks[2];
  // The rectangles do not overlap: 100 x 50 blocks plus 50 x 50 blocks make 7500 selected, whether
  // or not a patch lies on them.
  const std::set<std::int32_t> touched = blocksTouched(map.XBlock, map.YBlock, rectangles);
  const gen::PatchFileBytes wanted = expectedCopies(set, untouched(set, touched));
  const std::vector<std::string> numbers = cells(rectangles);

  TempDir dir;
  const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
  fs::create_directory(maps);
  fs::create_directory(out);
  writeSet(maps, "2", gen::encode(set));
  // The options are taken by value, so each call extends its own list. The calls below depend on
  // their order: the one with -i replaces the inputs and has to come last.
  const auto run = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"--keep-only", maps.string(), "2"});
    options.insert(options.end(), numbers.begin(), numbers.end());
    return runTazmel(options);
  };

  const ProcessResult looked = run({"-n"});
  ASSERT_EQ(looked.exitStatus, 0) << looked.err;
  const Summary summary = parseSummary(looked.out);
  EXPECT_TRUE(summary.keepOnly) << looked.out;
  EXPECT_EQ(summary.blocksSelected, static_cast<long long>(touched.size()));
  ASSERT_EQ(summary.rows.size(), 5u);
  // A block list stores 4 bytes per entry, so entries kept times 4 is the list's size. The sta
  // data in row 4 has no fixed record size and is compared in bytes.
  EXPECT_EQ(summary.rows[0].kept * 4, static_cast<long long>(wanted.mapList.size()));
  EXPECT_EQ(summary.rows[2].kept * 4, static_cast<long long>(wanted.staList.size()));
  EXPECT_EQ(summary.rows[4].bytesOut, static_cast<long long>(wanted.staData.size()));
  ASSERT_EQ(summary.rectangles.size(), 2u);
  long long keptAlone = 0;
  for (const auto& patch : set.map) {
    // Counts entries, not blocks: a block that appears twice in the list adds 2, and the entry off
    // the map adds 0.
    keptAlone += blocksTouched(map.XBlock, map.YBlock, {rectangles[0]}).count(patch.block);
  }
  // In a keep-only summary the field mapRemoved carries the number kept, which is why the column
  // heading is checked as well.
  EXPECT_EQ(summary.rectangles[0].mapRemoved, keptAlone) << "map kept by the first alone";
  EXPECT_NE(looked.out.find("map kept  sta kept"), std::string::npos) << looked.out;

  const ProcessResult elsewhere = run({"-o", out.string(), "--picture", (out / "p.png").string()});
  ASSERT_EQ(elsewhere.exitStatus, 0) << elsewhere.err;
  EXPECT_TRUE(filesIn(out, "") == asList(wanted));
  // The picture shows the blocks outside the rectangles as removed, those inside as kept.
  const Image image = decodePng(readFile(out / "p.png"));
  int outsideSeen = 0, insideSeen = 0;
  for (const auto& patch : set.map) {
    // A block off the map has no square in the picture to look at.
    if (patch.block < 0 || patch.block >= blockCount(map)) continue;
    const bool inside = touched.count(patch.block) != 0;
    EXPECT_EQ(squareOf(image, map, patch.block).hatched, !inside) << "block " << patch.block;
    (inside ? insideSeen : outsideSeen)++;
  }
  // Without entries on both sides, the hatching check in the loop would pass without having tested
  // one of its outcomes.
  EXPECT_GT(insideSeen, 0);
  EXPECT_GT(outsideSeen, 0);

  // A plain run prints nothing, so -v is what gives a summary to parse here. The former inputs
  // must survive under .bak names.
  const ProcessResult inPlace = run({"-i", "-v"});
  ASSERT_EQ(inPlace.exitStatus, 0) << inPlace.err;
  EXPECT_TRUE(parseSummary(inPlace.out).keepOnly);
  EXPECT_TRUE(filesIn(maps, "") == asList(wanted));
  EXPECT_TRUE(filesIn(maps, ".bak") == asList(gen::encode(set)));
}

// Rectangles of blocks select what the rectangles of their cells select, whatever the corners'
// order, on the command line and in regions files.
TEST(UnitBlocks, SelectsWhatTheCellsOfThoseBlocksSelect) {
  struct Case {
    const char* name;
    CellRectangle blocks;
    CellRectangle cells;
  };
  // A block's cells run from 8n to 8n + 7, so block (3, 4) is cells (24, 32) to (31, 39). With
  // reversed corners the larger one takes the outer cell: 10 gives 87 and 2 gives 16.
  const std::vector<Case> cases = {
      {"one block", {3, 4, 3, 4}, {24, 32, 31, 39}},
      {"corners reversed", {10, 9, 2, 1}, {87, 79, 16, 8}},
      {"the last block", {287, 199, 287, 199}, {2296, 1592, 2303, 1599}},
      {"the whole map", {0, 0, 287, 199}, {0, 0, 2303, 1599}},
  };
  const gen::PatchSet set = mixedSet();
  for (const Case& c : cases) {
    TempDir dir;
    writeSet(dir.path(), "2", gen::encode(set));
    const std::vector<std::string> byBlocks = cells({c.blocks});
    // With -n the folder stays as it is, so all three runs of a case read the same inputs.
    std::vector<std::string> arguments = {"-n", "--unit", "blocks", dir.str(), "2"};
    arguments.insert(arguments.end(), byBlocks.begin(), byBlocks.end());
    const ProcessResult blockRun = runTazmel(arguments);
    ASSERT_EQ(blockRun.exitStatus, 0) << c.name << ": " << blockRun.err;

    const std::vector<std::string> byCells = cells({c.cells});
    arguments = {"-n", dir.str(), "2"};
    arguments.insert(arguments.end(), byCells.begin(), byCells.end());
    const ProcessResult cellRun = runTazmel(arguments);
    ASSERT_EQ(cellRun.exitStatus, 0) << c.name << ": " << cellRun.err;
    EXPECT_EQ(blockRun.out, cellRun.out) << c.name;

    // Both units on the rectangle's line.
    const Summary summary = parseSummary(blockRun.out);
    ASSERT_EQ(summary.rectangles.size(), 1u) << blockRun.out;
    const SummaryRectangle& r = summary.rectangles[0];
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(
        (CellRectangle{static_cast<std::int32_t>(r.startX), static_cast<std::int32_t>(r.startY),
                       static_cast<std::int32_t>(r.endX), static_cast<std::int32_t>(r.endY)}),
        c.cells)
        << c.name;
    // The corners are reported in the order given, so the reversed case must come back as (10, 9)
    // to (2, 1).
    EXPECT_EQ(
        (CellRectangle{
            static_cast<std::int32_t>(r.blockStartX), static_cast<std::int32_t>(r.blockStartY),
            static_cast<std::int32_t>(r.blockEndX), static_cast<std::int32_t>(r.blockEndY)}),
        c.blocks)
        << c.name;

    // A regions file is read in the same unit.
    writeFile(dir.path() / "r.txt", "# blocks\n" + byBlocks[0] + " " + byBlocks[1] + " " +
                                        byBlocks[2] + " " + byBlocks[3] + "\n");
    const ProcessResult fromFile = runTazmel(
        {"-n", "--unit", "blocks", "--regions", (dir.path() / "r.txt").string(), dir.str(), "2"});
    ASSERT_EQ(fromFile.exitStatus, 0) << c.name << ": " << fromFile.err;
    EXPECT_EQ(fromFile.out, cellRun.out) << c.name;
  }
}

// The number 2303 is a valid cell column of map 2 but far beyond its last block column, 287, so
// the run can only fail this way if the file is read in blocks. The valid first line shows that
// the line number in the message is counted.
TEST(UnitBlocks, ACornerOffTheMapIsNamedInBlocks) {
  TempDir dir;
  writeSet(dir.path(), "2", gen::encode(mixedSet()));
  writeFile(dir.path() / "r.txt", "0 0 1 1\n2303 0 0 0\n");
  const ProcessResult result =
      runTazmel({"--unit", "blocks", "--regions", (dir.path() / "r.txt").string(), dir.str(), "2"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err, "tazmel: '" + (dir.path() / "r.txt").string() +
                            "' line 2: start corner (2303, 0) lies outside map 2, which is 288 x "
                            "200 blocks (x 0 to 287, y 0 to 199)\n");
}

}  // namespace
}  // namespace tazmel::testing
