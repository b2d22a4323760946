// The copies, byte for byte, for patch sets made by hand and by the generator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

using gen::PatchFileBytes;
using gen::PatchSet;

// The prefixes start with a slash, which the name has to lose to match a folder listing.
std::vector<std::string> inputNames(const std::string& mapid) {
  std::vector<std::string> names;
  for (const char* prefix : kPrefixes) names.push_back(fileName("", prefix, mapid).substr(1));
  return names;
}

void expectCopies(const TempDir& dir, const std::string& mapid, const PatchFileBytes& expected,
                  const std::string& label) {
  // The order has to be that of kPrefixes, since both are read with the same index below.
  const std::string* wanted[5] = {&expected.mapList, &expected.mapData, &expected.staList,
                                  &expected.staIndex, &expected.staData};
  for (int i = 0; i < 5; ++i) {
    const std::string copy = fileName(dir.str(), kPrefixes[i], mapid) + ".wfg";
    EXPECT_EQ(readFile(copy), *wanted[i]) << label << ": " << copy;
  }
}

// The folder holds the five inputs, unchanged, and their five copies, nothing else.
void expectOnlyInputsAndCopies(const TempDir& dir, const std::string& mapid,
                               const PatchFileBytes& inputs, const std::string& label) {
  std::vector<std::string> expected;
  for (const std::string& name : inputNames(mapid)) {
    expected.push_back(name);
    expected.push_back(name + ".wfg");
  }
  std::sort(expected.begin(), expected.end());
  // The whole listing is compared, so a stray temporary file fails the test just as a missing copy
  // does.
  EXPECT_EQ(listFolder(dir.path()), expected) << label;
  const std::string* original[5] = {&inputs.mapList, &inputs.mapData, &inputs.staList,
                                    &inputs.staIndex, &inputs.staData};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(readFile(fileName(dir.str(), kPrefixes[i], mapid)), *original[i]) << label;
  }
}

