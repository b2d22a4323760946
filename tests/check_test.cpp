// The health check: its problems, worded as a run words them, its counts, and its agreement
// with real runs over rectangles.
#include "check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "journal.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

using gen::PatchFileBytes;
namespace fs = std::filesystem;

// The last cell of map 0: its block, 393215, holds no entry in any set here, so removing it
// keeps every entry.
const std::vector<std::string> kKeepAll = {"6143", "4095", "6143", "4095"};

// Gives tests a report in one call, or fails the test with the error's own message. MapID does two
// jobs: as text it picks the files, as an index into blocks it sets how many blocks the map has,
// so 2 reads the files of map 2 and judges them by the size of map 2. Options left out mean the
// default batch.
CheckReport check(const TempDir& dir, std::int32_t MapID = 0, CheckOptions options = {}) {
  const Result<Folder> folder = Folder::open(dir.str());
  EXPECT_TRUE(folder.ok());
  const Result<PatchFiles> in = openPatchFiles(folder.value(), std::to_string(MapID));
  EXPECT_TRUE(in.ok()) << in.error().message;
  const Result<CheckReport> report =
      checkPatchFiles(in.value(), blocks[static_cast<std::size_t>(MapID)], options);
  EXPECT_TRUE(report.ok()) << report.error().message;
  return report.value();
}

// getline drops the newline and yields no empty line after a final one, so back() on the result is
// the last printed line. Empty text gives an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// rfind with position 0 can match only at the start, so a summary line with "error: " further in
// would not count. The "... and N more" lines carry the same label and do count.
bool isProblemLine(const std::string& line) {
  return line.rfind("error: ", 0) == 0 || line.rfind("warning: ", 0) == 0;
}

// The map id is fixed at "0", so this fits the tests that write their set under that id. Those
// that use "2" or "01" have to build their paths another way.
std::string name(const TempDir& dir, const char* prefix) {
  return fileName(dir.str(), prefix, "0");
}

// Three entries per group on blocks 5, 6 and 7, every data byte pointed at once.
PatchFileBytes healthyBase() {
  // The eight data bytes are the base of the numbers in the planted cases: entry 1 holds the 4
  // bytes at byte 4, so data that reach byte 8 or beyond are past the end.
  return threeEntrySet("01234567");
}

TEST(Check, HealthySetsPrintOnlyTheSummary) {
  struct Case {
    const char* name;
    gen::GeneratorOptions options;
  };
  std::vector<Case> cases;
  // Both layouts of the data file are tried, since the check has to find uncovered and overlapping
  // bytes whether positions rise with the entries or jump about.
  for (const bool shuffled : {false, true}) {
    gen::GeneratorOptions o;
    o.mapEntries = 300;
    o.staEntries = 280;
    // Repeated blocks are needed for the "with more than one" counts below, which would otherwise
    // compare zero with zero.
    o.duplicateBlockShare = 0.2;
    o.noDataShare = 0.3;  // their lengths are random, negative ones included: a run accepts them
    o.shuffleData = shuffled;
    o.seed = shuffled ? 3 : 4;
    cases.push_back({shuffled ? "shuffled data" : "data in entry order", o});
  }
  for (const Case& c : cases) {
    TempDir dir;
    const gen::PatchSet set = gen::generatePatchSet(c.options);
    writeSet(dir.path(), "0", gen::encode(set));
    // A batch of 16 is far below the 280 sta entries, so the summary has to be put together from
    // many small batches and still come out exact.
    const CheckReport report = check(dir, 0, CheckOptions{16});
    EXPECT_EQ(checkExitStatus(report), ExitStatus::kDone) << c.name;

    // insert reports false in second when the block was already there, so a block goes into the
    // "several" set from its second entry on. As that is a set too, a block with three entries
    // still counts once.
    std::set<std::int32_t> mapBlocks, staBlocks, mapSeveral, staSeveral;
    for (const auto& patch : set.map) {
      if (!mapBlocks.insert(patch.block).second) mapSeveral.insert(patch.block);
    }
    for (const auto& patch : set.sta) {
      if (!staBlocks.insert(patch.block).second) staSeveral.insert(patch.block);
    }
    // Guards the test itself: if the generator made no repeated block, the comparison of that
    // count would prove nothing.
    ASSERT_FALSE(mapSeveral.empty());
    // The whole text is compared, not parts of it, so one unexpected problem line is enough to
    // fail. The zeros also hold the generator to leaving no gap in the data and making no shared
    // or overlapping data with these options.
    const std::string expected =
        "map patches: 300 entries in '" + name(dir, "/mapdifl") + "', 300 whole records in '" +
        name(dir, "/mapdif") + "'; " + std::to_string(mapBlocks.size()) +
        " blocks of the map with entries, " + std::to_string(mapSeveral.size()) +
        " of them with more than one\n" + "sta patches: 280 entries in '" + name(dir, "/stadifl") +
        "', 280 whole records in '" + name(dir, "/stadifi") + "'; " +
        std::to_string(staBlocks.size()) + " blocks of the map with entries, " +
        std::to_string(staSeveral.size()) + " of them with more than one\n" +
        "sta data: " + std::to_string(set.staData.size()) + " bytes in '" + name(dir, "/stadif") +
        "', 0 of them pointed at by no entry; 0 entries share their data with an earlier entry, 0 "
        "partial overlaps of data between entries\n" +
        "0 errors, 0 warnings\n";
    EXPECT_EQ(formatCheckReport(report), expected) << c.name;
  }
}

