/*
 * Words the errors and warnings about index records, list entries and sta data, and readies a
 * report's block records for a selection. The message functions only build and return text;
 * deciding that something is wrong is left to their callers.
 */
#include "block_list.h"

namespace tazmel {

// The byte offset is index times recordSize: index 3 with 8-byte records gives byte 24.
Error recordOutsideFile(const InputFile& file, std::int64_t index, std::int32_t block,
                        std::int64_t recordSize) {
  return inconsistentEntry(file, index, block,
                           "no whole " + std::to_string(recordSize) + "-byte record at byte " +
                               std::to_string(index * recordSize) + " (the file has " +
                               std::to_string(file.size()) + " bytes)");
}

// A selection already sized for this map is kept with whatever it has recorded; one of other
// dimensions is replaced by a new one. The selected count is overwritten on each call.
void prepareBlockRecords(const BlockSelection& mapblocks, Report& report) {
  const block_st& map = mapblocks.map();
  const block_st& recorded = report.blocksRemovedFrom.map();
  if (recorded.XBlock != map.XBlock || recorded.YBlock != map.YBlock) {
    report.blocksRemovedFrom = BlockSelection(map);
  }
  report.blocksSelected = mapblocks.count();
}

Error staDataError(StaDataFault fault, const InputFile& staIndex, std::int64_t index,
                   std::int32_t block, const StaIndexRecord& record, const InputFile& staData) {
  switch (fault) {
    case StaDataFault::kPosition:
      return inconsistentEntry(staIndex, index, block,
                               "invalid data position " + std::to_string(record.lookup));
    case StaDataFault::kLength:
      return inconsistentEntry(staIndex, index, block,
                               "invalid data length " + std::to_string(record.length));
    // Both leave the switch for the past-end message below, so kNone would be reported as an error
    // too: call this only once a fault is found.
    case StaDataFault::kPastEnd:
    case StaDataFault::kNone:
      break;
  }
  return inconsistentEntry(staIndex, index, block,
                           std::to_string(record.length) + " bytes of data at byte " +
                               std::to_string(record.lookup) + " reach past the end of " +
                               quote(staData.name()) + " (" + std::to_string(staData.size()) +
                               " bytes)");
}

Error staDataCopyTooLarge(const std::string& copyName) {
  return fileError(quote(copyName) + " would grow past " + std::to_string(kLargestStaDataCopy) +
                   " bytes, more than its 32-bit positions can address");
}

// Zero is not treated apart and would read "ignored 0 trailing bytes", so call this only when
// there are some.
std::string trailingBytesWarning(const InputFile& list) {
  const std::int64_t trailing = trailingBytes(list);
  return quote(list.name()) + ": ignored " + std::to_string(trailing) + " trailing byte" +
         (trailing == 1 ? "" : "s") + " after the last whole 4-byte entry";
}

}  // namespace tazmel
