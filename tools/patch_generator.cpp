/*
 * Builds a set of map and sta entries in memory, encodes it as the bytes of five files and writes
 * those out. generatePatchSet takes all its random values from one seeded Random, so the order of
 * the draws is part of the result: adding, dropping or moving one changes what the same seed gives
 * from there on. encode and writePatchFiles draw nothing. The map id is a subscript into the two
 * tables below, so callers must pass 0 to 3.
 */
#include "patch_generator.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace tazmel::gen {
namespace {

constexpr std::int32_t kRowsPerMap[4] = {512, 512, 200, 256};
constexpr std::int32_t kBlocksPerMap[4] = {768 * 512, 768 * 512, 288 * 200, 320 * 256};

// Shifting the unsigned form gives the same bytes on any host: 512 becomes 00 02 00 00, and -1
// becomes ff ff ff ff.
void appendLe32(std::string& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((bits >> shift) & 0xff);
}

std::string randomBytes(Random& random, std::size_t count) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random.next() >> 56);
  return bytes;
}

std::vector<std::int32_t> blockNumbers(const GeneratorOptions& options, std::int64_t count,
                                       Random& random) {
  const std::int32_t blocksOnMap = kBlocksPerMap[options.mapId];
  std::vector<std::int32_t> numbers;
  if (options.pattern) {
    const std::int32_t rows = kRowsPerMap[options.mapId];
    for (std::int32_t block = 0; block < blocksOnMap; ++block) {
      // Blocks are numbered down each column. On map 2, with 200 rows, block 401 is column 2, row
      // 1: (2 + 2) % 4 is 0, so it gets 1 entry.
      const std::int32_t count = kPatternCounts[(block / rows + 2 * (block % rows)) % 4];
      numbers.insert(numbers.end(), static_cast<std::size_t>(count), block);
    }
    return numbers;
  }
  numbers.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) {
    if (!numbers.empty() && random.chance(options.duplicateBlockShare)) {
      // Picks among the entries so far, not the distinct blocks, so a block already repeated is
      // likelier to be repeated again.
      numbers.push_back(numbers[static_cast<std::size_t>(
          random.between(0, static_cast<std::int64_t>(numbers.size()) - 1))]);
    } else if (options.randomBlocks) {
      numbers.push_back(static_cast<std::int32_t>(random.between(0, blocksOnMap - 1)));
    } else {
      // k counts duplicates too, so a block whose turn went to a duplicate is passed over. Past
      // the last block the numbers start again at 0.
      numbers.push_back(static_cast<std::int32_t>(k % blocksOnMap));
    }
  }
  return numbers;
}

}  // namespace

std::uint64_t Random::next() {
  // splitmix64
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Needs low <= high. A span of all 64-bit values would wrap to 0 and divide by zero.
std::int64_t Random::between(std::int64_t low, std::int64_t high) {
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  return low + static_cast<std::int64_t>(next() % span);
}

// The top 53 bits scaled by 2^-53 lie in [0, 1), so a share of 1 always succeeds. A share of 0
// fails without using up a draw.
bool Random::chance(double share) {
  return share > 0 && static_cast<double>(next() >> 11) * 0x1.0p-53 < share;
}

PatchSet generatePatchSet(const GeneratorOptions& options) {
  Random random(options.seed);
  PatchSet set;

  for (const std::int32_t block : blockNumbers(options, options.mapEntries, random)) {
    set.map.push_back({block, randomBytes(random, kMapRecordBytes)});
  }

  // Lay out each entry's data; shared entries reuse the previous piece.
  struct Piece {
    // Index into set.sta, taken just before the entry is appended.
    std::size_t entry;
    std::string bytes;
  };
  std::vector<Piece> pieces;
  for (const std::int32_t block : blockNumbers(options, options.staEntries, random)) {
    StaPatch patch{block, -1, 0, static_cast<std::int32_t>(random.next())};
    if (random.chance(options.noDataShare)) {
      patch.length = static_cast<std::int32_t>(random.next());  // meaningless without data
    } else if (!pieces.empty() && random.chance(options.sharedDataShare)) {
      patch.length = static_cast<std::int32_t>(pieces.back().bytes.size());
      patch.lookup = -2;  // resolved below: same data as the piece before
    } else {
      patch.length =
          static_cast<std::int32_t>(random.between(options.minDataLength, options.maxDataLength));
      pieces.push_back(
          {set.sta.size(), randomBytes(random, static_cast<std::size_t>(patch.length))});
    }
    set.sta.push_back(patch);
  }

  std::vector<std::size_t> order(pieces.size());
  std::iota(order.begin(), order.end(), 0);
  if (options.shuffleData) {
    // Fisher-Yates shuffle: each step swaps the last open place with a random one up to and
    // including itself.
    for (std::size_t i = order.size(); i > 1; --i) {
      std::swap(order[i - 1], order[static_cast<std::size_t>(random.between(0, i - 1))]);
    }
  }
  for (const std::size_t p : order) {
    // The position is the size before appending. Pieces of 10 and 4 bytes stored in reverse order
    // get positions 4 and 0.
    set.sta[pieces[p].entry].lookup = static_cast<std::int32_t>(set.staData.size());
    set.staData += pieces[p].bytes;
  }
  std::int32_t previousLookup = -1;
  for (StaPatch& patch : set.sta) {
    // Runs in entry order, after all pieces have positions. Entries without data are skipped: own
    // data at 0, none, shared gives 0, -1, 0.
    if (patch.lookup == -2) patch.lookup = previousLookup;
    if (patch.lookup != -1) previousLookup = patch.lookup;
  }

  // Drawn last, so changing trailingBytes leaves all other bytes of the set alone.
  set.mapListTail = randomBytes(random, static_cast<std::size_t>(options.trailingBytes));
  set.staListTail = randomBytes(random, static_cast<std::size_t>(options.trailingBytes));
  return set;
}

PatchFileBytes encode(const PatchSet& set) {
  PatchFileBytes files;
  for (const MapPatch& patch : set.map) {
    appendLe32(files.mapList, patch.block);
    files.mapData += patch.record;
  }
  files.mapList += set.mapListTail;
  for (const StaPatch& patch : set.sta) {
    appendLe32(files.staList, patch.block);
    appendLe32(files.staIndex, patch.lookup);
    appendLe32(files.staIndex, patch.length);
    appendLe32(files.staIndex, patch.extra);
  }
  files.staList += set.staListTail;
  files.staData = set.staData;
  return files;
}

bool writePatchFiles(const PatchFileBytes& files, const std::string& directory,
                     const std::string& mapid) {
  const std::pair<const char*, const std::string*> named[] = {{"/mapdifl", &files.mapList},
                                                              {"/mapdif", &files.mapData},
                                                              {"/stadifl", &files.staList},
                                                              {"/stadifi", &files.staIndex},
                                                              {"/stadif", &files.staData}};
  for (const auto& [prefix, bytes] : named) {
    const std::string name = directory + prefix + mapid + ".dif";
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
    // fclose comes first in the test so that the file is closed even after a short write; it also
    // reports errors in flushing buffered bytes. Files written before a failure stay.
    if (std::fclose(file) != 0 || !written) return false;
  }
  return true;
}

}  // namespace tazmel::gen
