// Makes map patch files for tests, the demo and the benchmark: a model of the patches, and
// the five files' bytes encoded from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tazmel::gen {

inline constexpr std::size_t kMapRecordBytes = 196;

struct MapPatch {
  std::int32_t block;
  std::string record;  // kMapRecordBytes bytes
};

struct StaPatch {
  std::int32_t block;
  std::int32_t lookup;  // into PatchSet::staData, or -1 for no data
  std::int32_t length;
  std::int32_t extra;
};

struct PatchSet {
  std::vector<MapPatch> map;
  std::vector<StaPatch> sta;
  std::string staData;
  std::string mapListTail;  // bytes after the last whole block number: no entry
  std::string staListTail;
};

// The five files' contents, in the files' own layouts.
struct PatchFileBytes {
  std::string mapList, mapData, staList, staIndex, staData;
};

struct GeneratorOptions {
  std::int32_t mapId = 0;  // sizes the block numbers
  std::int64_t mapEntries = 100;
  std::int64_t staEntries = 100;
  std::int32_t minDataLength = 0;
  std::int32_t maxDataLength = 126;
  double noDataShare = 0.1;          // sta entries with lookup -1
  double sharedDataShare = 0.0;      // sta entries that point at the previous entry's data
  double duplicateBlockShare = 0.0;  // entries that repeat an earlier entry's block number
  bool shuffleData = false;          // sta data stored in an order other than the entries'
  bool randomBlocks = false;         // block numbers at random rather than column by column
  // Every block of the map holds entries of each group, a number that differs from each of its
  // eight neighbours': kPatternCounts[(column + 2 * row) % 4]. The numbers of entries given are
  // then not used.
  bool pattern = false;
  int trailingBytes = 0;  // 0 to 3 bytes after both block lists
  std::uint64_t seed = 1;
};

inline constexpr std::int32_t kPatternCounts[4] = {1, 2, 3, 5};

// The most map or sta entries of one set: a set is built in memory at about half a KiB per
// entry, and ten million is a few GiB.
inline constexpr std::int64_t kMaxEntries = 10'000'000;

PatchSet generatePatchSet(const GeneratorOptions& options);
PatchFileBytes encode(const PatchSet& set);

// Writes the five files as directory + "/mapdifl" + mapid + ".dif" and so on.
// Returns false and sets errno if a file cannot be written.
bool writePatchFiles(const PatchFileBytes& files, const std::string& directory,
                     const std::string& mapid);

// Deterministic pseudo-random numbers, so that a seed always makes the same set.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  std::int64_t between(std::int64_t low, std::int64_t high);  // both included
  bool chance(double share);

 private:
  std::uint64_t state_;
};

}  // namespace tazmel::gen
