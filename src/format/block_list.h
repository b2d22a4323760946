// The walk over a block list file that both passes share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "buffered_io.h"
#include "byte_order.h"
#include "error.h"
#include "passes.h"
#include "patch_files.h"
#include "selection.h"
#include "text.h"

namespace tazmel {

// "'file': entry K (block B): problem"
inline std::string entryMessage(const InputFile& file, std::int64_t index, std::int32_t block,
                                const std::string& problem) {
  return quote(file.name()) + ": entry " + std::to_string(index) + " (block " +
         std::to_string(block) + "): " + problem;
}
inline Error inconsistentEntry(const InputFile& file, std::int64_t index, std::int32_t block,
                               const std::string& problem) {
  return fileError(entryMessage(file, index, block, problem));
}

// "no whole N-byte record at byte ...": the problem of entry `index`, without the entry.
std::string recordOutsideProblem(const InputFile& file, std::int64_t index,
                                 std::int64_t recordSize);
Error recordOutsideFile(const InputFile& file, std::int64_t index, std::int32_t block,
                        std::int64_t recordSize);

// Fails unless record `index` of `recordSize` bytes lies wholly inside `file`.
inline Status checkRecordInside(const InputFile& file, std::int64_t index, std::int32_t block,
                                std::int64_t recordSize) {
  if ((index + 1) * recordSize <= file.size()) return {};
  return recordOutsideFile(file, index, block, recordSize);
}

// What a run refuses in the index record of a kept entry that has data.
enum class StaDataFault { kNone, kPosition, kLength, kPastEnd };

inline StaDataFault findStaDataFault(const StaIndexRecord& record, std::int64_t staDataSize) {
  if (record.lookup < 0) return StaDataFault::kPosition;
  if (record.length < 0) return StaDataFault::kLength;
  if (std::int64_t{record.lookup} + record.length > staDataSize) return StaDataFault::kPastEnd;
  return StaDataFault::kNone;
}

// The problem of a fault other than kNone, without the entry; and the error that names it.
std::string staDataProblem(StaDataFault fault, const StaIndexRecord& record,
                           const InputFile& staData);
Error staDataError(StaDataFault fault, const InputFile& staIndex, std::int64_t index,
                   std::int32_t block, const StaIndexRecord& record, const InputFile& staData);

// The copy of the sta data file would need positions beyond 32 bits.
Error staDataCopyTooLarge(const std::string& copyName);

// "ignored N trailing bytes after the last whole 4-byte entry" of `list`.
std::string trailingBytesProblem(const InputFile& list);

// Makes the report's per-block records fit the selection's map, for either pass.
void prepareBlockRecords(const BlockSelection& mapblocks, Report& report);

// Counts one entry for its block; numbers off the map are left out. Saturates rather than wraps.
inline void countEntry(std::int32_t block, std::uint32_t* perBlock, std::uint32_t blockCount) {
  const auto number = static_cast<std::uint32_t>(block);
  if (number < blockCount) {
    std::uint32_t& count = perBlock[number];
    count += count != std::numeric_limits<std::uint32_t>::max();
  }
}

// Reads every whole entry of `list` in order, writes each kept one to `listCopy` and hands it
// to onKept(index, block), which copies what belongs to it. Trailing bytes form no entry.
// Fills `counts` for the list and records removed entries' blocks in `report`, and, when
// asked, counts every entry in `perBlock`. onKept must not use io.listIn: the entries are read from
// its window in place.
template <bool kCountPerBlock, typename OnKept>
Status walkEntries(const InputFile& list, OutputFile& listCopy, const BlockSelection& mapblocks,
                   Workspace& io, Report& report, FileCounts& counts,
                   std::vector<std::uint32_t>& entriesPerBlock, OnKept& onKept) {
  io.listIn.attach(list);
  io.listOut.attach(listCopy);
  const std::int64_t entries = entryCount(list);
  counts = FileCounts{list.name(), entries, 0, list.size(), 0};
  std::uint32_t* const perBlock = entriesPerBlock.data();
  const auto perBlockSize = static_cast<std::uint32_t>(entriesPerBlock.size());
  BlockSelection& removedFrom = report.blocksRemovedFrom;

  const std::int64_t perView = static_cast<std::int64_t>(io.listIn.windowSize()) / kBlockNumberSize;
  for (std::int64_t first = 0; first < entries; first += perView) {
    const std::int64_t count = std::min(perView, entries - first);
    const Result<const unsigned char*> view = io.listIn.view(
        first * kBlockNumberSize, static_cast<std::size_t>(count * kBlockNumberSize));
    if (!view.ok()) return view.error();
    const unsigned char* const bytes = view.value();

    // Kept entries that follow one another go to the copy in one piece.
    std::int64_t runStart = 0;
    std::int64_t runLength = 0;
    auto copyRun = [&] {
      counts.entriesKept += runLength;
      const Status copied =
          io.listOut.append(bytes + runStart * kBlockNumberSize,
                            static_cast<std::size_t>(runLength * kBlockNumberSize));
      runLength = 0;
      return copied;
    };
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int32_t block = readLe32(bytes + i * kBlockNumberSize);
      if constexpr (kCountPerBlock) countEntry(block, perBlock, perBlockSize);
      if (mapblocks.contains(block)) {
        removedFrom.insert(block);
        if (runLength > 0) {
          if (const Status copied = copyRun(); !copied.ok()) return copied;
        }
        continue;
      }
      if (runLength == 0) runStart = i;
      ++runLength;
      if (const Status handled = onKept(first + i, block); !handled.ok()) return handled;
    }
    if (const Status copied = copyRun(); !copied.ok()) return copied;
  }
  counts.bytesOut = counts.entriesKept * kBlockNumberSize;
  return io.listOut.flush();
}

// `entriesPerBlock` is the group's vector of report.entriesPerBlock: empty, it counts nothing.
template <typename OnKept>
Status forEachKeptEntry(const InputFile& list, OutputFile& listCopy,
                        const BlockSelection& mapblocks, Workspace& io, Report& report,
                        FileCounts& counts, std::vector<std::uint32_t>& entriesPerBlock,
                        OnKept onKept) {
  if (trailingBytes(list) > 0) {
    report.warnings.push_back(
        {list.name(), std::nullopt, std::nullopt, trailingBytesProblem(list)});
  }
  prepareBlockRecords(mapblocks, report);
  // Two instances of the walk, so that a run that needs no counts pays nothing per entry.
  if (entriesPerBlock.empty()) {
    return walkEntries<false>(list, listCopy, mapblocks, io, report, counts, entriesPerBlock,
                              onKept);
  }
  return walkEntries<true>(list, listCopy, mapblocks, io, report, counts, entriesPerBlock, onKept);
}

}  // namespace tazmel
