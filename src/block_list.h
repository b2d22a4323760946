// The walk over a block list file that both passes share.
#pragma once

#include <cstdint>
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
inline Error inconsistentEntry(const InputFile& file, std::int64_t index, std::int32_t block,
                               const std::string& problem) {
  return fileError(quote(file.name()) + ": entry " + std::to_string(index) + " (block " +
                   std::to_string(block) + "): " + problem);
}

// Fails unless record `index` of `recordSize` bytes lies wholly inside `file`.
inline Status checkRecordInside(const InputFile& file, std::int64_t index, std::int32_t block,
                                std::int64_t recordSize) {
  const std::int64_t position = index * recordSize;
  if (position + recordSize <= file.size()) return {};
  return inconsistentEntry(file, index, block,
                           "no whole " + std::to_string(recordSize) + "-byte record at byte " +
                               std::to_string(position) + " (the file has " +
                               std::to_string(file.size()) + " bytes)");
}

// Reads every whole entry of `list` in order, writes each kept one to `listCopy` and hands it
// to onKept(index, block), which copies what belongs to it. Trailing bytes form no entry.
template <typename OnKept>
Status forEachKeptEntry(const InputFile& list, OutputFile& listCopy,
                        const BlockSelection& mapblocks, Workspace& io, Report& report,
                        OnKept onKept) {
  if (const std::int64_t trailing = trailingBytes(list); trailing > 0) {
    report.warnings.push_back(quote(list.name()) + ": ignored " + std::to_string(trailing) +
                              " trailing byte" + (trailing == 1 ? "" : "s") +
                              " after the last whole 4-byte entry");
  }
  io.listIn.attach(list);
  io.listOut.attach(listCopy);
  const std::int64_t entries = entryCount(list);
  for (std::int64_t index = 0; index < entries; ++index) {
    const auto entry = static_cast<std::size_t>(kBlockNumberSize);
    const Result<const unsigned char*> bytes = io.listIn.view(index * kBlockNumberSize, entry);
    if (!bytes.ok()) return bytes.error();
    const std::int32_t block = readLe32(bytes.value());
    if (mapblocks.contains(block)) continue;
    Status status = io.listOut.append(bytes.value(), entry);
    if (status.ok()) status = onKept(index, block);
    if (!status.ok()) return status;
  }
  return io.listOut.flush();
}

}  // namespace tazmel