TEST(Check, EachProblemIsReportedOnceInTheWordsOfARun) {
  struct Case {
    const char* name;
    // Damages a fresh copy of the healthy set in memory, before it is written to the folder.
    std::function<void(PatchFileBytes&)> plant;
    CheckProblem kind;
    const char* prefix;                  // the file the line names
    std::vector<std::string> afterName;  // the rest of each line
  };
  // Each fault sits just past a limit. Two map records and 195 bytes make 587, one short of the
  // 588 that entry 2 needs. An index of 23 bytes cuts record 1 (bytes 12 to 23) and leaves nothing
  // of record 2, so one cut gives two lines. Three bytes at byte 6 end at 9 in a file of 8. Block
  // 393216 is 768 x 512, one past the last block. One byte at byte 7 lies inside entry 1's bytes 4
  // to 7. The 199 unlisted bytes are one record of 196 and 3 more.
  const std::vector<Case> cases = {
      {"map record cut short",
       [](auto& f) { f.mapData.resize(2 * 196 + 195); },
       CheckProblem::kMapRecordOutside,
       "/mapdif",
       {"': entry 2 (block 7): no whole 196-byte record at byte 392 (the file has 587 bytes)"}},
      {"index record cut short",
       [](auto& f) { f.staIndex.resize(12 + 11); },
       CheckProblem::kIndexRecordOutside,
       "/stadifi",
       {"': entry 1 (block 6): no whole 12-byte record at byte 12 (the file has 23 bytes)",
        "': entry 2 (block 7): no whole 12-byte record at byte 24 (the file has 23 bytes)"}},
      {"data position below -1",
       [](auto& f) { f.staIndex.replace(12, 12, staRecord(-2, 4, 2)); },
       CheckProblem::kDataPosition,
       "/stadifi",
       {"': entry 1 (block 6): invalid data position -2"}},
      {"negative length",
       [](auto& f) { f.staIndex.replace(12, 12, staRecord(4, -1, 2)); },
       CheckProblem::kDataLength,
       "/stadifi",
       {"': entry 1 (block 6): invalid data length -1"}},
      {"data past the end",
       [](auto& f) { f.staIndex.replace(12, 12, staRecord(6, 3, 2)); },
       CheckProblem::kDataPastEnd,
       "/stadifi",
       {"': entry 1 (block 6): 3 bytes of data at byte 6 reach past the end of '<data>' (8 "
        "bytes)"}},
      {"map block past the map",
       [](auto& f) { f.mapList.replace(4, 4, le32(393216)); },
       CheckProblem::kMapBlockOutsideMap,
       "/mapdifl",
       {"': entry 1 (block 393216): no block of the 768 x 512 map has this number: no rectangle "
        "removes this entry"}},
      {"negative sta block",
       [](auto& f) { f.staList.replace(0, 4, le32(-1)); },
       CheckProblem::kStaBlockOutsideMap,
       "/stadifl",
       {"': entry 0 (block -1): no block of the 768 x 512 map has this number: no rectangle "
        "removes this entry"}},
      {"trailing bytes",
       [](auto& f) { f.staList += "xy"; },
       CheckProblem::kTrailingBytes,
       "/stadifl",
       {"': ignored 2 trailing bytes after the last whole 4-byte entry"}},
      {"unlisted map records",
       [](auto& f) { f.mapData += mapRecord('d') + "xyz"; },
       CheckProblem::kUnlistedRecords,
       "/mapdif",
       {"': 199 bytes from byte 588 (1 whole record of 196 bytes) belong to no entry of "
        "'<maplist>', which has 3: a run never copies them"}},
      {"unlisted index bytes",
       [](auto& f) { f.staIndex += "x"; },
       CheckProblem::kUnlistedRecords,
       "/stadifi",
       {"': 1 byte from byte 36 (0 whole records of 12 bytes) belong to no entry of "
        "'<stalist>', which has 3: a run never copies them"}},
      {"overlapping data",
       [](auto& f) { f.staIndex.replace(24, 12, staRecord(7, 1, 3)); },
       CheckProblem::kOverlappingData,
       "/stadifi",
       {"': entry 2 (block 7): data at byte 7 (1 byte) overlap those of entry 1 (block 6) at "
        "byte 4 (4 bytes)"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PatchFileBytes files = healthyBase();
    c.plant(files);
    writeSet(dir.path(), "0", files);
    std::vector<std::string> expected;
    // Taken by value, since the text is edited below while the cases are const.
    for (std::string line : c.afterName) {
      line = "'" + name(dir, c.prefix) + line;
      // The folder's path is known only once the test runs, so the table holds marks for the other
      // files named in a line. They are swapped for real paths here, the first occurrence of each.
      for (const auto& [mark, prefix] :
           {std::pair{"<data>", "/stadif"}, {"<maplist>", "/mapdifl"}, {"<stalist>", "/stadifl"}}) {
        const std::size_t at = line.find(mark);
        if (at != std::string::npos) line.replace(at, std::string(mark).size(), name(dir, prefix));
      }
      expected.push_back(line);
    }
    const auto count = static_cast<std::int64_t>(expected.size());

    const CheckReport report = check(dir);
    // Goes through every kind, not just the planted one: a fault must not show up a second time
    // under another kind.
    for (std::size_t kind = 0; kind < kCheckProblemKinds; ++kind) {
      const ProblemLines& lines = report.problems[kind];
      if (static_cast<CheckProblem>(kind) == c.kind) {
        EXPECT_EQ(lines.count, count) << c.name;
        EXPECT_EQ(lines.shownLines(), expected) << c.name;
      } else {
        EXPECT_EQ(lines.count, 0) << c.name << ": kind " << kind;
      }
    }
    const std::string label = isError(c.kind) ? "error: " : "warning: ";
    const std::vector<std::string> printed = linesOf(formatCheckReport(report));
    std::vector<std::string> problemLines;
    // Leaves out the summary lines, so the comparison below shows that the printed problems are
    // the lines of the report with the label in front, in the same order and with nothing added.
    std::copy_if(printed.begin(), printed.end(), std::back_inserter(problemLines), isProblemLine);
    std::vector<std::string> labelled;
    for (const std::string& line : expected) labelled.push_back(label + line);
    EXPECT_EQ(problemLines, labelled) << c.name;
    // The plural follows the count: the cut index gives "2 errors, 0 warnings", the cut map record
    // "1 error, 0 warnings".
    const std::string problems =
        std::to_string(count) + (isError(c.kind) ? " error" : " warning") + (count == 1 ? "" : "s");
    EXPECT_EQ(printed.back(), isError(c.kind) ? problems + ", 0 warnings" : "0 errors, " + problems)
        << c.name;
    // Warnings alone leave the exit status at success; an error turns it into a file failure.
    EXPECT_EQ(checkExitStatus(report),
              isError(c.kind) ? ExitStatus::kFileFailure : ExitStatus::kDone)
        << c.name;

    // A run that keeps every entry refuses the first error in the same words, warns alike of
    // trailing bytes and says nothing of the other warnings.
    std::vector<std::string> arguments = {dir.str(), "0"};
    arguments.insert(arguments.end(), kKeepAll.begin(), kKeepAll.end());
    const ProcessResult run = runTazmel(arguments);
    // A run stops at its first error, so it prints just the front line even where the check lists
    // two, as for the cut index.
    if (isError(c.kind)) {
      EXPECT_EQ(run.exitStatus, 1) << c.name;
      EXPECT_EQ(run.err, "tazmel: " + expected.front() + "\n") << c.name;
    } else {
      EXPECT_EQ(run.exitStatus, 0) << c.name << ": " << run.err;
      // Of the warning kinds, trailing bytes are the one a run mentions as well. Blocks outside
      // the map, unlisted records and overlapping data leave its error output empty.
      EXPECT_EQ(run.err, c.kind == CheckProblem::kTrailingBytes
                             ? "tazmel: warning: " + expected.front() + "\n"
                             : "")
          << c.name;
    }
  }
}

TEST(Check, WhatARunAcceptsIsNoProblem) {
  // No data with any length, empty data at the very end, empty data inside another's.
  TempDir dir;
  PatchFileBytes files = healthyBase();
  // The base lists three blocks, so two more are needed for the five records below; without them
  // the last two records would be unlisted and raise a warning.
  files.staList += le32(8) + le32(9);
  // The first two records cover all 8 bytes. Position -1 means no data, so its length of -5 is not
  // judged. The empty record at 8 ends at 8, which is not past the end, and the empty one at 2
  // shares no byte with the first, so it is no overlap.
  files.staIndex = staRecord(0, 4, 1) + staRecord(4, 4, 2) + staRecord(-1, -5, 3) +
                   staRecord(8, 0, 4) + staRecord(2, 0, 5);
  writeSet(dir.path(), "0", files);
  const CheckReport report = check(dir);
  EXPECT_EQ(report.errors(), 0);
  EXPECT_EQ(report.warnings(), 0);
  // Empty data and no data point at no byte, so this zero rests on the first two records alone.
  EXPECT_EQ(report.summary.unreferencedStaDataBytes, 0);
}

TEST(Check, CopyPastThirtyTwoBitsIsReportedOnceAtTheEntryWhereItCrosses) {
  // 32 entries on blocks 1 to 32, each pointing at the whole 2^26-byte (sparse) data file: with
  // every entry kept, entry 31 brings the copy to 2^31 bytes. A run that keeps every entry
  // copies the 31 before it, so one such run is made.
  constexpr std::int32_t kDataSize = 1 << 26;
  TempDir dir;
  PatchFileBytes files;
  // After entry 30 the copy holds 31 x 2^26 = 2080374784 bytes, which fits. Entry 31 brings it to
  // 2147483648, one more than the limit of 2147483647.
  for (std::int32_t entry = 0; entry < 32; ++entry) {
    files.staList += le32(entry + 1);
    files.staIndex += staRecord(0, kDataSize, entry);
  }
  writeSet(dir.path(), "0", files);
  const std::string data = name(dir, "/stadif");
  // Has to come after writeSet, which writes the file. Growing it with truncate makes a hole that
  // reads as zeros, so 64 MiB need not be written. Without it the 32 records would all point past
  // the end, a different error.
  ASSERT_EQ(truncate(data.c_str(), kDataSize), 0);

  const CheckReport report = check(dir);
  // This part is common to both messages: the check puts the index file and the entry in front of
  // it, while a run prints it alone.
  const std::string tooLarge = "'" + data +
                               ".wfg' would grow past 2147483647 bytes, more than its 32-bit "
                               "positions can address";
  EXPECT_EQ(report[CheckProblem::kCopyTooLarge].count, 1);
  EXPECT_EQ(report[CheckProblem::kCopyTooLarge].shownLines(),
            std::vector<std::string>{"'" + name(dir, "/stadifi") +
                                     "': entry 31 (block 32): with this entry and every one "
                                     "before it kept, " +
                                     tooLarge});
  // All entries point at the same bytes, which counts as sharing and not as a fault, so the size
  // of the copy is the one error left.
  EXPECT_EQ(report.errors(), 1);
  EXPECT_EQ(checkExitStatus(report), ExitStatus::kFileFailure);

  std::vector<std::string> arguments = {dir.str(), "0"};
  arguments.insert(arguments.end(), kKeepAll.begin(), kKeepAll.end());
  const ProcessResult run = runTazmel(arguments);
  EXPECT_EQ(run.exitStatus, 1);
  // Unlike the other errors, this one is not worded the same in both: the run names no entry, just
  // the copy that would grow too large.
  EXPECT_EQ(run.err, "tazmel: " + tooLarge + "\n");
}

TEST(Check, ACopyOfTheLargest32BitSizePassesTheCheckAndADryRunAndOneByteMoreFailsBoth) {
  // Entries on blocks 1, 2, ... whose data all start at byte 0 of a sparse data file: a copy
  // keeping every entry holds the sum of their lengths. The check reads the whole data file,
  // so it is an eighth of that sum.
  constexpr std::int32_t kPiece = 1 << 28;
  constexpr int kPieces = 8;  // 2^31 bytes, one more than the largest copy
  constexpr std::int64_t kLargest = 2147483647;
  struct Case {
    const char* name;
    std::vector<std::int32_t> lengths;
    bool fits;
  };
  // Eight pieces of 2^28 bytes make 2^31. With the last one a byte shorter the sum is 7 x
  // 268435456 + 268435455 = 2147483647, exactly the largest size.
  std::vector<std::int32_t> largest(kPieces, kPiece);
  largest.back() = kPiece - 1;
  const std::vector<Case> cases = {
      {"entries that add up to the largest size", largest, true},
      {"one byte more", std::vector<std::int32_t>(kPieces, kPiece), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PatchFileBytes files;
    // Kept in 64 bits, as the sum of the second case does not fit in 32.
    std::int64_t total = 0;
    for (std::size_t entry = 0; entry < c.lengths.size(); ++entry) {
      files.staList += le32(static_cast<std::int32_t>(entry + 1));
      files.staIndex += staRecord(0, c.lengths[entry], static_cast<std::int32_t>(entry));
      total += c.lengths[entry];
    }
    // Checks the test's own numbers first, so that the two cases really lie on either side of the
    // limit by one byte.
    ASSERT_EQ(total, c.fits ? kLargest : kLargest + 1) << c.name;
    writeSet(dir.path(), "0", files);
    const std::string data = name(dir, "/stadif");
    // The file is as long as one piece, so each record lies within its end and the sum of the
    // lengths is the one thing that can fail.
    ASSERT_EQ(truncate(data.c_str(), kPiece), 0);
    // Taken after truncate and before both commands, so that any file either of them leaves behind
    // shows in the comparison at the end of the loop.
    const auto before = listFolder(dir.path());

    const ProcessResult looked = runTazmel({"-n", dir.str(), "0"});
    const ProcessResult checked = runTazmel({"--check", dir.str(), "0"});
    const std::string tooLarge = "'" + data +
                                 ".wfg' would grow past 2147483647 bytes, more than its 32-bit "
                                 "positions can address";
    std::vector<std::string> errors;
    // Collects errors and passes over warnings: in the first case the last entry starts at byte 0
    // like the others but ends a byte earlier, which is a partial overlap and so a warning, though
    // the set is still accepted.
    for (const std::string& line : linesOf(checked.out)) {
      if (line.rfind("error: ", 0) == 0) errors.push_back(line);
    }
    if (c.fits) {
      ASSERT_EQ(looked.exitStatus, 0) << c.name << ": " << looked.err;
      const Summary summary = parseSummary(looked.out);
      // Must stop the test on failure, because the fifth row is read next.
      ASSERT_EQ(summary.rows.size(), 5u) << c.name << ": " << looked.out;
      // The size in the dry run's summary has to be the full 2147483647, which shows that it was
      // added up without wrapping.
      EXPECT_EQ(summary.rows[4].bytesOut, total) << c.name;
      EXPECT_EQ(checked.exitStatus, 0) << c.name << ": " << checked.out << checked.err;
      EXPECT_EQ(errors, std::vector<std::string>{}) << c.name;
    } else {
      EXPECT_EQ(looked.exitStatus, 1) << c.name;
      EXPECT_EQ(looked.err, "tazmel: " + tooLarge + "\n") << c.name;
      EXPECT_EQ(checked.exitStatus, 1) << c.name;
      // Entries count from 0 and their blocks here from 1, so the eighth is entry 7 on block 8.
      const std::string last = std::to_string(c.lengths.size() - 1);
      EXPECT_EQ(errors,
                std::vector<std::string>{"error: '" + name(dir, "/stadifi") + "': entry " + last +
                                         " (block " + std::to_string(c.lengths.size()) +
                                         "): with this entry and every one before it "
                                         "kept, " +
                                         tooLarge})
          << c.name;
    }
    EXPECT_EQ(listFolder(dir.path()), before) << c.name;
  }
}

TEST(Check, ShowsTwentyLinesOfAKindThenHowManyMore) {
  TempDir dir;
  gen::GeneratorOptions o;
  o.mapEntries = o.staEntries = 100;
  // With no entry left without data and at least 2 bytes for each, every entry used below has data
  // to damage: cutting the first byte off a copy of its span still leaves one byte that overlaps.
  o.noDataShare = 0;
  o.minDataLength = 2;
  // Three bytes are too few for another 4-byte entry. Both lists get them, which makes the two
  // trailing-byte warnings counted below.
  o.trailingBytes = 3;
  const gen::PatchSet set = gen::generatePatchSet(o);
  PatchFileBytes files = gen::encode(set);
  // 70 x 196 = 13720, so the file ends exactly where the record of entry 70 would start, and
  // entries 70 to 99 have none.
  files.mapData.resize(70 * 196);              // entries 70 to 99: 30 errors
  // Positions run from -13 for entry 10 to -37 for entry 34. All lie below -1, the value that
  // would mean no data and be accepted. The ranges of the index edits here and below are kept
  // apart, so that no edit undoes another.
  for (int entry = 10; entry < 35; ++entry) {  // 25 errors
    files.staIndex.replace(static_cast<std::size_t>(entry) * 12, 4, le32(-3 - entry));
  }
  // Entries 36 and 38 become copies of the records of 35 and 37, which gives the two sharing
  // entries expected below.
  for (int entry = 36; entry <= 38; entry += 2) {  // shared data: no warning
    files.staIndex.replace(static_cast<std::size_t>(entry) * 12, 12,
                           files.staIndex.substr(static_cast<std::size_t>(entry - 1) * 12, 12));
  }
  // Entries 41, 43 and so on to 99 get the data of the entry before them less the first byte: 5
  // bytes at 100 would become 4 at 101. The span starts later and ends at the same byte, so it
  // overlaps and is not shared.
  for (int entry = 41; entry < 100; entry += 2) {  // 30 warnings: inside the data before, partly
    const gen::StaPatch& before = set.sta[static_cast<std::size_t>(entry - 1)];
    files.staIndex.replace(static_cast<std::size_t>(entry) * 12, 8,
                           le32(before.lookup + 1) + le32(before.length - 1));
  }
  // Entries 0, 4 and so on to 96 get the blocks -1, -5 down to -97. The minus 1 matters for entry
  // 0, whose block would otherwise be 0, a real block.
  for (int entry = 0; entry < 100; entry += 4) {  // 25 warnings
    files.staList.replace(static_cast<std::size_t>(entry) * 4, 4, le32(-entry - 1));
  }
  writeSet(dir.path(), "0", files);

  const CheckReport report = check(dir);
  struct Expected {
    CheckProblem kind;
    std::int64_t count;
    std::string firstLine;
  };
  // Overlapping data are missing here, as their first line depends on the positions the generator
  // drew; they are tested further down by entry number.
  const std::vector<Expected> expected = {
      {CheckProblem::kMapRecordOutside, 30,
       "'" + name(dir, "/mapdif") + "': entry 70 (block 70): no whole 196-byte record at byte " +
           "13720 (the file has 13720 bytes)"},
      {CheckProblem::kDataPosition, 25,
       "'" + name(dir, "/stadifi") + "': entry 10 (block 10): invalid data position -13"},
      {CheckProblem::kStaBlockOutsideMap, 25,
       "'" + name(dir, "/stadifl") +
           "': entry 0 (block -1): no block of the 768 x 512 map has this number: no rectangle "
           "removes this entry"},
      {CheckProblem::kTrailingBytes, 2,
       "'" + name(dir, "/mapdifl") +
           "': ignored 3 trailing bytes after the last whole 4-byte "
           "entry"},
  };
  const std::vector<std::string> printed = linesOf(formatCheckReport(report));
  for (const Expected& e : expected) {
    const ProblemLines& lines = report[e.kind];
    const std::vector<std::string> shown = lines.shownLines();
    EXPECT_EQ(lines.count, e.count);
    // front() on an empty vector is undefined, so the test has to stop here if nothing is shown.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), e.firstLine);
    EXPECT_EQ(shown.size(), std::min<std::size_t>(e.count, kShownPerKind));
    // Printed in a row, each once, with the rest counted after them.
    const std::string label = isError(e.kind) ? "error: " : "warning: ";
    const auto first = std::find(printed.begin(), printed.end(), label + shown.front());
    ASSERT_NE(first, printed.end());
    // Keeps the comparison below from reading past the printed lines, as std::equal is given no
    // end for its second range.
    ASSERT_LE(first + static_cast<std::ptrdiff_t>(shown.size()), printed.end());
    // The shown lines carry no label while the printed ones do, so the label is put in front
    // before comparing.
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), first,
                           [&](auto& a, auto& b) { return label + a == b; }));
    // There is a line here to look at even after the last kind, because the summary and the totals
    // are printed after the problems.
    const auto after = first + static_cast<std::ptrdiff_t>(shown.size());
    if (e.count > static_cast<std::int64_t>(kShownPerKind)) {
      // With 30 found the line says 10 more, with 25 it says 5.
      EXPECT_EQ(*after, label + "... and " + std::to_string(e.count - 20) + " more");
    } else {
      EXPECT_EQ(after->find("... and "), std::string::npos);
    }
  }
  // Entries in order: the 20 shown of a kind are its first 20.
  const ProblemLines& outside = report[CheckProblem::kMapRecordOutside];
  const std::vector<std::string> outsideLines = outside.shownLines();
  // Expects entries 70 to 89; a report that kept the last 20, or any 20, would fail here.
  for (std::size_t i = 0; i < outsideLines.size(); ++i) {
    EXPECT_NE(outsideLines[i].find("': entry " + std::to_string(70 + i) + " (block"),
              std::string::npos);
  }
  const ProblemLines& overlapping = report[CheckProblem::kOverlappingData];
  const std::vector<std::string> overlappingLines = overlapping.shownLines();
  EXPECT_EQ(overlapping.count, 30);
  ASSERT_EQ(overlappingLines.size(), kShownPerKind);
  // Entries 41, 43 and so on to 79, the first 20 of the 30 planted. Overlaps are found by position
  // in the data file, so showing them in entry order is a rule of its own.
  for (std::size_t i = 0; i < kShownPerKind; ++i) {
    EXPECT_NE(overlappingLines[i].find("': entry " + std::to_string(41 + 2 * i) + " (block"),
              std::string::npos)
        << overlappingLines[i];
  }
  EXPECT_EQ(report.summary.sharingEntries, 2);
  EXPECT_EQ(report.errors(), 55);
  // 25 blocks outside the map, 2 lists with trailing bytes and 30 overlaps. The totals count every
  // problem found, not just those shown.
  EXPECT_EQ(report.warnings(), 25 + 2 + 30);
  EXPECT_EQ(printed.back(), "55 errors, 57 warnings");
  EXPECT_EQ(std::count_if(printed.begin(), printed.end(), isProblemLine),
            4 * 20 + 2 + 4);  // four kinds of 20 and a rest each, two trailing-byte lines
}

