// The generator's command line: bad input is one line and exit status 2, never an abort.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

// Runs the make-patches program as a separate process and judges it by its exit status, its two
// output streams and the files it leaves in a temporary folder. Arguments pass through one helper,
// which puts the folder's path in place of an argument that is exactly "DIR", so tables of cases
// can be written before their folders exist. The tests cover refused command lines, the names and
// sizes of the written files, the block counts that --pattern produces, and the help text.
ProcessResult runMakePatches(const std::vector<std::string>& arguments, const TempDir& dir) {
  std::vector<std::string> withFolder;
  for (const std::string& argument : arguments) {
    withFolder.push_back(argument == "DIR" ? dir.str() : argument);
  }
  return runProgram(MAKE_PATCHES_BINARY, withFolder);
}

TEST(MakePatches, RefusesBadInputWithOneLineAndWritesNothing) {
  struct Case {
    std::vector<std::string> arguments;  // "DIR" stands for the test's folder
    std::string err;                     // after "make-patches: "
  };
  const std::string seeHelp = "; run 'make-patches --help' for the options";
  // Several values sit just past a limit or are forms that a lenient number parser would accept.
  // 18446744073709551616 is 2^64, one more than the largest seed; ' 5' and '+1' would pass
  // strtoul. "--s=1" begins several long options, so it is ambiguous, while "--duplicates=" has a
  // value that is empty, unlike "--seed" with none. In the last case 3 * 1000000000 exceeds
  // 2147483647 although each number is accepted alone.
  const std::vector<Case> cases = {
      {{"DIR", "0", "--entries=abc"},
       "invalid --entries 'abc': expected a whole number from 0 to 10000000"},
      {{"DIR", "0", "--entries=-5"},
       "invalid --entries '-5': expected a whole number from 0 to 10000000"},
      {{"DIR", "0", "--map-entries=10000001"},
       "invalid --map-entries '10000001': expected a whole number from 0 to 10000000"},
      {{"DIR", "0", "--sta-entries= 5"},
       "invalid --sta-entries ' 5': expected a whole number from 0 to 10000000"},
      {{"DIR", "0", "--seed=18446744073709551616"},
       "invalid --seed '18446744073709551616': expected a whole number from 0 to "
       "18446744073709551615"},
      {{"DIR", "0", "--trailing=4"}, "invalid --trailing '4': expected a whole number from 0 to 3"},
      {{"DIR", "0", "--min-length=1e3"},
       "invalid --min-length '1e3': expected a whole number from 0 to 2147483647"},
      {{"DIR", "0", "--no-data=nan"},
       "invalid --no-data 'nan': expected a decimal number from 0 to 1"},
      {{"DIR", "0", "--shared=1.5"},
       "invalid --shared '1.5': expected a decimal number from 0 to 1"},
      {{"DIR", "0", "--duplicates="},
       "invalid --duplicates '': expected a decimal number from 0 to 1"},
      {{"DIR", "abc"}, "invalid map id 'abc': expected 0, 1, 2 or 3 in decimal digits"},
      {{"DIR", "4"}, "invalid map id '4': expected 0, 1, 2 or 3 in decimal digits"},
      {{"DIR", "+1"}, "invalid map id '+1': expected 0, 1, 2 or 3 in decimal digits"},
      {{"DIR", ""}, "invalid map id '': expected 0, 1, 2 or 3 in decimal digits"},
      {{}, "expected DIRECTORY and MAPID" + seeHelp},
      {{"DIR"}, "expected DIRECTORY and MAPID" + seeHelp},
      {{"DIR", "0", "extra"}, "unexpected argument 'extra' after DIRECTORY and MAPID"},
      {{"DIR", "0", "--colour"}, "unknown or ambiguous option '--colour'" + seeHelp},
      {{"DIR", "0", "--s=1"}, "unknown or ambiguous option '--s=1'" + seeHelp},
      {{"DIR", "0", "-x"}, "unknown option '-x'" + seeHelp},
      {{"DIR", "0", "--seed"}, "option '--seed' needs a value"},
      {{"DIR", "0", "--shuffle=yes"}, "option '--shuffle' takes no value"},
      {{"DIR", "0", "--min-length=9", "--max-length=8"},
       "--min-length 9 is greater than --max-length 8"},
      {{"DIR", "0", "--sta-entries=3", "--max-length=1000000000"},
       "3 sta entries of up to 1000000000 bytes could need more sta data than 32-bit positions "
       "address (2147483647 bytes)"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps a file written by one case from failing the check of the
    // next.
    TempDir dir;
    const ProcessResult result = runMakePatches(c.arguments, dir);
    // back() on an empty vector is undefined, so the case without arguments needs a label of its
    // own.
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(result.exitStatus, 2) << label << ": signal " << result.signal;
    // Comparing the whole stream, not searching in it, is what proves that nothing but the one
    // line was printed.
    EXPECT_EQ(result.err, "make-patches: " + c.err + "\n") << label;
    EXPECT_EQ(result.out, "") << label;
    EXPECT_TRUE(listFolder(dir.path()).empty()) << label;
  }
}

TEST(MakePatches, WritesTheFiveFilesUnderTheMapIdAsTyped) {
  // Options before or after the positional arguments, values joined or apart.
  TempDir dir;
  const ProcessResult result =
      runMakePatches({"--entries", "3", "DIR", "01", "--shuffle", "--trailing=2"}, dir);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Three list entries of 4 bytes and the 2 bytes of --trailing=2 make 14. The data file gets no
  // trailing bytes: 3 * 196 is 588.
  EXPECT_EQ(readFile(dir.path() / "mapdifl01.dif").size(), 3 * 4 + 2u);
  EXPECT_EQ(readFile(dir.path() / "mapdif01.dif").size(), 3 * 196u);
  EXPECT_EQ(listFolder(dir.path()).size(), 5u);
}

// The browser test tells a block from its neighbours by colour: with --pattern no block holds as
// many entries as any of its eight neighbours, in either group, on any map.
TEST(MakePatches, APatternGivesEveryBlockACountUnlikeItsNeighbours) {
  struct Map {
    const char* id;
    std::int32_t columns, rows;
  };
  for (const Map& map : {Map{"2", 288, 200}, Map{"3", 320, 256}}) {
    TempDir dir;
    // Every block must hold an entry below, so the 7 cannot be the length of a list here.
    const ProcessResult result = runMakePatches({"DIR", map.id, "--pattern", "--entries=7"}, dir);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const char* list : {"mapdifl", "stadifl"}) {
      const std::string bytes = readFile(dir.path() / (std::string(list) + map.id + ".dif"));
      std::vector<int> counts(static_cast<std::size_t>(map.columns * map.rows));
      // A tail shorter than 4 bytes is not read as a block number.
      for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t block = 0;
        // The number is little-endian, so the highest byte goes in first: bytes 01 02 00 00 give
        // 0x0201, block 513. The cast to unsigned char stops a byte above 0x7F from spreading its
        // sign over the higher bits.
        for (int k = 3; k >= 0; --k) {
          block = block << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
        }
        // This must stop the test before the next line indexes with the number; a negative block
        // number reads as a huge one and is caught too.
        ASSERT_LT(block, counts.size()) << list;
        ++counts[block];
      }
      const auto at = [&](std::int32_t c, std::int32_t r) {
        // Blocks are numbered down each column in turn: on map 2, with 200 rows, column 1 row 0 is
        // block 200.
        return counts[static_cast<std::size_t>(c * map.rows + r)];
      };
      int same = 0;
      for (std::int32_t c = 0; c < map.columns; ++c) {
        for (std::int32_t r = 0; r < map.rows; ++r) {
          EXPECT_GT(at(c, r), 0);
          // Four directions cover all eight neighbours, because each pair is met once from one of
          // its two blocks.
          for (const auto& [dc, dr] : {std::pair{1, 0}, {0, 1}, {1, 1}, {1, -1}}) {
            const std::int32_t c2 = c + dc, r2 = r + dr;
            // Only the row can fall below 0, through the step {1, -1}; no step lowers the column.
            if (c2 < map.columns && r2 >= 0 && r2 < map.rows && at(c, r) == at(c2, r2)) ++same;
          }
        }
      }
      EXPECT_EQ(same, 0) << "map " << map.id << ", " << list;
    }
  }
}

TEST(MakePatches, HelpExplainsEveryOptionAndSucceeds) {
  TempDir dir;
  for (const char* help : {"--help", "-h"}) {
    const ProcessResult result = runMakePatches({help}, dir);
    EXPECT_EQ(result.exitStatus, 0) << help;
    EXPECT_EQ(result.err, "") << help;
    EXPECT_EQ(result.out.rfind("Usage: make-patches [options] DIRECTORY MAPID\n", 0), 0u) << help;
    for (const char* option :
         {"--entries=N", "--map-entries=N", "--sta-entries=N", "--min-length=N", "--max-length=N",
          "--no-data=SHARE", "--shared=SHARE", "--duplicates=SHARE", "--shuffle", "--random-blocks",
          "--pattern", "--trailing=N", "--seed=N"}) {
      // The line break and two spaces before the name, and the space after it, tie the match to an
      // option's own line. Without them "--map-entries=N" or a mention in running text could stand
      // in for a missing entry.
      EXPECT_NE(result.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    }
  }
}

}  // namespace
}  // namespace tazmel::testing
