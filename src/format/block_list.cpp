/*
 * Words the problems that the walk over a block list meets and readies the report for it. The
 * functions ending in Problem give the bare text, and their Error counterparts put the file, entry
 * and block in front, so both wordings stay the same.
 */
#include "block_list.h"

namespace tazmel {

// The position is where the record would start: entry 3 with 12-byte records gives byte 36.
std::string recordOutsideProblem(const InputFile& file, std::int64_t index,
                                 std::int64_t recordSize) {
  return "no whole " + std::to_string(recordSize) + "-byte record at byte " +
         std::to_string(index * recordSize) + " (the file has " + counted(file.size(), "byte") +
         ")";
}

Error recordOutsideFile(const InputFile& file, std::int64_t index, std::int32_t block,
                        std::int64_t recordSize) {
  return inconsistentEntry(file, index, block, recordOutsideProblem(file, index, recordSize));
}

void prepareBlockRecords(const BlockSelection& mapblocks, Report& report) {
  const block_st& map = mapblocks.map();
  const block_st& recorded = report.blocksRemovedFrom.map();
  // Both passes come through here with the same report. The set is replaced only when its map has
  // another size, so the second pass adds to the blocks that the first one recorded.
  if (recorded.XBlock != map.XBlock || recorded.YBlock != map.YBlock) {
    report.blocksRemovedFrom = BlockSelection(map);
  }
  report.blocksSelected = mapblocks.count();
}

std::string staDataProblem(StaDataFault fault, const StaIndexRecord& record,
                           const InputFile& staData) {
  switch (fault) {
    case StaDataFault::kPosition:
      return "invalid data position " + std::to_string(record.lookup);
    case StaDataFault::kLength:
      return "invalid data length " + std::to_string(record.length);
    // kNone shares this branch only to complete the switch; callers pass a real fault.
    case StaDataFault::kPastEnd:
    case StaDataFault::kNone:
      break;
  }
  // The verb follows the count: "1 byte of data ... reaches", "2 bytes of data ... reach".
  const char* const reach = record.length == 1 ? " reaches" : " reach";
  return counted(record.length, "byte") + " of data at byte " + std::to_string(record.lookup) +
         reach + " past the end of " + quote(staData.name()) + " (" +
         counted(staData.size(), "byte") + ")";
}

Error staDataError(StaDataFault fault, const InputFile& staIndex, std::int64_t index,
                   std::int32_t block, const StaIndexRecord& record, const InputFile& staData) {
  return inconsistentEntry(staIndex, index, block, staDataProblem(fault, record, staData));
}

Error staDataCopyTooLarge(const std::string& copyName) {
  return fileError(quote(copyName) + " would grow past " + std::to_string(kLargestStaDataCopy) +
                   " bytes, more than its 32-bit positions can address");
}

std::string trailingBytesProblem(const InputFile& list) {
  return "ignored " + counted(trailingBytes(list), "trailing byte") +
         " after the last whole 4-byte entry";
}

}  // namespace tazmel