// Data of the very same bytes are shared, which is no fault, and counted; data that share only
// some bytes are a warning, one line for each entry whose data overlap data that start earlier
// in the file (or at the same byte and end earlier), naming such an entry.
TEST(Check, SharedDataAreCountedAndPartialOverlapsWarnedOncePerPair) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int32_t, std::int32_t>> records;   // position, length
    std::vector<std::pair<std::int64_t, std::int64_t>> overlaps;  // entry, the entry it names
    // Entries with exactly the position and length of an earlier one: three on the same bytes give
    // 2.
    std::int64_t sharing;
    // Bytes of the data file that no record points at.
    std::int64_t uncovered;
    std::size_t dataSize = 8;
  };
  // In "one start, a shorter length between" the bytes 0 to 3 overlap the shorter 0 to 1, so entry
  // 0 is warned of and names entry 1, while entry 2 has the bytes of entry 0 and just counts as
  // sharing. In "two inside one" entry 2 overlaps both others but gets one line, naming entry 0.
  // In "a chain" entry 3 starts at byte 7, where entry 2 ends, and touching is no overlap.
  const std::vector<Case> cases = {
      {"one byte back, touching neither", {{0, 2}, {3, 2}, {2, 1}}, {}, 0, 3},
      {"touching ends", {{0, 2}, {2, 2}}, {}, 0, 4},
      {"the same bytes", {{2, 2}, {2, 2}}, {}, 1, 6},
      {"three entries on the same bytes", {{2, 2}, {2, 2}, {2, 2}}, {}, 2, 6},
      {"the same bytes with other data between", {{4, 2}, {0, 1}, {4, 2}}, {}, 1, 5},
      {"one start, a shorter length between", {{0, 4}, {0, 2}, {0, 4}}, {{0, 1}}, 1, 4},
      {"shared data that overlap another's", {{0, 4}, {2, 4}, {2, 4}}, {{1, 0}}, 1, 2},
      {"one inside another stored after it", {{4, 1}, {0, 8}}, {{0, 1}}, 0, 0},
      {"empty inside another", {{0, 4}, {2, 0}}, {}, 0, 4},
      {"a chain", {{0, 3}, {2, 3}, {4, 3}, {7, 1}}, {{1, 0}, {2, 1}}, 0, 0},
      {"two inside one", {{0, 8}, {3, 2}, {4, 1}}, {{1, 0}, {2, 0}}, 0, 0},
      {"far back over a gap", {{6, 2}, {0, 1}, {3, 2}, {1, 3}}, {{2, 3}}, 0, 1},
      {"the same bytes out of order, after one that covers them",
       {{5, 3}, {5, 3}, {5, 3}, {0, 6}},
       {{0, 3}},
       2,
       0},
      // With batches of one or two, the first 4 KiB are swept before the second, and the
      // second's two spans one at a time.
      {"stored before the first 4 KiB, starting where they end",
       {{4096, 10}, {0, 10}, {100, 10}},
       {},
       0,
       8192 - 30,
       8192},
      {"the same bytes in a later 4 KiB, overlapping data from the first",
       {{4100, 2}, {4090, 20}, {4100, 2}},
       {{0, 1}},
       1,
       8192 - 20,
       8192},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PatchFileBytes files;
    for (const auto& [position, length] : c.records) {
      // All entries sit on block 1, which is why the expected lines below say "(block 1)" on both
      // sides.
      files.staList += le32(1);
      files.staIndex += staRecord(position, length, 0);
    }
    // Every byte is the same on purpose: sharing goes by position and length, not by content, so
    // "touching ends" still has to count none.
    files.staData = std::string(c.dataSize, 'd');
    writeSet(dir.path(), "0", files);
    std::vector<std::string> expected;
    for (const auto& [entry, other] : c.overlaps) {
      const auto [position, length] = c.records[static_cast<std::size_t>(entry)];
      const auto [otherPosition, otherLength] = c.records[static_cast<std::size_t>(other)];
      expected.push_back("'" + name(dir, "/stadifi") + "': entry " + std::to_string(entry) +
                         " (block 1): data at byte " + std::to_string(position) + " (" +
                         counted(length, "byte") + ") overlap those of entry " +
                         std::to_string(other) + " (block 1) at byte " +
                         std::to_string(otherPosition) + " (" + counted(otherLength, "byte") + ")");
    }
    // The batch size may change how the work is cut up but no result: counts, lines and the entry
    // each line names have to be the same for all three sizes.
    for (const std::size_t batch : {std::size_t{1}, std::size_t{2}, kCheckSortBatch}) {
      const std::string label = std::string(c.name) + ", batch " + std::to_string(batch);
      const CheckReport report = check(dir, 0, CheckOptions{batch});
      const ProblemLines& lines = report[CheckProblem::kOverlappingData];
      EXPECT_EQ(lines.count, static_cast<std::int64_t>(expected.size())) << label;
      EXPECT_EQ(lines.shownLines(), expected) << label;
      // Equal to the overlaps alone, so a case that raised a warning of another kind would fail.
      EXPECT_EQ(report.warnings(), static_cast<std::int64_t>(expected.size())) << label;
      EXPECT_EQ(report.summary.sharingEntries, c.sharing) << label;
      EXPECT_EQ(report.summary.unreferencedStaDataBytes, c.uncovered) << label;
      const std::vector<std::string> printed = linesOf(formatCheckReport(report));
      // Needed before reading the last line but one, which holds the summary of the sta data; the
      // totals come after it.
      ASSERT_GE(printed.size(), 2u) << label;
      // One entry "shares its" data, while zero or several "share their" data, so the verb changes
      // with the count as well as the noun.
      const std::string sharingWords =
          c.sharing == 1 ? " entry shares its" : " entries share their";
      EXPECT_NE(printed[printed.size() - 2].find("; " + std::to_string(c.sharing) + sharingWords +
                                                 " data with an earlier entry, " +
                                                 counted(lines.count, "partial overlap") +
                                                 " of data between entries"),
                std::string::npos)
          << label << ": " << printed[printed.size() - 2];
    }
  }
}

