// The copies, byte for byte, for patch sets made by hand and by the generator.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

using gen::PatchFileBytes;
using gen::PatchSet;

std::vector<std::string> inputNames(const std::string& mapid) {
  std::vector<std::string> names;
  for (const char* prefix : kPrefixes) names.push_back(fileName("", prefix, mapid).substr(1));
  return names;
}

void expectCopies(const TempDir& dir, const std::string& mapid, const PatchFileBytes& expected,
                  const std::string& label) {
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
  EXPECT_EQ(listFolder(dir.path()), expected) << label;
  const std::string* original[5] = {&inputs.mapList, &inputs.mapData, &inputs.staList,
                                    &inputs.staIndex, &inputs.staData};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(readFile(fileName(dir.str(), kPrefixes[i], mapid)), *original[i]) << label;
  }
}

TEST(Copies, SmallSetGivesTheseExactBytes) {
  TempDir dir;
  const std::string r0 = mapRecord('\x0d'), r1 = mapRecord('\x0a'), r2 = mapRecord('\x1a');
  PatchFileBytes in;
  in.mapList = le32(5) + le32(200) + le32(7);
  in.mapData = r0 + r1 + r2 + "tail bytes are never copied";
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
  expected.staIndex = staRecord(0, 3, 11) + staRecord(-1, -99, 33) + staRecord(3, 4, 44);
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
  std::function<bool(std::int32_t)> removed;
};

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
                 o.shuffleData = true;
                 o.randomBlocks = true;
               }),
       {"100", "100", "3000", "3000"},
       [](std::int32_t b) {
         return b / 512 >= 12 && b / 512 <= 375 && b % 512 >= 12 && b % 512 <= 375;
       }},
      {"many tiny shuffled pieces",
       options(0, 150000,
               [](auto& o) {
                 o.shuffleData = true;
                 o.maxDataLength = 3;
                 o.noDataShare = 0.01;
               }),
       {"0", "0", "0", "0"},
       [](std::int32_t b) { return b == 0; }},
      {"long entries, larger than the buffers",
       options(0, 40,
               [](auto& o) {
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
    const PatchSet set = gen::generatePatchSet(c.options);
    const PatchFileBytes in = gen::encode(set);
    writeSet(dir.path(), mapid, in);
    std::vector<std::string> arguments = {dir.str(), mapid};
    arguments.insert(arguments.end(), c.region.begin(), c.region.end());

    const ProcessResult result = runTazmel(arguments);
    ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
    std::set<std::int32_t> removed;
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
      for (const char* prefix : {"/mapdifl", "/stadifl"}) {
        warnings += "tazmel: warning: '" + fileName(dir.str(), prefix, mapid) + "': ignored " + n +
                    bytes + " after the last whole 4-byte entry\n";
      }
    }
    EXPECT_EQ(result.err, warnings) << c.name;
  }
}

TEST(Copies, NamesAreMadeByPlainConcatenation) {
  // A folder text ending in a separator and a map id with a leading zero.
  TempDir dir;
  const PatchSet set = gen::generatePatchSet(options(1, 20));
  const PatchFileBytes in = gen::encode(set);
  writeSet(dir.path(), "01", in);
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
  const std::string longer(100000, 'x');
  for (const char* prefix : {"/mapdifl", "/mapdif", "/stadifi", "/stadif"}) {
    writeFile(fileName(dir.str(), prefix, "0") + ".wfg", longer);
  }
  const std::filesystem::path target = dir.path() / "linked-target";
  writeFile(target, "must stay as it is");
  std::filesystem::create_symlink(target, fileName(dir.str(), "/stadifl", "0") + ".wfg");

  const ProcessResult result = runTazmel({dir.str(), "0", "0", "0", "0", "0"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectCopies(dir, "0", expectedCopies(set, {0}), "replaced copies");
  EXPECT_FALSE(std::filesystem::is_symlink(fileName(dir.str(), "/stadifl", "0") + ".wfg"));
  EXPECT_EQ(readFile(target), "must stay as it is");
}

}  // namespace
}  // namespace tazmel::testing