// Map 2 has 200 blocks to a column, so region 0-15 by 0-15 covers blocks 0, 1, 200 and 201. Only
// block 200 of the lists is among them; block 5 lies in column 0 but further along.
TEST(Copies, SmallSetGivesTheseExactBytes) {
  TempDir dir;
  // Carriage return, line feed and 0x1A are the bytes that a file opened in text mode may change
  // or take for the end, so they show whether the copy is truly binary.
  const std::string r0 = mapRecord('\x0d'), r1 = mapRecord('\x0a'), r2 = mapRecord('\x1a');
  PatchFileBytes in;
  in.mapList = le32(5) + le32(200) + le32(7);
  // Bytes after the last listed record belong to no entry and must not reach the copy.
  in.mapData = r0 + r1 + r2 + "tail bytes are never copied";
  // The entry -1 is no block of the region and has to be kept like the others.
  in.staList = le32(5) + le32(200) + le32(7) + le32(-1);
  in.staIndex =
      staRecord(4, 3, 11) + staRecord(0, 2, 22) + staRecord(-1, -99, 33) + staRecord(0, 4, 44);
  in.staData =
      "\r\n\x1a"
      "abcdefg";
  writeSet(dir.path(), "2", in);

  const ProcessResult result = runTazmel({dir.str(), "2", "0", "0", "15", "15"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  PatchFileBytes expected;
  expected.mapList = le32(5) + le32(7);
  expected.mapData = r0 + r2;
  expected.staList = le32(5) + le32(7) + le32(-1);
  // Positions are counted anew along the copy: the first entry takes bytes 0 to 2, so the last one
  // starts at 3. The entry at -1 has no data and keeps even its odd length of -99.
  expected.staIndex = staRecord(0, 3, 11) + staRecord(-1, -99, 33) + staRecord(3, 4, 44);
  // The data follow the order of the entries, not of the source: three bytes from position 4, then
  // four from position 0.
  expected.staData =
      "bcd\r\n\x1a"
      "a";
  expectCopies(dir, "2", expected, "small set");
  expectOnlyInputsAndCopies(dir, "2", in, "small set");
}

struct GeneratedCase {
  const char* name;
  gen::GeneratorOptions options;
  std::vector<std::string> region;  // startx starty endx endy
  // Says which blocks should go in plain arithmetic on the block number, apart from how the
  // program works out the region.
  std::function<bool(std::int32_t)> removed;
};

// Starts from the generator's defaults and lets a case change the rest. An empty adjust is tested
// first, because calling an empty std::function throws.
gen::GeneratorOptions options(std::int32_t mapId, std::int64_t entries,
                              const std::function<void(gen::GeneratorOptions&)>& adjust = {}) {
  gen::GeneratorOptions o;
  o.mapId = mapId;
  o.mapEntries = o.staEntries = entries;
  if (adjust) adjust(o);
  return o;
}

TEST(Copies, GeneratedSetsMatchTheirPatchesLessTheRemovedBlocks) {
  const std::vector<GeneratedCase> cases = {
      {"first entries removed, later ones interleaved",
       options(2, 300),
       {"0", "0", "15", "15"},
       [](std::int32_t b) { return b == 0 || b == 1 || b == 200 || b == 201; }},
      {"random blocks, shuffled and shared data, duplicates, 3 trailing bytes",
       options(3, 3000,
               [](auto& o) {
                 // The region of this case has its corners in reverse order. 1279 / 8 = 159 and
                 // 1023 / 8 = 127, so columns 0-159 and rows 0-127 go, at 256 blocks to a column
                 // on map 3.
                 o.randomBlocks = true;
                 o.shuffleData = true;
                 o.sharedDataShare = 0.2;
                 o.duplicateBlockShare = 0.2;
                 o.trailingBytes = 3;
                 o.seed = 7;
               }),
       {"1279", "1023", "0", "0"},
       [](std::int32_t b) { return b / 256 < 160 && b % 256 < 128; }},
      {"nothing in the region",
       options(0, 100),
       {"6000", "0", "6143", "4095"},
       [](std::int32_t) { return false; }},
      {"everything in the region",
       options(2, 100),
       {"0", "0", "7", "799"},
       [](std::int32_t b) { return b < 100; }},
      {"empty block lists",
       options(1, 0),
       {"0", "0", "6143", "4095"},
       [](std::int32_t) { return true; }},
      {"many entries without data, many of length 0",
       options(2, 500,
               [](auto& o) {
                 // Half the entries have no data, and a largest length of 2 makes empty pieces
                 // common. The region reaches column 1151 / 8 = 143 and row 799 / 8 = 99.
                 o.noDataShare = 0.5;
                 o.maxDataLength = 2;
                 o.randomBlocks = true;
                 o.trailingBytes = 1;
               }),
       {"0", "0", "1151", "799"},
       [](std::int32_t b) { return b / 200 <= 143 && b % 200 <= 99; }},
      {"last entry kept after a removed run",
       options(2, 203),
       {"0", "0", "7", "1599"},
       [](std::int32_t b) { return b < 200; }},
      {"shuffled data over more than one batch",
       options(0, 60000,
               [](auto& o) {
                 // With 60000 entries in scattered order the data cannot be gathered in one go, so
                 // positions have to carry on from one batch to the next.
                 o.shuffleData = true;
                 o.randomBlocks = true;
               }),
       {"100", "100", "3000", "3000"},
       [](std::int32_t b) {
         // A block goes as soon as the region touches it: 100 / 8 = 12, although block 12 starts
         // at 96, and 3000 / 8 = 375.
         return b / 512 >= 12 && b / 512 <= 375 && b % 512 >= 12 && b % 512 <= 375;
       }},
      {"many tiny shuffled pieces",
       options(0, 150000,
               [](auto& o) {
                 // Lengths of at most 3 give very many pieces for few bytes, which strains the
                 // count of pieces and not their size.
                 o.shuffleData = true;
                 o.maxDataLength = 3;
                 o.noDataShare = 0.01;
               }),
       {"0", "0", "0", "0"},
       [](std::int32_t b) { return b == 0; }},
      {"long entries, larger than the buffers",
       options(0, 40,
               [](auto& o) {
                 // Between 300000 and 3000000 bytes an entry, so that one piece alone can overfill
                 // a buffer.
                 o.minDataLength = 300000;
                 o.maxDataLength = 3000000;
                 o.shuffleData = true;
                 o.sharedDataShare = 0.3;
               }),
       {"0", "0", "7", "7"},
       [](std::int32_t b) { return b == 0; }},
  };
  for (const GeneratedCase& c : cases) {
    TempDir dir;
    const std::string mapid = std::to_string(c.options.mapId);
    // The patches are kept beside their encoded bytes. What is expected is made from the patches,
    // so it does not depend on reading the files back.
    const PatchSet set = gen::generatePatchSet(c.options);
    const PatchFileBytes in = gen::encode(set);
    writeSet(dir.path(), mapid, in);
    std::vector<std::string> arguments = {dir.str(), mapid};
    arguments.insert(arguments.end(), c.region.begin(), c.region.end());

    const ProcessResult result = runTazmel(arguments);
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    std::set<std::int32_t> removed;
    // The predicate covers any number, but only blocks that occur in the set are wanted. Both
    // lists are searched, as random blocks may appear in one and not in the other.
    for (const auto& patch : set.map) {
      if (c.removed(patch.block)) removed.insert(patch.block);
    }
    for (const auto& patch : set.sta) {
      if (c.removed(patch.block)) removed.insert(patch.block);
    }
    expectCopies(dir, mapid, expectedCopies(set, removed), c.name);
    expectOnlyInputsAndCopies(dir, mapid, in, c.name);

    std::string warnings;
    if (c.options.trailingBytes > 0) {
      const std::string n = std::to_string(c.options.trailingBytes);
      const std::string bytes = c.options.trailingBytes == 1 ? " trailing byte" : " trailing bytes";
      // Only the two block lists are checked for leftover bytes, and the map's list comes first.
      // The error output must match as a whole, so a case without trailing bytes must print
      // nothing.
      for (const char* prefix : {"/mapdifl", "/stadifl"}) {
        warnings += "tazmel: warning: '" + fileName(dir.str(), prefix, mapid) + "': ignored " + n +
                    bytes + " after the last whole 4-byte entry\n";
      }
    }
    EXPECT_EQ(result.err, warnings) << c.name;
  }
}

TEST(Copies, DataFarApartInASparseFileAreCopiedWithoutReadingTheSpanBetween) {
  // Sta entries whose data lie at the start of a sparse data file of some GiB, and one whose
  // data lie as far out as 32-bit positions reach: the batch that holds them is in scattered
  // order. Reading in the span between them would bring GiB into the run's resident set; their
  // own pages are a few KiB.
  constexpr std::int32_t kLargestPosition = 2147483647;
  constexpr std::int32_t kNearEntries = 2000;
  constexpr std::int32_t kNearLength = 3;  // a byte apart, so that no two pieces merge
  // Written as two literals because a hex escape takes in every hex digit that follows: the f and
  // a of "far" would become part of \x01.
  const std::string far =
      "\x01"
      "far\xff";
  struct Case {
    const char* name;
    std::int64_t fileSize;
    std::int32_t farLookup;
    std::int32_t farEntry;  // the others point at the start, in rising order
  };
  const std::vector<Case> cases = {
      {"the first entry at the last bytes of a 2 GiB file", kLargestPosition,
       kLargestPosition - static_cast<std::int32_t>(far.size()), 0},
      {"the first entry at the largest position, in a 3 GiB file", std::int64_t{3} << 30,
       kLargestPosition, 0},
      {"an entry in the middle at the last bytes", kLargestPosition,
       kLargestPosition - static_cast<std::int32_t>(far.size()), kNearEntries / 2},
  };
  // Far under the span, far over what a run needs, under the sanitizers too.
  constexpr long kMostResidentKiB = 256 * 1024;

  for (const Case& c : cases) {
    TempDir dir;
    PatchFileBytes in, expected;
    in.mapList = expected.mapList = le32(0);
    in.mapData = expected.mapData = mapRecord('m');
    for (std::int32_t i = 0; i < kNearEntries * (kNearLength + 1); ++i) {
      // Only the near pieces are held in memory, 2000 * 4 = 8000 bytes. The far end of the file is
      // written directly below.
      in.staData += static_cast<char>(i * 7 + 1);
    }
    std::int32_t copied = 0;
    // Goes up to and including kNearEntries: that many near entries and the far one among them.
    for (std::int32_t entry = 0; entry <= kNearEntries; ++entry) {
      in.staList += le32(entry);
      expected.staList += le32(entry);
      std::int32_t lookup = c.farLookup;
      std::int32_t length = static_cast<std::int32_t>(far.size());
      if (entry == c.farEntry) {
        expected.staData += far;
      } else {
        // Entries after the far one move back a place, so the near pieces follow each other
        // without a hole. With the far entry at 1000, entry 1001 takes slot 1000 and so position
        // 4000.
        lookup = (entry < c.farEntry ? entry : entry - 1) * (kNearLength + 1);
        length = kNearLength;
        expected.staData += in.staData.substr(static_cast<std::size_t>(lookup), kNearLength);
      }
      in.staIndex += staRecord(lookup, length, entry);
      // `copied` is the sum of the lengths so far, which is where the entry's data start in the
      // copy.
      expected.staIndex += staRecord(copied, length, entry);
      copied += length;
    }
    writeSet(dir.path(), "0", in);
    const std::string data = fileName(dir.str(), "/stadif", "0");
    // Opened without O_TRUNC, so the near data already written stay.
    const int fd = open(data.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << c.name;
    const bool written =
        ftruncate(fd, c.fileSize) == 0 &&
        pwrite(fd, far.data(), far.size(), c.farLookup) == static_cast<ssize_t>(far.size());
    close(fd);
    ASSERT_TRUE(written) << c.name;

    // The region is the last block of the map, far from the blocks 0 to 2000 in the lists, so
    // every entry is kept.
    const ProcessResult result = runTazmel({dir.str(), "0", "6143", "4095", "6143", "4095"});
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    expectCopies(dir, "0", expected, c.name);
    EXPECT_LT(result.peakResidentKiB, kMostResidentKiB) << c.name;
  }
}

// The pages of a mapping of `fileSize` bytes (the only one of that size) that a traced run asked
// the kernel to read in ahead of copying, from strace's lines of its mmap and madvise calls; a
// page asked for twice is there twice.
std::vector<std::int64_t> pagesReadInAhead(const std::filesystem::path& trace,
                                           std::int64_t fileSize, std::int64_t page) {
  // Goes through the trace in order, because the address returned by mmap is needed to turn those
  // of later madvise calls into positions in the file.
  std::ifstream lines(trace);
  const std::string mapping = "mmap(NULL, " + std::to_string(fileSize) + ", PROT_READ, MAP_SHARED";
  std::uint64_t base = 0;
  std::vector<std::int64_t> pages;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t result = line.rfind("= 0x");
    if (line.find(mapping) != std::string::npos && result != std::string::npos) {
      // Skips "= " and leaves the address with its 0x, which stoull accepts in base 16.
      base = std::stoull(line.substr(result + 2), nullptr, 16);
    }
    const std::size_t call = line.find("madvise(0x");
    // Calls made before the mapping was seen, and advice of other kinds, say nothing about reading
    // ahead.
    if (base == 0 || call == std::string::npos ||
        line.find("MADV_POPULATE_READ") == std::string::npos) {
      continue;
    }
    std::size_t used = 0;
    // Eight characters are the length of "madvise(". `used` then tells how many the address took,
    // and two more skip the comma and space before the length.
    const std::uint64_t address = std::stoull(line.substr(call + 8), &used, 16);
    const std::int64_t length = std::stoll(line.substr(call + 8 + used + 2));
    const auto from = static_cast<std::int64_t>(address - base);
    // Counts every page that the stretch touches, also in part. With pages of 4096 bytes, 8192
    // bytes from offset 8192 give pages 2 and 3.
    for (std::int64_t p = from / page; p * page < from + length; ++p) pages.push_back(p);
  }
  return pages;
}

TEST(Copies, PagesReadInAheadOfScatteredDataAreThoseOfKeptEntriesEachOnce) {
  // Two batches in scattered order, each piece on its own entry. The pages read in ahead are
  // those the pieces lie in, in stretches across 64 pages and past pages read before, and none
  // twice; a gap goes with them only where it is as short as a fault's read-around.
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  constexpr std::int64_t kShortGap = 64 * 1024;
  const std::int64_t page = sysconf(_SC_PAGESIZE);
  // Pages 0 to 449 are full and page 450 has 100 bytes, so the end of the last stretch does not
  // fall on a page border. The odd size also lets the mapping be recognised in the trace.
  const std::int64_t fileSize = 450 * page + 100;
  struct Piece {
    std::int64_t offset, length;
  };
  const std::vector<Piece> pieces = {
      // The first batch: across pages 63 and 64, the first page, pages 128 to 191, pages 200 to
      // 330 from their second byte to their last but one.
      {64 * page - 100, 200},
      {10, 5},
      {128 * page, 64 * page},
      {200 * page + 1, 131 * page - 2},
      // Too large for the first batch's 2 MiB: the second holds pages 0 to 383 again, the last
      // page, and pages 385 and 395, after gaps of 1 and 9 pages, 54 pages before the last.
      {0, 384 * page},
      {fileSize - 10, 10},
      {385 * page + 5, 10},
      {395 * page, 1},
  };
  // A set, so that a page shared by several pieces counts once; pages 0 to 383 cover most of the
  // first batch's again.
  std::set<std::int64_t> used;
  for (const Piece& piece : pieces) {
    for (std::int64_t p = piece.offset / page; p * page < piece.offset + piece.length; ++p) {
      used.insert(p);
    }
  }

  TempDir dir;
  PatchFileBytes in, expected;
  in.mapList = expected.mapList = le32(0);
  in.mapData = expected.mapData = mapRecord('m');
  // i * 7 alone repeats every 256 bytes and would make all pages alike. The second term shifts the
  // pattern, so data taken from a wrong page do not pass for the right ones.
  for (std::int64_t i = 0; i < fileSize; ++i) in.staData += static_cast<char>(i * 7 + i / 251);
  std::int32_t copied = 0;
  for (std::size_t entry = 0; entry < pieces.size(); ++entry) {
    const auto block = static_cast<std::int32_t>(entry);
    const auto length = static_cast<std::int32_t>(pieces[entry].length);
    in.staList += le32(block);
    expected.staList += le32(block);
    in.staIndex += staRecord(static_cast<std::int32_t>(pieces[entry].offset), length, block);
    expected.staIndex += staRecord(copied, length, block);
    expected.staData += in.staData.substr(static_cast<std::size_t>(pieces[entry].offset),
                                          static_cast<std::size_t>(length));
    copied += length;
  }
  writeSet(dir.path(), "0", in);

  // The trace goes to a folder of its own and does not mix with the set.
  TempDir traceDir;
  const std::filesystem::path trace = traceDir.path() / "trace";
  ProcessLimits traced;
  traced.wrapper = {strace, "-f", "-o", trace.string(), "-e", "trace=mmap,madvise"};
  const ProcessResult result = runTazmel({dir.str(), "0", "6143", "4095", "6143", "4095"}, traced);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectCopies(dir, "0", expected, "traced");

  std::map<std::int64_t, int> timesReadIn;
  for (const std::int64_t p : pagesReadInAhead(trace, fileSize, page)) ++timesReadIn[p];
  std::string farFromUse, twice, missed;
  for (const auto& [p, times] : timesReadIn) {
    // The first used page at or after p. For an unused p this page and the one before it are the
    // two ends of the gap.
    const auto after = used.lower_bound(p);
    // Pages 386 to 394 lie between 385 and 395: 9 pages of 4 KiB are 36 KiB and may be read in.
    // The 54 pages from 396 to 449 make 216 KiB and may not. A page before the first used one or
    // after the last lies in no gap.
    const bool inShortGap = after != used.begin() && after != used.end() &&
                            (*after - *std::prev(after) - 1) * page <= kShortGap;
    if (used.count(p) == 0 && !inShortGap) farFromUse += " " + std::to_string(p);
    if (times > 1) twice += " " + std::to_string(p);
  }
  for (const std::int64_t p : used) {
    if (timesReadIn.count(p) == 0) missed += " " + std::to_string(p);
  }
  // The three lists name the pages at fault, so a failure shows where the reading went wrong and
  // not only that it did.
  EXPECT_EQ(farFromUse, "") << "pages read in that no kept entry uses, nor lie close between two";
  EXPECT_EQ(twice, "") << "pages read in more than once";
  EXPECT_EQ(missed, "") << "pages of kept entries left to be read in on touch";
}

TEST(Copies, NamesAreMadeByPlainConcatenation) {
  // A folder text ending in a separator and a map id with a leading zero.
  TempDir dir;
  // The generator takes the map as the number 1, while the file names use the text "01". A program
  // that rebuilt the name from the number would look for other files.
  const PatchSet set = gen::generatePatchSet(options(1, 20));
  const PatchFileBytes in = gen::encode(set);
  writeSet(dir.path(), "01", in);
  // The added slash doubles the separator, which the system treats as one.
  const ProcessResult result = runTazmel({dir.str() + "/", "01", "0", "0", "7", "7"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectCopies(dir, "01", expectedCopies(set, {0}), "map id 01");
  expectOnlyInputsAndCopies(dir, "01", in, "map id 01");
}

TEST(Copies, ReplaceExistingCopiesAndSymbolicLinksWithoutWritingThroughThem) {
  TempDir dir;
  const PatchSet set = gen::generatePatchSet(options(0, 10));
  const PatchFileBytes in = gen::encode(set);
  writeSet(dir.path(), "0", in);
  // Much longer than any copy of a ten-entry set, whose map records take at most 1960 bytes.
  // Writing over such a file without shortening it would leave a tail of x.
  const std::string longer(100000, 'x');
  for (const char* prefix : {"/mapdifl", "/mapdif", "/stadifi", "/stadif"}) {
    writeFile(fileName(dir.str(), prefix, "0") + ".wfg", longer);
  }
  const std::filesystem::path target = dir.path() / "linked-target";
  writeFile(target, "must stay as it is");
  // The fifth copy's name is a link to a file that has nothing to do with the set.
  std::filesystem::create_symlink(target, fileName(dir.str(), "/stadifl", "0") + ".wfg");

  const ProcessResult result = runTazmel({dir.str(), "0", "0", "0", "0", "0"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectCopies(dir, "0", expectedCopies(set, {0}), "replaced copies");
  // The name now belongs to a plain file: the link itself was replaced and its target, checked
  // next, was not written to.
  EXPECT_FALSE(std::filesystem::is_symlink(fileName(dir.str(), "/stadifl", "0") + ".wfg"));
  EXPECT_EQ(readFile(target), "must stay as it is");
}

}  // namespace
}  // namespace tazmel::testing