// A sta index made at random, with the entries whose data a run accepts; for sweeping tests.
struct RandomIndex {
  PatchFileBytes files;
  // Entry number, then first byte and end of its data, the end not included. Kept in rising entry
  // order, which the test relies on to find the first entry of each span.
  std::vector<std::pair<std::int64_t, std::pair<std::int64_t, std::int64_t>>> accepted;
};

// How the data of the entries are ordered in the sta data file.
enum class DataOrder {
  kAny,
  kRising,
  kRisingThenBack,     // rising, then one entry back at the start of the file
  kNeighboursSwapped,  // rising, with a few pairs of neighbours swapped
};

// Odd seeds make a few KiB of data, crowded; even ones some hundred KiB, with data that cross
// 4 KiB boundaries.
RandomIndex randomIndex(std::uint64_t seed, DataOrder order) {
  gen::Random random(seed);
  RandomIndex made;
  // Lengths of up to 9000 bytes let the data of one entry reach over more than one 4 KiB boundary,
  // while 40 bytes in a file of at most 3000 make many spans meet.
  const bool small = seed % 2 == 1;
  const std::int64_t dataSize = random.between(1, small ? 3000 : 300000);
  const std::int64_t entries = random.between(0, small ? 400 : 3000);
  const std::int64_t longest = small ? 40 : 9000;
  std::vector<StaIndexRecord> records;
  for (std::int64_t i = 0; i < entries; ++i) {
    // The ranges go a little past what is valid: -3 and -2 are bad positions, -1 means no data,
    // and dataSize is one past the last byte. Lengths may be negative, zero or too long for the
    // place.
    StaIndexRecord r{static_cast<std::int32_t>(random.between(-3, dataSize)),
                     static_cast<std::int32_t>(random.between(-2, longest)), 0};
    if (random.chance(0.1)) r.lookup = kNoData;
    // Gives entries that share their data, which random positions alone would seldom do in the
    // large files.
    if (!records.empty() && random.chance(0.1)) r = records.back();  // the same data again
    records.push_back(r);
  }
  if (order != DataOrder::kAny) {
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.lookup < b.lookup; });
  }
  // The position falls back to 0 after all the others, so a check that counted on rising order up
  // to the last entry would go wrong at that very entry.
  if (order == DataOrder::kRisingThenBack && !records.empty()) records.push_back({0, 5, 0});
  if (order == DataOrder::kNeighboursSwapped) {
    // Swaps in a single pass, so a record that is swapped at several steps in a row moves on by
    // more than one place.
    for (std::size_t i = 1; i < records.size(); ++i) {
      if (random.chance(0.05)) std::swap(records[i - 1], records[i]);
    }
  }
  // At times the list is up to five entries shorter than the index. The records past its end
  // belong to no entry and must count neither as covering bytes nor as sharing. With few or no
  // records this can fall below zero, which means no entries.
  const std::int64_t listed =
      static_cast<std::int64_t>(records.size()) - (random.chance(0.3) ? random.between(0, 5) : 0);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(records.size()); ++i) {
    const StaIndexRecord& r = records[static_cast<std::size_t>(i)];
    made.files.staIndex += staRecord(r.lookup, r.length, r.extra);
    // The rule the check is measured against: the record is listed, has a real position and at
    // least one byte, and ends within the file. Records that fail it may be errors, but they must
    // not affect sharing, overlaps or uncovered bytes.
    if (i < listed && r.lookup >= 0 && r.length > 0 && r.lookup + r.length <= dataSize) {
      made.accepted.push_back({i, {r.lookup, r.lookup + r.length}});
    }
  }
  for (std::int64_t i = 0; i < std::max<std::int64_t>(listed, 0); ++i) {
    // Entry i lies on block i % 1000, so entry 1234 is on block 234; the test works out the block
    // in an expected line the same way.
    made.files.staList += le32(static_cast<std::int32_t>(i % 1000));
  }
  made.files.staData = std::string(static_cast<std::size_t>(dataSize), 'd');
  return made;
}

