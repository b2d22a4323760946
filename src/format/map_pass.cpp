/*
 * Copies the map list and the map data in step: for each list entry that is kept, the callback
 * checks and queues the data record of the same index.
 */
#include "block_list.h"
#include "passes.h"

namespace tazmel {

Status filterMapPatches(const PatchFiles& in, PatchCopies& out, const BlockSelection& mapblocks,
                        Workspace& io, Report& report) {
  io.dataIn.attach(*in.mapData);
  io.dataOut.attach(*out.mapData);
  io.dataPieces.attach(io.dataIn, io.dataOut);

  Status status = forEachKeptEntry(
      *in.mapList, *out.mapList, mapblocks, io, report, report.mapList, report.entriesPerBlock.map,
      [&](std::int64_t index, std::int32_t block) -> Status {
        const Status inside = checkRecordInside(*in.mapData, index, block, kMapRecordSize);
        if (!inside.ok()) return inside;
        return io.dataPieces.add(index * kMapRecordSize, kMapRecordSize);
      });
  if (status.ok()) status = io.dataPieces.flush();
  // The pieces go into dataOut, so they are flushed before it; after a failure neither flush runs.
  if (status.ok()) status = io.dataOut.flush();
  const std::int64_t kept = report.mapList.entriesKept;
  // The list's counts serve for the data file too: 10 entries kept give bytesOut 10 * 196 = 1960.
  report.mapData = FileCounts{in.mapData->name(), report.mapList.entriesIn, kept,
                              in.mapData->size(), kept * kMapRecordSize};
  return status;
}

}  // namespace tazmel
