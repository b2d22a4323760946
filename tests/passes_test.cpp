// What the passes report besides the copies: counts per file, the selected blocks that held
// patches and, when asked for the picture, entries per block.
#include "passes.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <vector>

#include "fixture.h"
#include "patch_files.h"
#include "patch_generator.h"
#include "patch_targets.h"
#include "run_process.h"
#include "selection.h"

namespace tazmel::testing {
namespace {

// Runs both passes over the set in `dir`; the copies are never put in place.
Report runPasses(const TempDir& dir, const std::string& mapid, const BlockSelection& selection,
                 bool perBlock) {
  // Each step needs the one before: the copies are named after the opened inputs, and must be
  // created before `patchCopies` can pair them with those inputs. A failed step throws its
  // message, so no test goes on to compare a half-filled report.
  Result<Folder> folder = Folder::open(dir.str());
  if (!folder.ok()) throw std::runtime_error(folder.error().message);
  Result<OutputSet> set = OutputSet::open(folder.value(), SetOptions{}, {});
  if (!set.ok()) throw std::runtime_error(set.error().message);
  Result<PatchFiles> in = openPatchFiles(folder.value(), mapid);
  if (!in.ok()) throw std::runtime_error(in.error().message);
  const Status created =
      set.value().create(copyTargets(folder.value(), in.value(), CopyNames::kWithSuffix));
  if (!created.ok()) throw std::runtime_error(created.error().message);
  PatchCopies out = patchCopies(set.value(), in.value());
  Workspace io;
  Report report;
  // Without this the per-block counts stay empty through both passes, which is what the caller
  // checks when no picture is asked for.
  if (perBlock) report.entriesPerBlock.prepare(selection.map());
  // Both passes add to one report, so the blocks removed from are gathered over map and sta
  // together.
  Status status = filterMapPatches(in.value(), out, selection, io, report);
  if (status.ok()) status = filterStaPatches(in.value(), out, selection, io, report);
  if (!status.ok()) throw std::runtime_error(status.error().message);
  return report;
}

// Leaves out zeros so that a failed comparison prints only the blocks that matter: counts of 0, 2,
// 0, 1 become {1: 2, 3: 1}. A count at an unexpected block still shows up as an extra key.
std::map<std::int32_t, std::uint32_t> nonZero(const std::vector<std::uint32_t>& counts) {
  std::map<std::int32_t, std::uint32_t> held;
  for (std::size_t block = 0; block < counts.size(); ++block) {
    if (counts[block] != 0) held[static_cast<std::int32_t>(block)] = counts[block];
  }
  return held;
}

// Asks the selection about every block number of its map, so the result can be compared as a plain
// sorted set.
std::set<std::int32_t> held(const BlockSelection& set) {
  std::set<std::int32_t> numbers;
  for (std::int32_t n = 0; n < blockCount(set.map()); ++n) {
    if (set.contains(n)) numbers.insert(n);
  }
  return numbers;
}

TEST(PassReport, CountsEntriesPerFileAndPerBlockOnTheMapOnly) {
  TempDir dir;
  gen::PatchFileBytes in;
  // Map 2 has blocks 0 to 57599; -1, 57600 and INT_MAX lie off it.
  for (const std::int32_t block : {5, 5, 200, -1, 57600, INT_MAX, 57599}) {
    in.mapList += le32(block);
    in.mapData += mapRecord('m');
  }
  in.mapList += "\x01";  // a trailing byte: read, but no entry
  in.staData = "0123456789";
  // The three real extents, 0-3, 4-6 and 7-9, cover the ten data bytes without a gap. Dropping
  // block 201 therefore takes exactly 3 bytes out, while the entry with lookup -1 owns no data.
  const struct {
    std::int32_t block, lookup, length;
  } sta[] = {{5, 0, 4}, {201, 4, 3}, {-7, -1, 0}, {57599, 7, 3}};
  for (const auto& entry : sta) {
    in.staList += le32(entry.block);
    in.staIndex += staRecord(entry.lookup, entry.length, 0);
  }
  writeSet(dir.path(), "2", in);
  const BlockSelection selection = selectBlocks(2, {{0, 0, 15, 15}});  // blocks 0, 1, 200, 201

  for (const bool perBlock : {false, true}) {
    const Report report = runPasses(dir, "2", selection, perBlock);
    const std::string dif = dir.str();
    // Lists hold 4 bytes an entry, so the map list is 7 * 4 + 1 = 29 bytes in and 6 * 4 = 24 out:
    // the trailing byte is counted as read but not copied. Entries off the map match no selected
    // block and are kept.
    const struct {
      const FileCounts& counts;
      std::string name;
      std::int64_t entriesIn, kept, bytesIn, bytesOut;
    } files[] = {
        {report.mapList, dif + "/mapdifl2.dif", 7, 6, 29, 24},
        {report.mapData, dif + "/mapdif2.dif", 7, 6, 7 * 196, 6 * 196},
        {report.staList, dif + "/stadifl2.dif", 4, 3, 16, 12},
        {report.staIndex, dif + "/stadifi2.dif", 4, 3, 48, 36},
        {report.staData, dif + "/stadif2.dif", 4, 3, 10, 7},
    };
    for (const auto& f : files) {
      EXPECT_EQ(f.counts.name, f.name);
      EXPECT_EQ(f.counts.entriesIn, f.entriesIn) << f.name;
      EXPECT_EQ(f.counts.entriesKept, f.kept) << f.name;
      EXPECT_EQ(f.counts.entriesRemoved(), f.entriesIn - f.kept) << f.name;
      EXPECT_EQ(f.counts.bytesIn, f.bytesIn) << f.name;
      EXPECT_EQ(f.counts.bytesOut, f.bytesOut) << f.name;
    }
    EXPECT_EQ(report.blocksSelected, 4);
    // Blocks 0 and 1 are selected but hold no patches, so they are missing here though counted
    // above. Block 200 comes from the map pass and 201 from the sta pass.
    EXPECT_EQ(held(report.blocksRemovedFrom), (std::set<std::int32_t>{200, 201}));
    // These count what the inputs hold, not what is kept: 200 and 201 appear although their
    // entries were removed. The four entries off the map appear nowhere.
    if (perBlock) {
      // Map and sta apart: the page shows each group on its own.
      EXPECT_EQ(nonZero(report.entriesPerBlock.map),
                (std::map<std::int32_t, std::uint32_t>{{5, 2}, {200, 1}, {57599, 1}}));
      EXPECT_EQ(nonZero(report.entriesPerBlock.sta),
                (std::map<std::int32_t, std::uint32_t>{{5, 1}, {201, 1}, {57599, 1}}));
    } else {
      EXPECT_TRUE(report.entriesPerBlock.empty());
    }
  }
}

TEST(PassReport, PerBlockCountsMatchTheGeneratedPatches) {
  gen::GeneratorOptions options;
  options.mapId = 0;
  options.mapEntries = 40000;
  options.staEntries = 30000;
  options.randomBlocks = true;
  options.duplicateBlockShare = 0.3;
  options.shuffleData = true;
  const gen::PatchSet set = gen::generatePatchSet(options);
  TempDir dir;
  writeSet(dir.path(), "0", gen::encode(set));
  // The rectangles overlap in cells 1500-2000 by 900-1000, so a block counted once per rectangle
  // would make the selected total too high.
  const std::vector<CellRectangle> rectangles = {{0, 0, 2000, 1000}, {1500, 900, 4000, 4095}};
  std::vector<Rectangle> cells;
  for (const CellRectangle& r : rectangles) cells.push_back({r[0], r[1], r[2], r[3]});

  const Report report = runPasses(dir, "0", selectBlocks(0, cells), true);
  std::map<std::int32_t, std::uint32_t> expectedMap, expectedSta, expected;
  // The expected counts come from the generated patches themselves, not from the files, so a
  // misread list cannot agree with itself. Of `expected` only the keys are used, as the blocks
  // with at least one patch of either kind.
  for (const auto& patch : set.map) ++expectedMap[patch.block], ++expected[patch.block];
  for (const auto& patch : set.sta) ++expectedSta[patch.block], ++expected[patch.block];
  EXPECT_EQ(nonZero(report.entriesPerBlock.map), expectedMap);
  EXPECT_EQ(nonZero(report.entriesPerBlock.sta), expectedSta);

  // Worked out from the rectangles and map 0's size in blocks, apart from `selectBlocks`, to check
  // the selection as well as the passes.
  const std::set<std::int32_t> touched = blocksTouched(768, 512, rectangles);
  std::set<std::int32_t> removedFrom;
  for (const auto& [block, count] : expected) {
    if (touched.count(block) != 0) removedFrom.insert(block);
  }
  EXPECT_EQ(held(report.blocksRemovedFrom), removedFrom);
  // Counts touched blocks without patches too, unlike the set compared above.
  EXPECT_EQ(report.blocksSelected, static_cast<std::int64_t>(touched.size()));
}

}  // namespace
}  // namespace tazmel::testing