TEST(Check, SharingOverlapsAndUncoveredBytesAreExactInAnyOrderAndBatch) {
  using Span = std::pair<std::int64_t, std::int64_t>;  // first byte, end
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    for (const DataOrder order : {DataOrder::kAny, DataOrder::kRising, DataOrder::kRisingThenBack,
                                  DataOrder::kNeighboursSwapped}) {
      const RandomIndex made = randomIndex(seed, order);
      TempDir dir;
      writeSet(dir.path(), "0", made.files);

      // Brute force. The first entry of each span stands for it; the others share it.
      std::vector<int> cover(made.files.staData.size(), 0);
      std::map<Span, std::int64_t> firstOf;
      for (const auto& [entry, span] : made.accepted) {
        for (auto at = span.first; at < span.second; ++at) ++cover[static_cast<std::size_t>(at)];
        // emplace keeps what is already there, and the entries come in rising order, so each span
        // keeps its lowest entry.
        firstOf.emplace(span, entry);
      }
      // Accepted entries less distinct spans: five entries on three spans leave 2 that share.
      const auto sharing = static_cast<std::int64_t>(made.accepted.size() - firstOf.size());
      // A span that shares bytes with another that starts before it, or at the same byte and
      // ends before it, is warned of, once.
      std::map<std::int64_t, Span> warned;  // by entry
      for (const auto& [span, entry] : firstOf) {
        for (const auto& [other, otherEntry] : firstOf) {
          // Spans compare by first byte, then by end, and the map is sorted that way, so from the
          // first one not below this span none can be.
          if (!(other < span)) break;
          // The other span starts no later than this one, so they share a byte exactly when it
          // ends after this one starts: 0 to 4 and 2 to 6 do, 0 to 2 and 2 to 4 do not, ends not
          // included.
          if (other.second > span.first) {
            warned.emplace(entry, span);
            break;
          }
        }
      }
      const auto uncovered = std::count(cover.begin(), cover.end(), 0);

      // Batches smaller than a slot's spans, and batches of several slots.
      const std::vector<std::size_t> batches =
          seed % 2 == 1 ? std::vector<std::size_t>{1, 2, 7, 64, kCheckSortBatch}
                        : std::vector<std::size_t>{50, 500, kCheckSortBatch};
      for (const std::size_t batch : batches) {
        const std::string label = "seed " + std::to_string(seed) + " order " +
                                  std::to_string(static_cast<int>(order)) + " batch " +
                                  std::to_string(batch);
        const CheckReport report = check(dir, 0, CheckOptions{batch});
        EXPECT_EQ(report.summary.unreferencedStaDataBytes, uncovered) << label;
        EXPECT_EQ(report.summary.sharingEntries, sharing) << label;
        const ProblemLines& lines = report[CheckProblem::kOverlappingData];
        const std::vector<std::string> shown = lines.shownLines();
        // Both sizes have to hold before the loop, which moves the iterator once for each shown
        // line and would otherwise run off the end of the map.
        ASSERT_EQ(lines.count, static_cast<std::int64_t>(warned.size())) << label;
        ASSERT_EQ(shown.size(), std::min(warned.size(), kShownPerKind)) << label;
        std::set<std::pair<std::int64_t, std::int64_t>> pairs;
        auto next = warned.begin();
        for (std::size_t i = 0; i < shown.size(); ++i, ++next) {
          // The other entry named is the check's choice among those that overlap.
          const std::string partnerMark = " overlap those of entry ";
          const std::size_t at = shown[i].find(partnerMark);
          ASSERT_NE(at, std::string::npos) << shown[i];
          const auto& [entry, mine] = *next;
          // stoll stops at the first character that is no digit, here the space before "(block".
          const std::int64_t other = std::stoll(shown[i].substr(at + partnerMark.size()));
          auto spanOf = [&](std::int64_t e) {
            return std::find_if(made.accepted.begin(), made.accepted.end(),
                                [&](const auto& a) { return a.first == e; });
          };
          // The result is dereferenced next, so an entry that was not accepted must stop the test
          // here.
          ASSERT_NE(spanOf(other), made.accepted.end()) << label << ": " << shown[i];
          const Span theirs = spanOf(other)->second;
          // When several entries share the overlapped data, the line has to name the first of
          // them, the one that stands for the span.
          EXPECT_EQ(firstOf.at(theirs), other) << label << ": names an entry that shares";
          EXPECT_TRUE(theirs < mine) << label << ": " << shown[i];
          // The smaller entry goes first in the stored pair, so the same two entries named the
          // other way round are caught as well.
          EXPECT_TRUE(pairs.insert({std::min(entry, other), std::max(entry, other)}).second)
              << label << ": a pair named twice";
          auto bytes = [](std::int64_t n) {
            return std::to_string(n) + (n == 1 ? " byte" : " bytes");
          };
          // The line is built anew from the brute-force spans. Just the number of the other entry
          // is taken from the report, and that was tested above.
          EXPECT_EQ(shown[i],
                    "'" + name(dir, "/stadifi") + "': entry " + std::to_string(entry) + " (block " +
                        std::to_string(entry % 1000) + "): data at byte " +
                        std::to_string(mine.first) + " (" + bytes(mine.second - mine.first) +
                        ") overlap those of entry " + std::to_string(other) + " (block " +
                        std::to_string(other % 1000) + ") at byte " + std::to_string(theirs.first) +
                        " (" + bytes(theirs.second - theirs.first) + ")")
              << label;
          EXPECT_TRUE(mine.first < theirs.second && theirs.first < mine.second) << label;
        }
      }
    }
  }
}

