/*
 * Copies the index records and data of the kept entries into new files, packing the data without
 * gaps. One walk over the list drives everything: each kept entry's record is read, checked,
 * pointed at its data's new place and appended to the index copy, while its data range is queued
 * in the piece copier. The queue keeps the order given, so a running total is enough to know each
 * new offset.
 */
#include <string>

#include "block_list.h"
#include "passes.h"

namespace tazmel {

Status filterStaPatches(const PatchFiles& in, PatchCopies& out, const BlockSelection& mapblocks,
                        Workspace& io, Report& report) {
  io.indexIn.attach(*in.staIndex);
  io.indexOut.attach(*out.staIndex);
  io.dataIn.attach(*in.staData);
  io.dataOut.attach(*out.staData);
  io.dataPieces.attach(io.dataIn, io.dataOut);

  std::int64_t dataCopySize = 0;  // where the next kept entry's data begin in the copy
  Status status = forEachKeptEntry(
      *in.staList, *out.staList, mapblocks, io, report, report.staList, report.entriesPerBlock.sta,
      [&](std::int64_t index, std::int32_t block) -> Status {
        const Status inside = checkRecordInside(*in.staIndex, index, block, kStaIndexRecordSize);
        if (!inside.ok()) return inside;
        const Result<const unsigned char*> bytes = io.indexIn.view(
            index * kStaIndexRecordSize, static_cast<std::size_t>(kStaIndexRecordSize));
        if (!bytes.ok()) return bytes.error();
        StaIndexRecord record = decodeStaIndexRecord(bytes.value());

        if (record.lookup != kNoData) {
          if (const StaDataFault fault = findStaDataFault(record, in.staData->size());
              fault != StaDataFault::kNone) {
            return staDataError(fault, *in.staIndex, index, block, record, *in.staData);
          }
          // Tested before the piece is queued and before the total is narrowed to 32 bits for the
          // record.
          if (dataCopySize + record.length > kLargestStaDataCopy) {
            return staDataCopyTooLarge(out.staData->name());
          }
          // Must come before the next line overwrites the source offset. Kept lengths 100 and 40
          // get lookups 0 and 100, leaving a total of 140.
          const Status copied = io.dataPieces.add(record.lookup, record.length);
          if (!copied.ok()) return copied;
          record.lookup = static_cast<std::int32_t>(dataCopySize);
          dataCopySize += record.length;
        }
        unsigned char encoded[kStaIndexRecordSize];
        encodeStaIndexRecord(record, encoded);
        return io.indexOut.append(encoded, sizeof encoded);
      });
  // The copier flushes into dataOut's buffer, so it must go before dataOut.
  if (status.ok()) status = io.dataPieces.flush();
  if (status.ok()) status = io.indexOut.flush();
  if (status.ok()) status = io.dataOut.flush();
  const std::int64_t entries = report.staList.entriesIn, kept = report.staList.entriesKept;
  report.staIndex = FileCounts{in.staIndex->name(), entries, kept, in.staIndex->size(),
                               kept * kStaIndexRecordSize};
  report.staData = FileCounts{in.staData->name(), entries, kept, in.staData->size(), dataCopySize};
  return status;
}

}  // namespace tazmel
