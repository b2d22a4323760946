#include "block_list.h"

namespace tazmel {

Error recordOutsideFile(const InputFile& file, std::int64_t index, std::int32_t block,
                        std::int64_t recordSize) {
  return inconsistentEntry(file, index, block,
                           "no whole " + std::to_string(recordSize) + "-byte record at byte " +
                               std::to_string(index * recordSize) + " (the file has " +
                               std::to_string(file.size()) + " bytes)");
}

void prepareBlockRecords(const BlockSelection& mapblocks, Report& report) {
  const block_st& map = mapblocks.map();
  const block_st& recorded = report.blocksRemovedFrom.map();
  if (recorded.XBlock != map.XBlock || recorded.YBlock != map.YBlock) {
    report.blocksRemovedFrom = BlockSelection(map);
  }
  report.blocksSelected = mapblocks.count();
}

}  // namespace tazmel