// A generated set on map 2 (entry i on block i, rows 0 to 59 of column 0) with faults planted
// by kind, so that one kind does not hide another from every run: a run stops at its first.
struct PlantedSet {
  PatchFileBytes files;
  std::vector<std::int32_t> faultyRows;  // rows whose removal lets a run reach further
};

PlantedSet plantedSet(std::uint64_t seed) {
  constexpr std::int32_t kEntries = 60;
  gen::GeneratorOptions o;
  o.mapId = 2;
  o.mapEntries = o.staEntries = kEntries;
  o.duplicateBlockShare = 0.1;
  o.sharedDataShare = 0.1;
  o.shuffleData = seed % 2 == 0;
  // Zero, one or two bytes, too few to make another 4-byte entry, so the set still has 60 entries.
  o.trailingBytes = static_cast<int>(seed % 3);
  o.seed = seed;
  PlantedSet planted{gen::encode(gen::generatePatchSet(o)), {}};
  PatchFileBytes& files = planted.files;
  gen::Random random(seed * 7919);
  auto someEntry = [&] { return static_cast<std::int32_t>(random.between(0, kEntries - 1)); };
  // Zero to two rounds, each changing one entry of each list. Map 2 has 288 x 200 blocks, numbered
  // 0 to 57599, so 57600 is the first past its end. An entry with such a block is removed by no
  // rectangle, and a run keeps it.
  for (std::int64_t n = random.between(0, 2); n > 0; --n) {  // warnings only
    files.mapList.replace(static_cast<std::size_t>(someEntry()) * 4, 4, le32(-9));
    files.staList.replace(static_cast<std::size_t>(someEntry()) * 4, 4, le32(57600));
  }
  auto plantStaFaults = [&](std::int64_t count) {
    // Position and length of three errors: a position below -1, a negative length, and data past
    // the end. The last adds up to 2147484000, more than 32 bits hold, so a sum made in that width
    // would wrap and might miss it.
    const std::int32_t faults[3][2] = {{-2, 4}, {0, -7}, {2147483000, 1000}};
    for (; count > 0; --count) {
      const std::int32_t entry = someEntry();
      const auto* fault = faults[random.between(0, 2)];
      files.staIndex.replace(static_cast<std::size_t>(entry) * 12, 8,
                             le32(fault[0]) + le32(fault[1]));
      // An entry drawn twice is listed twice, which just repeats a region later on.
      planted.faultyRows.push_back(entry);
    }
  };
  // The remainder picks one family of errors, so a quarter of any run of seeds stays without
  // planted errors: 4, 8 and 12 among those used below.
  switch (seed % 4) {
    case 0:
      break;
    case 1: {
      const std::int32_t cut = static_cast<std::int32_t>(random.between(1, 3));
      // Leaves 5 bytes of the first record that is cut. With cut = 2, 60 records of 196 bytes
      // shrink from 11760 to 11373, so entries 58 and 59 have no whole record.
      files.mapData.resize(files.mapData.size() - static_cast<std::size_t>(cut) * 196 + 5);
      for (std::int32_t entry = kEntries - cut; entry < kEntries; ++entry) {
        planted.faultyRows.push_back(entry);
      }
      break;
    }
    case 2:
      plantStaFaults(random.between(1, 4));
      break;
    case 3:
      // 60 records of 12 bytes make 720; 13 fewer leave 707, which is 58 whole records and 11
      // bytes. Both of the last two entries fail, one with part of a record and one with none.
      files.staIndex.resize(files.staIndex.size() - 13);
      planted.faultyRows.push_back(kEntries - 2);
      planted.faultyRows.push_back(kEntries - 1);
      plantStaFaults(random.between(1, 2));
      break;
  }
  return planted;
}

