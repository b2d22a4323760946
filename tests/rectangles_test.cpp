// Several rectangles in one run, from the command line and from regions files, and the summary
// that -v prints after a real run.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"
#include "selection.h"

namespace tazmel::testing {
namespace {

// The contents come back in the order of kPrefixes, so two results can be compared file by file
// and index 0 is the map block list. Without a suffix the inputs are read, with ".wfg" the copies
// beside them.
std::vector<std::string> inputsIn(const std::filesystem::path& folder, const std::string& mapid,
                                  const std::string& suffix = "") {
  std::vector<std::string> files;
  for (const char* prefix : kPrefixes) {
    files.push_back(readFile(fileName(folder.string(), prefix, mapid) + suffix));
  }
  return files;
}

// The order is that of the command line: startx, starty, endx, endy. Reversed corners stay
// reversed, so the program has to sort them itself.
std::vector<std::string> numbers(const CellRectangle& r) {
  return {std::to_string(r[0]), std::to_string(r[1]), std::to_string(r[2]), std::to_string(r[3])};
}

// A touched block counts only if the set has a map or sta patch for it, and it counts once however
// many it has. The tests use the result both to build the expected copies and to check the
// summary's number of blocks with patches.
std::set<std::int32_t> removedBlocks(const gen::PatchSet& set,
                                     const std::set<std::int32_t>& touched) {
  std::set<std::int32_t> removed;
  for (const auto& patch : set.map) {
    if (touched.count(patch.block) != 0) removed.insert(patch.block);
  }
  for (const auto& patch : set.sta) {
    if (touched.count(patch.block) != 0) removed.insert(patch.block);
  }
  return removed;
}

struct SeveralCase {
  const char* name;
  gen::GeneratorOptions options;
  std::vector<CellRectangle> rectangles;
};

// Map and sta get the same number of entries. The seed is the caller's, so cases with the same map
// and size, such as the first three, can still have different patches.
gen::GeneratorOptions randomSet(std::int32_t mapId, std::int64_t entries, std::uint64_t seed) {
  gen::GeneratorOptions o;
  o.mapId = mapId;
  o.mapEntries = o.staEntries = entries;
  o.randomBlocks = true;
  o.shuffleData = true;
  o.sharedDataShare = 0.1;
  o.duplicateBlockShare = 0.2;
  o.seed = seed;
  return o;
}

// The list is built once, so references to its cases stay valid for the whole program. RegionsFile
// takes the case at index 4 and splits its four rectangles in two halves, so a case added before
// that one, or a change in its rectangles, affects that test too.
const std::vector<SeveralCase>& severalCases() {
  static const std::vector<SeveralCase> cases = {
      {"overlapping", randomSet(2, 3000, 1), {{0, 0, 799, 799}, {400, 400, 1199, 1199}}},
      {"touching", randomSet(2, 3000, 2), {{0, 0, 399, 1599}, {400, 0, 799, 1599}}},
      {"duplicated", randomSet(2, 3000, 3), {{100, 100, 900, 900}, {900, 900, 100, 100}}},
      {"one inside another", randomSet(3, 4000, 4), {{0, 0, 1599, 1599}, {300, 300, 310, 310}}},
      {"the edges of map 3",
       randomSet(3, 20000, 5),
       {{2559, 0, 2552, 2047}, {0, 2047, 2559, 2040}, {0, 0, 7, 2047}, {0, 0, 2559, 7}}},
      {"the corners of map 0",
       randomSet(0, 30000, 6),
       {{0, 0, 63, 63}, {6143, 0, 6080, 63}, {0, 4095, 63, 4032}, {6143, 4095, 6080, 4032}}},
      {"column by column, across the first columns of map 1",
       [] {
         // Blocks here are not set to be random as in randomSet. A column of map 1 has 4096/8 =
         // 512 blocks, so the rectangles below take rows 1 to 511 of column 0, row 0 of column 1,
         // rows 100/8 = 12 to 511 of column 2, and last the block 0 that the first one left out.
         gen::GeneratorOptions o;
         o.mapId = 1;
         o.mapEntries = o.staEntries = 2000;
         o.shuffleData = true;
         return o;
       }(),
       {{0, 8, 7, 4095}, {8, 0, 15, 0}, {16, 100, 23, 4095}, {0, 0, 0, 0}}},
  };
  return cases;
}

// Removing several areas at once gives what removing them one after another gives, with the
// copies renamed over the inputs between runs.
TEST(SeveralRectangles, GiveTheCopiesOfApplyingThemOneAtATime) {
  for (const SeveralCase& c : severalCases()) {
    const std::string mapid = std::to_string(c.options.mapId);
    const gen::PatchSet set = gen::generatePatchSet(c.options);
    const gen::PatchFileBytes in = gen::encode(set);

    TempDir atOnce;
    writeSet(atOnce.path(), mapid, in);
    std::vector<std::string> arguments = {atOnce.str(), mapid};
    for (const CellRectangle& r : c.rectangles) {
      for (const std::string& n : numbers(r)) arguments.push_back(n);
    }
    const ProcessResult all = runTazmel(arguments);
    ASSERT_EQ(all.exitStatus, 0) << c.name << ": " << all.err;
    // Without -v a successful run prints nothing on standard output.
    EXPECT_EQ(all.out, "") << c.name;

    TempDir stepwise;
    writeSet(stepwise.path(), mapid, in);
    // Each step reads what the step before it wrote, so the rectangles add up only through the
    // files, never within one run.
    for (const CellRectangle& r : c.rectangles) {
      std::vector<std::string> one = {stepwise.str(), mapid};
      for (const std::string& n : numbers(r)) one.push_back(n);
      const ProcessResult step = runTazmel(one);
      ASSERT_EQ(step.exitStatus, 0) << c.name << ": " << step.err;
      for (const char* prefix : kPrefixes) {
        const std::string input = fileName(stepwise.str(), prefix, mapid);
        // The rename makes the copy the next step's input and also frees the ".wfg" name. After
        // the last step the result therefore lies at the input names, which is why it is read
        // below without a suffix.
        std::filesystem::rename(input + ".wfg", input);
      }
    }

    const std::vector<std::string> copies = inputsIn(atOnce.path(), mapid, ".wfg");
    EXPECT_EQ(copies, inputsIn(stepwise.path(), mapid)) << c.name;
    const block_st& map = blocks[c.options.mapId];
    const std::set<std::int32_t> touched = blocksTouched(map.XBlock, map.YBlock, c.rectangles);
    // The comparison above would also pass if both ways were wrong alike, so the copies are
    // checked once more against those computed from the generated set in memory.
    EXPECT_EQ(copies, asList(expectedCopies(set, removedBlocks(set, touched)))) << c.name;
    // A case whose rectangles miss every map patch would pass the checks above without testing
    // much, so the map block list has to shrink.
    EXPECT_LT(copies[0].size(), in.mapList.size()) << c.name << ": the case removes nothing";
  }
}

TEST(RegionsFile, GivesTheSameCopiesAsTheCommandLineAlsoFromStandardInput) {
  const SeveralCase& c = severalCases()[4];  // the edges of map 3
  const std::string mapid = std::to_string(c.options.mapId);
  const gen::PatchFileBytes in = gen::encode(gen::generatePatchSet(c.options));

  // The command line gives the reference copies; the file and standard input must then give the
  // same bytes.
  TempDir reference;
  writeSet(reference.path(), mapid, in);
  std::vector<std::string> arguments = {reference.str(), mapid};
  for (const CellRectangle& r : c.rectangles) {
    for (const std::string& n : numbers(r)) arguments.push_back(n);
  }
  ASSERT_EQ(runTazmel(arguments).exitStatus, 0);
  const std::vector<std::string> expected = inputsIn(reference.path(), mapid, ".wfg");

  // The last two rectangles come from the file, with comments, blank lines and odd spacing.
  const std::string regions = "# the left column\n\n" +
                              std::string("  0\t0 7   2047  # x 0-7\r\n") +
                              "\n#the top row\n0 0 2559 7";
  TempDir dir;
  writeSet(dir.path(), mapid, in);
  writeFile(dir.path() / "regions.txt", regions);
  // The option stands between the map id and the numbers of the first two rectangles, so its value
  // must not be taken for a coordinate, nor the numbers after it for more files.
  std::vector<std::string> fromFile = {dir.str(), mapid, "--regions", dir.str() + "/regions.txt"};
  for (std::size_t i = 0; i < 2; ++i) {
    for (const std::string& n : numbers(c.rectangles[i])) fromFile.push_back(n);
  }
  const ProcessResult file = runTazmel(fromFile);
  ASSERT_EQ(file.exitStatus, 0) << file.err;
  EXPECT_EQ(inputsIn(dir.path(), mapid, ".wfg"), expected);

  TempDir stdinDir;
  writeSet(stdinDir.path(), mapid, in);
  ProcessLimits withInput;
  for (const CellRectangle& r : c.rectangles) {
    // Every line ends in a space before its newline, which the reader has to accept. All four
    // rectangles come this way, with none on the command line.
    for (const std::string& n : numbers(r)) withInput.input += n + " ";
    withInput.input += "\n";
  }
  const ProcessResult fromStdin = runTazmel({"--regions", "-", stdinDir.str(), mapid}, withInput);
  ASSERT_EQ(fromStdin.exitStatus, 0) << fromStdin.err;
  EXPECT_EQ(inputsIn(stdinDir.path(), mapid, ".wfg"), expected);
}

// Each text is given twice, as a named file and on standard input, and the two messages may differ
// only in how they name the source. Exit status 2 and an unchanged folder show that the run
// stopped before it wrote anything, although good lines came before most of the bad ones.
TEST(RegionsFile, ABadLineStopsTheRunNamingTheFileAndLine) {
  struct BadCase {
    std::string text;
    std::string fromStdin;  // what follows "tazmel: " when the text comes on standard input
  };
  const std::vector<BadCase> cases = {
      {"0 0 7 7\n# fine so far\n\n8 8 15\n",
       "standard input line 4: expected 4 numbers (startx starty endx endy), found 3"},
      {"0 0 7 7\n0 0 7 7x\n",
       "standard input line 2: invalid endy '7x': expected a decimal integer from -2147483648 to "
       "2147483647"},
      {"2304 0 0 0\n",
       "standard input line 1: start corner (2304, 0) lies outside map 2, which is 2304 x 1600 "
       "cells (x 0 to 2303, y 0 to 1599)"},
      {"0 0 7 7\n\n8 8 15 15 # " + std::string(kMaxRegionsLineBytes, '=') + "\n0 0 7 7\n",
       "standard input line 3: line longer than 4096 bytes"},
  };
  for (const BadCase& c : cases) {
    TempDir dir;
    gen::GeneratorOptions options;
    options.mapId = 2;
    writeSet(dir.path(), "2", gen::encode(gen::generatePatchSet(options)));
    writeFile(dir.path() / "regions.txt", c.text);
    // Taken once regions.txt is in place, so that file counts as part of the unchanged folder.
    const auto before = snapshot(dir.path());

    const std::string file = dir.str() + "/regions.txt";
    // A valid rectangle on the command line does not save the run: the bad line still stops it.
    const ProcessResult named = runTazmel({dir.str(), "2", "0", "0", "0", "0", "--regions", file});
    EXPECT_EQ(named.exitStatus, 2);
    EXPECT_EQ(named.out, "");
    const std::string prefix = "standard input";
    // Cutting off "standard input" leaves the line number and the problem, and the quoted file
    // name takes its place.
    EXPECT_EQ(named.err, "tazmel: '" + file + "'" + c.fromStdin.substr(prefix.size()) + "\n");

    ProcessLimits withInput;
    withInput.input = c.text;
    const ProcessResult piped = runTazmel({"--regions", "-", dir.str(), "2"}, withInput);
    EXPECT_EQ(piped.exitStatus, 2);
    EXPECT_EQ(piped.err, "tazmel: " + c.fromStdin + "\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// Far more than a run needs, far less than a file read whole would take.
constexpr long long kRegionsMemoryLimit = 256LL << 20;
// Only a run stuck reading could take this long.
constexpr int kStuckSeconds = 60;

// The limits are a copy, so setting the memory limit does not reach the caller's. When the time
// runs out, the failure is recorded and an empty result returned; a fatal assertion cannot be used
// here, since those need a function that returns void.
ProcessResult runBounded(const std::vector<std::string>& arguments, ProcessLimits limits) {
  limits.maxMemory = kRegionsMemoryLimit;
  RunningTazmel run(arguments, limits);
  std::optional<ProcessResult> result = run.waitAtMost(kStuckSeconds);
  if (!result) ADD_FAILURE() << "still running after " << kStuckSeconds << " s";
  return result.value_or(ProcessResult{});
}

TEST(RegionsFile, EndlessZeroBytesAreRefusedAsNoTextAtOnce) {
  TempDir dir;
  const std::string sparse = dir.str() + "/sparse.txt";
  writeFile(sparse, "");
  // Twelve times the memory limit set by runBounded, so a run that read the whole file before
  // looking at it could not succeed.
  std::filesystem::resize_file(sparse, 3LL << 30);  // 3 GiB of zero bytes, on no disk space

  struct EndlessCase {
    std::vector<std::string> arguments;
    std::string inputFile;  // standard input
    std::string err;
  };
  const std::string noText =
      " is not text: byte 1 is zero; save the regions as UTF-8, or as UTF-16 with a byte order "
      "mark (as Notepad's 'UTF-16 LE' saves it)\n";
  const std::vector<EndlessCase> cases = {
      {{"--regions", "/dev/zero", "maps", "0"}, "", "tazmel: '/dev/zero'" + noText},
      {{"--regions", sparse, "maps", "0"}, "", "tazmel: '" + sparse + "'" + noText},
      {{"--regions", "-", "maps", "0"}, "/dev/zero", "tazmel: standard input" + noText},
      {{"maps", "0", "0", "0", "0", "0", "--regions", "-"},
       sparse,
       "tazmel: standard input" + noText},
  };
  for (const EndlessCase& c : cases) {
    ProcessLimits limits;
    limits.inputFile = c.inputFile;
    // No folder "maps" exists here, yet the expected message is about the regions text: it has to
    // be refused before the missing folder is reported.
    limits.workingDirectory = dir.path();
    const ProcessResult result = runBounded(c.arguments, limits);
    EXPECT_EQ(result.exitStatus, 2) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(RegionsFile, RandomBytesAreRefusedInOneLineNamingTheFile) {
  const ProcessResult result = runBounded({"--regions", "/dev/urandom", "maps", "0"}, {});
  EXPECT_EQ(result.exitStatus, 2);
  const std::string start = "tazmel: '/dev/urandom' ";
  EXPECT_EQ(result.err.substr(0, start.size()), start) << result.err;
  // The bytes differ from run to run, so only the start of the message is fixed. The first newline
  // must also be the last character, which keeps stray bytes of the input from breaking the
  // message into several lines.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

TEST(RegionsFile, RectanglesPastTheLimitAreRefusedAtTheLineThatCrossesIt) {
  TempDir dir;
  gen::GeneratorOptions options;
  options.mapEntries = options.staEntries = 100;
  writeSet(dir.path(), "0", gen::encode(gen::generatePatchSet(options)));
  const std::string almost = dir.str() + "/almost.txt";  // one short of the limit
  std::string lines;
  // The test i + 1 < kMaxRectangles stops one early: 1048575 lines, which the rectangle on the
  // command line brings to 1048576.
  for (std::size_t i = 0; i + 1 < kMaxRectangles; ++i) lines += "0 0 0 0\n";
  writeFile(almost, lines);
  const std::string more = dir.str() + "/more.txt";
  writeFile(more, "# one more\n16 16 16 16\n");
  const std::string tooMany =
      ": too many rectangles: at most 1048576, counting the command line and every regions "
      "file\n";

  // With one rectangle on the command line, the limit is just reached.
  const ProcessResult full =
      runBounded({"-n", dir.str(), "0", "8", "8", "8", "8", "--regions", almost}, {});
  EXPECT_EQ(full.exitStatus, 0) << full.err;
  // Over a million rectangles select just two blocks, the one at cell (0, 0) and the one at cell
  // (8, 8), because repeats add nothing.
  EXPECT_NE(full.out.find("blocks selected: 2,"), std::string::npos) << full.out;

  const ProcessResult inTheNextFile = runBounded(
      {"-n", dir.str(), "0", "8", "8", "8", "8", "--regions", almost, "--regions", more}, {});
  EXPECT_EQ(inTheNextFile.exitStatus, 2);
  EXPECT_EQ(inTheNextFile.err, "tazmel: '" + more + "' line 2" + tooMany);
}

TEST(VerboseSummary, AddsUpToTheCopiesToTheEntryAndTheByte) {
  for (const SeveralCase& c : severalCases()) {
    gen::GeneratorOptions options = c.options;
    options.trailingBytes = 2;  // in the bytes read, in no entry
    const std::string mapid = std::to_string(options.mapId);
    const gen::PatchSet set = gen::generatePatchSet(options);
    TempDir dir;
    writeSet(dir.path(), mapid, gen::encode(set));
    // The option among the positional arguments.
    std::vector<std::string> arguments = {dir.str(), mapid};
    for (const CellRectangle& r : c.rectangles) {
      for (const std::string& n : numbers(r)) arguments.push_back(n);
      // The size is 6 only after the first rectangle: folder, map id and four numbers. With -v
      // added it goes on to 11, 15 and so on, so the option is added once, between two rectangles.
      if (arguments.size() == 6) arguments.push_back("-v");
    }
    const ProcessResult result = runTazmel(arguments);
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    const Summary summary = parseSummary(result.out);
    ASSERT_EQ(summary.rows.size(), 5u) << result.out;

    // Bytes per entry, in the order of kPrefixes. The last file's entries vary in length, so 0
    // marks it as having no fixed size to check.
    const std::int64_t recordSizes[5] = {4, 196, 4, 12, 0};
    for (int i = 0; i < 5; ++i) {
      const SummaryRow& row = summary.rows[i];
      const std::string input = fileName(dir.str(), kPrefixes[i], mapid);
      const auto bytesIn = static_cast<long long>(std::filesystem::file_size(input));
      const auto bytesOut = static_cast<long long>(std::filesystem::file_size(input + ".wfg"));
      EXPECT_EQ(row.name, "'" + input + "'") << c.name;
      EXPECT_EQ(row.bytesIn, bytesIn) << c.name << " " << input;
      EXPECT_EQ(row.bytesOut, bytesOut) << c.name << " " << input;
      EXPECT_EQ(row.kept + row.removed, row.entriesIn) << c.name << " " << input;
      if (recordSizes[i] > 0) {
        // The two trailing bytes of an input belong to no entry and must not reach the copy: its
        // size is exactly the kept entries times their size.
        EXPECT_EQ(row.kept * recordSizes[i], bytesOut) << c.name << " " << input;
      }
    }
    // A group's files share the entries of its block list, whose size counts them.
    const long long mapEntries = static_cast<long long>(set.map.size());
    const long long staEntries = static_cast<long long>(set.sta.size());
    for (int i : {0, 1}) EXPECT_EQ(summary.rows[i].entriesIn, mapEntries) << c.name;
    for (int i : {2, 3, 4}) EXPECT_EQ(summary.rows[i].entriesIn, staEntries) << c.name;
    // An entry is kept or removed in all the files of its group together, so each file must report
    // as many kept as its block list.
    for (int i : {1}) EXPECT_EQ(summary.rows[i].kept, summary.rows[0].kept) << c.name;
    for (int i : {3, 4}) EXPECT_EQ(summary.rows[i].kept, summary.rows[2].kept) << c.name;

    const block_st& map = blocks[options.mapId];
    const std::set<std::int32_t> touched = blocksTouched(map.XBlock, map.YBlock, c.rectangles);
    EXPECT_EQ(summary.blocksSelected, static_cast<long long>(touched.size())) << c.name;
    // Blocks are counted here, not entries: one with several patches, or with both map and sta
    // patches, adds 1.
    EXPECT_EQ(summary.blocksWithPatches, static_cast<long long>(removedBlocks(set, touched).size()))
        << c.name;
  }
}

}  // namespace
}  // namespace tazmel::testing