TEST(Check, AgreesWithRealRunsOverRectangles) {
  int healthy = 0, faulty = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    TempDir dir;
    const PlantedSet planted = plantedSet(seed);
    writeSet(dir.path(), "2", planted.files);
    const CheckReport report = check(dir, 2);
    std::set<std::string> errorLines, warningLines;
    for (std::size_t kind = 0; kind < kCheckProblemKinds; ++kind) {
      const ProblemLines& lines = report.problems[kind];
      // Every problem has to be among the shown lines, or a run could print a right message that
      // the sets below do not hold.
      ASSERT_LE(lines.count, static_cast<std::int64_t>(kShownPerKind)) << "seed " << seed;
      auto& into = isError(static_cast<CheckProblem>(kind)) ? errorLines : warningLines;
      const std::vector<std::string> shown = lines.shownLines();
      into.insert(shown.begin(), shown.end());
    }
    (report.errors() == 0 ? healthy : faulty)++;

    // Keep all; remove all rows with entries; each faulty row, and it with the rows after it;
    // random runs of rows.
    std::vector<std::array<std::int32_t, 4>> regions = {{2303, 1599, 2303, 1599},
                                                        {0, 0, 7, 59 * 8}};
    for (const std::int32_t row : planted.faultyRows) {
      // A map block is 8 cells on a side, so the cells 0 to 7 across and from row * 8 down pick
      // out the one block numbered row in column 0. It is removed alone, then together with all
      // after it, to let the run get past this fault to a later one.
      regions.push_back({0, row * 8, 7, row * 8});
      regions.push_back({0, row * 8, 7, 59 * 8});
    }
    gen::Random random(seed);
    for (int n = 0; n < 3; ++n) {
      const auto row = static_cast<std::int32_t>(random.between(0, 59));
      const auto rows = static_cast<std::int32_t>(random.between(1, 20));
      // The rectangle ends in block row + rows, itself included: row 10 and rows 3 remove the
      // blocks 10 to 13.
      regions.push_back({0, row * 8, 7, std::min(row + rows, 199) * 8});
    }
    for (const auto& region : regions) {
      std::vector<std::string> arguments = {dir.str(), "2"};
      for (const std::int32_t n : region) arguments.push_back(std::to_string(n));
      // All regions run on the same folder, with the report made once before them, so the
      // comparison needs runs to leave their input files as they were.
      const ProcessResult run = runTazmel(arguments);
      const std::string label = "seed " + std::to_string(seed) + " region " + arguments[2] + " " +
                                arguments[3] + " " + arguments[4] + " " + arguments[5];
      for (const std::string& line : linesOf(run.err)) {
        ASSERT_EQ(line.rfind("tazmel: ", 0), 0u) << label;
        const std::string message = line.substr(std::string("tazmel: ").size());
        if (message.rfind("warning: ", 0) == 0) {
          // The check judges the set without knowing the rectangle, so each message a run prints
          // has to be one the check gave already, word for word and under the same label.
          EXPECT_EQ(warningLines.count(message.substr(std::string("warning: ").size())), 1u)
              << label << ": " << line;
        } else {
          EXPECT_EQ(run.exitStatus, 1) << label;
          EXPECT_EQ(errorLines.count(message), 1u) << label << ": " << line;
        }
      }
      // This holds one way only: a set with errors may still run well when the rectangle removes
      // the faulty entries.
      if (report.errors() == 0) {
        EXPECT_EQ(run.exitStatus, 0) << label << ": " << run.err;
      }
      // Keeping every entry, a run meets every entry the check judged.
      if (region == regions.front()) {
        EXPECT_EQ(run.exitStatus, report.errors() == 0 ? 0 : 1) << label << ": " << run.err;
      }
    }
  }
  // Both directions were exercised.
  EXPECT_GT(healthy, 0);
  EXPECT_GT(faulty, 0);
}

TEST(Check, OpensTheFolderAndTheFilesNamedByTheMapIdText) {
  TempDir dir;
  PatchFileBytes files = healthyBase();
  // This is block 393215, the last one of map 1. Map 2 has far fewer blocks, so the same files
  // give one warning when they are checked as map 2.
  files.mapList.replace(0, 4, le32(768 * 512 - 1));  // on map 1, not on map 2
  writeSet(dir.path(), "01", files);

  // The text "01" picks the files and the number 1 the size of the map; the two are passed
  // separately, so the leading zero is kept.
  const Result<CheckReport> report = checkPatches(dir.str(), "01", 1);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report.value().summary.mapList, fileName(dir.str(), "/mapdifl", "01"));
  EXPECT_EQ(report.value().errors() + report.value().warnings(), 0);

  const Result<CheckReport> smallerMap = checkPatches(dir.str(), "01", 2);
  ASSERT_TRUE(smallerMap.ok());
  EXPECT_EQ(smallerMap.value()[CheckProblem::kMapBlockOutsideMap].count, 1);

  // "1" and "01" are the same number but different file names, so files stored under "01" must not
  // be found for "1".
  const Result<CheckReport> missing = checkPatches(dir.str(), "1", 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().status, ExitStatus::kFileFailure);
  EXPECT_EQ(missing.error().message, "no patch files of map '1' in '" + dir.str() + "'");
  // The map id as typed, where a stray space shows.
  const Result<CheckReport> spaced = checkPatches(dir.str(), " 01", 1);
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().message, "no patch files of map ' 01' in '" + dir.str() + "'");
  const Result<CheckReport> noFolder = checkPatches(dir.str() + "/none", "01", 1);
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error().message,
            "cannot open folder '" + dir.str() + "/none': No such file or directory");
}

// A check reads a whole set or none: it waits while a run holds the folder to switch names, but
// not for other checks, and it reports, without mending, what an interrupted run left.
TEST(Check, WaitsForARunButNotForAnotherCheck) {
  TempDir dir;
  writeSet(dir.path(), "0", healthyBase());
  const std::vector<std::string> arguments = {"--check", dir.str(), "0"};
  const std::string waitLine = "tazmel: waiting for another run in '" + dir.str() + "' to finish\n";
  // The lock is taken on the folder itself. O_CLOEXEC keeps the started programs from holding a
  // copy of this descriptor, which would keep the lock alive after the close below.
  const int held = open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  ASSERT_EQ(flock(held, LOCK_SH), 0);  // as another check holds it
  constexpr int kLongEnoughSeconds = 20;
  RunningTazmel besideRun(arguments, {});
  // The time limit makes a check that wrongly waits for the shared lock fail the test instead of
  // hanging it.
  const std::optional<ProcessResult> besideResult = besideRun.waitAtMost(kLongEnoughSeconds);
  ASSERT_TRUE(besideResult.has_value()) << "a check waits for another check";
  const ProcessResult& beside = *besideResult;
  EXPECT_EQ(beside.exitStatus, 0) << beside.err;
  EXPECT_EQ(beside.err, "");

  // flock on the same descriptor turns the shared lock into an exclusive one. The first check has
  // ended by now, so none of its locks is in the way.
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // as a run holds it
  RunningTazmel waiting(arguments, {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls until the line has come, as that is the sign that the check has reached the lock.
  // Letting go sooner could let it pass without waiting at all.
  while (waiting.errSoFar() != waitLine && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(waiting.errSoFar(), waitLine);
  // Closing the one descriptor drops the lock, and the waiting check can go on.
  close(held);
  const ProcessResult result = waiting.finish();
  EXPECT_EQ(result.exitStatus, 0);
  // A check that had to wait reports the same as one that did not.
  EXPECT_EQ(result.out, beside.out);
}

TEST(Check, AnUnfinishedReplacementIsAnErrorThatTheCheckLeavesAlone) {
  TempDir dir;
  writeSet(dir.path(), "0", healthyBase());
  const fs::path journal = dir.path() / std::string(kJournalName);
  struct Case {
    const char* name;
    std::string journalBytes;
    std::string line;
  };
  // A journal in the form that tazmel itself writes, with one replacement still open, as if a run
  // had been killed halfway.
  Journal interrupted;
  interrupted.token = "killed00";
  interrupted.entries.push_back(plantedEntry("mapdif0.dif.wfg", ".tazmel-killed00.0"));
  const std::vector<Case> cases = {
      {"a journal", encodeJournal(interrupted),
       "error: an interrupted run left an unfinished replacement in '" + dir.str() +
           "'; run tazmel on the folder to finish or undo it"},
      {"no journal of ours", "notes",
       "error: '" + journal.string() +
           "' is not a journal that tazmel wrote; remove it if no run of tazmel left it"},
  };
  for (const Case& c : cases) {
    writeFile(journal, c.journalBytes);
    // Replaces the mode outright, so the journal is for its owner alone whatever the umask of the
    // test run.
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    // Taken after the journal and its mode are set, so that any difference later on comes from the
    // check.
    const auto before = snapshot(dir.path());
    const ProcessResult result = runTazmel({"--check", dir.str(), "0"});
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_FALSE(lines.empty()) << c.name;
    // The journal's problem comes before anything about the patch files.
    EXPECT_EQ(lines.front(), c.line) << c.name;
    // The set is healthy, so the one error is the journal's, and the totals show that the check
    // still went through to its end.
    EXPECT_EQ(lines.back(), "1 error, 0 warnings") << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
  }
}

}  // namespace
}  // namespace tazmel::testing
