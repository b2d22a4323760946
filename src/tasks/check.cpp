#include "check.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "abandoned.h"
#include "block_list.h"
#include "buffered_io.h"
#include "byte_order.h"
#include "files.h"
#include "journal.h"
#include "name_switch.h"
#include "text.h"

namespace tazmel {
namespace {

constexpr std::size_t KiB = 1024;
// Spans of sta data are counted by the slot of the file that they start in, so that out of
// order they can be sorted a run of slots at a time. A slot's count stops at kCrowded.
constexpr std::int64_t kSlotBytes = 4 * KiB;
constexpr std::uint32_t kCrowded = std::numeric_limits<std::uint32_t>::max();

ProblemPlace entryPlace(const InputFile& file, std::int64_t index, std::int32_t block,
                        std::string message) {
  return {file.name(), index, block, std::move(message)};
}

ProblemPlace filePlace(const InputFile& file, std::string message) {
  return {file.name(), std::nullopt, std::nullopt, std::move(message)};
}

// Counts each problem and keeps the first lines of each kind; later lines are never built.
class Problems {
 public:
  explicit Problems(CheckReport& report) : report_(report) {}

  template <typename MakePlace>
  void note(CheckProblem kind, MakePlace makePlace) {
    ProblemLines& lines = report_.problems[static_cast<std::size_t>(kind)];
    ++lines.count;
    if (lines.shown.size() < kShownPerKind) lines.shown.push_back(makePlace());
  }

 private:
  CheckReport& report_;
};

// Entries per block of the map, counted up to two: enough to tell one from several.
class BlockTally {
 public:
  explicit BlockTally(const block_st& map)
      : counts_(static_cast<std::size_t>(std::int64_t{map.XBlock} * map.YBlock), 0) {}

  // False for a number that no block of the map has.
  bool add(std::int32_t block) {
    if (block < 0 || static_cast<std::size_t>(block) >= counts_.size()) return false;
    std::uint8_t& count = counts_[static_cast<std::size_t>(block)];
    if (count < kSeveral) ++count;
    return true;
  }
  std::int64_t blocks() const { return countAtLeast(1); }
  std::int64_t blocksWithSeveral() const { return countAtLeast(kSeveral); }

 private:
  static constexpr std::uint8_t kSeveral = 2;
  std::int64_t countAtLeast(std::uint8_t least) const {
    return std::count_if(counts_.begin(), counts_.end(),
                         [least](std::uint8_t count) { return count >= least; });
  }
  std::vector<std::uint8_t> counts_;
};

// Hands every whole entry of `list` to onEntry(index, block), in order.
template <typename OnEntry>
Status forEachEntry(Reader& reader, const InputFile& list, OnEntry onEntry) {
  reader.attach(list);
  const std::int64_t entries = entryCount(list);
  const std::int64_t perView = static_cast<std::int64_t>(reader.windowSize()) / kBlockNumberSize;
  for (std::int64_t first = 0; first < entries; first += perView) {
    const std::int64_t count = std::min(perView, entries - first);
    const Result<const unsigned char*> view =
        reader.view(first * kBlockNumberSize, static_cast<std::size_t>(count * kBlockNumberSize));
    if (!view.ok()) return view.error();
    for (std::int64_t i = 0; i < count; ++i) {
      onEntry(first + i, readLe32(view.value() + i * kBlockNumberSize));
    }
  }
  return {};
}

// Reads `file` from `offset` to its end, so that a read error there is found as a run would.
Status readRest(Reader& reader, const InputFile& file, std::int64_t offset) {
  reader.attach(file);
  const auto window = static_cast<std::int64_t>(reader.windowSize());
  for (; offset < file.size(); offset += window) {
    const auto length = static_cast<std::size_t>(std::min(window, file.size() - offset));
    const Result<const unsigned char*> view = reader.view(offset, length);
    if (!view.ok()) return view.error();
  }
  return {};
}

// Bytes start to end - 1 of the sta data file, pointed at by entry `ordinal`. Positions and
// lengths below 2^31 keep the end within 32 unsigned bits.
struct DataSpan {
  std::uint32_t start;
  std::uint32_t end;
  std::int64_t ordinal;
};

// The order in which spans are swept: by start, then end, then entry, so that the spans of
// the very same bytes follow one another, the first entry first.
bool sweepsBefore(const DataSpan& a, const DataSpan& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return a.ordinal < b.ordinal;
}

bool sameBytes(const DataSpan& a, const DataSpan& b) {
  return a.start == b.start && a.end == b.end;
}

// The data of a record that a run accepts, if they have at least one byte.
bool acceptedData(const StaIndexRecord& record, std::int64_t staDataSize, std::int64_t ordinal,
                  DataSpan& span) {
  if (record.lookup == kNoData || record.length == 0) return false;
  if (findStaDataFault(record, staDataSize) != StaDataFault::kNone) return false;
  span = {static_cast<std::uint32_t>(record.lookup),
          static_cast<std::uint32_t>(record.lookup) + static_cast<std::uint32_t>(record.length),
          ordinal};
  return true;
}

struct OverlapNote {
  DataSpan span;
  DataSpan other;  // an earlier span that shares some bytes with it
};

// Takes spans in sweep order. A span of the very same bytes as the one before shares them,
// which the files are made to do. Any other span that starts before the farthest end so far
// overlaps the span of that end, which is then named with it: one note per span, each pair
// named at most once, and the memory is two spans whatever the batches. Also counts the bytes
// the spans cover together.
class OverlapSweep {
 public:
  void add(const DataSpan& span) {
    if (any_ && sameBytes(span, last_)) {
      ++sharing_;
      return;
    }
    if (any_ && span.start < farthest_.end) note(span, farthest_);
    const std::uint32_t newFrom = any_ ? std::max(span.start, farthest_.end) : span.start;
    if (span.end > newFrom) covered_ += span.end - newFrom;
    if (!any_ || span.end > farthest_.end) farthest_ = span;
    any_ = true;
    last_ = span;
  }

  std::int64_t overlapping() const { return overlapping_; }
  std::int64_t sharing() const { return sharing_; }
  std::int64_t covered() const { return covered_; }
  // The notes of the lowest entry numbers, in entry order.
  std::vector<OverlapNote> firstNotes() const {
    std::vector<OverlapNote> notes = first_;
    std::sort(notes.begin(), notes.end(), byOrdinal);
    return notes;
  }

 private:
  static bool byOrdinal(const OverlapNote& a, const OverlapNote& b) {
    return a.span.ordinal < b.span.ordinal;
  }
  // first_ is a heap whose top has the highest entry number.
  void note(const DataSpan& span, const DataSpan& other) {
    ++overlapping_;
    if (first_.size() == kShownPerKind) {
      if (first_.front().span.ordinal < span.ordinal) return;
      std::pop_heap(first_.begin(), first_.end(), byOrdinal);
      first_.pop_back();
    }
    first_.push_back({span, other});
    std::push_heap(first_.begin(), first_.end(), byOrdinal);
  }

  bool any_ = false;
  DataSpan farthest_{};
  DataSpan last_{};
  std::int64_t overlapping_ = 0;
  std::int64_t sharing_ = 0;
  std::int64_t covered_ = 0;
  std::vector<OverlapNote> first_;
};

class Checker {
 public:
  Checker(const PatchFiles& in, const block_st& map, const CheckOptions& options,
          CheckReport& report)
      : in_(in),
        map_(map),
        options_(options),
        summary_(report.summary),
        problems_(report),
        overlapLines_(report.problems[static_cast<std::size_t>(CheckProblem::kOverlappingData)]),
        listIn_(kListWindow),
        indexIn_(kIndexWindow),
        dataIn_(kDataWindow) {}

  Status run() {
    summary_.absent = in_.absent();
    Status status;
    if (in_.has(PatchGroup::kMap)) {
      summary_.mapList = in_.mapList->name();
      summary_.mapData = in_.mapData->name();
      status = checkMapPatches();
    }
    if (status.ok() && in_.has(PatchGroup::kSta)) {
      summary_.staList = in_.staList->name();
      summary_.staIndex = in_.staIndex->name();
      summary_.staData = in_.staData->name();
      status = checkStaPatches();
      if (status.ok() && !rising_) status = sweepInAnyOrder();
      if (status.ok()) status = reportOverlaps();
    }
    for (const InputFile* input : in_.all()) {
      if (status.ok()) status = input->checkUnchanged();
    }
    return status;
  }

 private:
  void noteBlock(BlockTally& tally, CheckProblem outside, const InputFile& list, std::int64_t index,
                 std::int32_t block) {
    if (tally.add(block)) return;
    problems_.note(outside, [&] {
      return entryPlace(list, index, block,
                        "no block of the " + std::to_string(map_.XBlock) + " x " +
                            std::to_string(map_.YBlock) +
                            " map has this number: no rectangle removes this entry");
    });
  }

  void noteListEnd(const InputFile& list, const InputFile& records, std::int64_t recordSize) {
    if (trailingBytes(list) > 0) {
      problems_.note(CheckProblem::kTrailingBytes,
                     [&] { return filePlace(list, trailingBytesProblem(list)); });
    }
    const std::int64_t entries = entryCount(list);
    const std::int64_t listed = entries * recordSize;
    if (records.size() <= listed) return;
    problems_.note(CheckProblem::kUnlistedRecords, [&] {
      const std::int64_t extra = records.size() - listed;
      return filePlace(records, counted(extra, "byte") + " from byte " + std::to_string(listed) +
                                    " (" + counted(extra / recordSize, "whole record") + " of " +
                                    std::to_string(recordSize) + " bytes) belong to no entry of " +
                                    quote(list.name()) + ", which has " + std::to_string(entries) +
                                    ": a run never copies them");
    });
  }

  Status checkMapPatches() {
    summary_.mapEntries = entryCount(*in_.mapList);
    summary_.mapRecords = in_.mapData->size() / kMapRecordSize;
    BlockTally tally(map_);
    Status status =
        forEachEntry(listIn_, *in_.mapList, [&](std::int64_t index, std::int32_t block) {
          noteBlock(tally, CheckProblem::kMapBlockOutsideMap, *in_.mapList, index, block);
          if (index < summary_.mapRecords) return;
          problems_.note(CheckProblem::kMapRecordOutside, [&] {
            return entryPlace(*in_.mapData, index, block,
                              recordOutsideProblem(*in_.mapData, index, kMapRecordSize));
          });
        });
    summary_.mapBlocks = tally.blocks();
    summary_.mapBlocksWithSeveral = tally.blocksWithSeveral();
    noteListEnd(*in_.mapList, *in_.mapData, kMapRecordSize);
    const std::int64_t listRead = summary_.mapEntries * kBlockNumberSize;
    if (status.ok()) status = readRest(listIn_, *in_.mapList, listRead);
    if (status.ok()) status = readRest(dataIn_, *in_.mapData, 0);
    return status;
  }

  Status checkStaPatches() {
    summary_.staEntries = entryCount(*in_.staList);
    summary_.staIndexRecords = in_.staIndex->size() / kStaIndexRecordSize;
    summary_.staDataBytes = in_.staData->size();
    BlockTally tally(map_);
    const std::int64_t addressed = std::min(in_.staData->size(), kLargestStaDataCopy + 1);
    slotCounts_.assign(static_cast<std::size_t>((addressed + kSlotBytes - 1) / kSlotBytes), 0);
    indexIn_.attach(*in_.staIndex);
    std::int64_t copySize = 0;  // the sta data copy of a run that kept every entry so far
    bool copyTooLarge = false;
    Status indexStatus;
    Status status =
        forEachEntry(listIn_, *in_.staList, [&](std::int64_t index, std::int32_t block) {
          noteBlock(tally, CheckProblem::kStaBlockOutsideMap, *in_.staList, index, block);
          if (index >= summary_.staIndexRecords) {
            problems_.note(CheckProblem::kIndexRecordOutside, [&] {
              return entryPlace(*in_.staIndex, index, block,
                                recordOutsideProblem(*in_.staIndex, index, kStaIndexRecordSize));
            });
            return;
          }
          if (!indexStatus.ok()) return;
          const Result<const unsigned char*> bytes = indexIn_.view(
              index * kStaIndexRecordSize, static_cast<std::size_t>(kStaIndexRecordSize));
          if (!bytes.ok()) {
            indexStatus = bytes.error();
            return;
          }
          const StaIndexRecord record = decodeStaIndexRecord(bytes.value());
          if (record.lookup == kNoData) return;
          if (const StaDataFault fault = findStaDataFault(record, in_.staData->size());
              fault != StaDataFault::kNone) {
            problems_.note(faultKind(fault), [&] {
              return entryPlace(*in_.staIndex, index, block,
                                staDataProblem(fault, record, *in_.staData));
            });
            return;
          }
          if (!copyTooLarge && copySize + record.length > kLargestStaDataCopy) {
            copyTooLarge = true;
            problems_.note(CheckProblem::kCopyTooLarge, [&] {
              return entryPlace(
                  *in_.staIndex, index, block,
                  "with this entry and every one before it kept, " +
                      staDataCopyTooLarge(outputFileName(in_.staData->name())).message);
            });
          }
          copySize += record.length;
          DataSpan span;
          if (!acceptedData(record, in_.staData->size(), index, span)) return;
          ++spans_;
          std::uint32_t& inSlot = slotCounts_[span.start / kSlotBytes];
          if (inSlot < kCrowded) ++inSlot;
          if (!rising_) return;
          if (spans_ > 1 && !sweepsBefore(lastSpan_, span)) {
            rising_ = false;
            return;
          }
          lastSpan_ = span;
          sweep_.add(span);
        });
    if (status.ok()) status = indexStatus;
    summary_.staBlocks = tally.blocks();
    summary_.staBlocksWithSeveral = tally.blocksWithSeveral();
    noteListEnd(*in_.staList, *in_.staIndex, kStaIndexRecordSize);
    const std::int64_t listRead = summary_.staEntries * kBlockNumberSize;
    const std::int64_t indexRead =
        std::min(summary_.staEntries, summary_.staIndexRecords) * kStaIndexRecordSize;
    if (status.ok()) status = readRest(listIn_, *in_.staList, listRead);
    if (status.ok()) status = readRest(indexIn_, *in_.staIndex, indexRead);
    if (status.ok()) status = readRest(dataIn_, *in_.staData, 0);
    return status;
  }

  static CheckProblem faultKind(StaDataFault fault) {
    switch (fault) {
      case StaDataFault::kPosition:
        return CheckProblem::kDataPosition;
      case StaDataFault::kLength:
        return CheckProblem::kDataLength;
      case StaDataFault::kPastEnd:
      case StaDataFault::kNone:
        break;
    }
    return CheckProblem::kDataPastEnd;
  }

  // Hands every accepted span that starts at byte `from` to `to` - 1 to onSpan, in entry order.
  template <typename OnSpan>
  Status forEachSpan(std::uint32_t from, std::uint32_t to, OnSpan onSpan) {
    const std::uint32_t width = to - from;
    indexIn_.attach(*in_.staIndex);
    const std::int64_t records = std::min(summary_.staEntries, summary_.staIndexRecords);
    const std::int64_t perView =
        static_cast<std::int64_t>(indexIn_.windowSize()) / kStaIndexRecordSize;
    for (std::int64_t first = 0; first < records; first += perView) {
      const std::int64_t count = std::min(perView, records - first);
      const Result<const unsigned char*> view = indexIn_.view(
          first * kStaIndexRecordSize, static_cast<std::size_t>(count * kStaIndexRecordSize));
      if (!view.ok()) return view.error();
      for (std::int64_t i = 0; i < count; ++i) {
        const unsigned char* const bytes = view.value() + i * kStaIndexRecordSize;
        // Most records start elsewhere: the position alone turns them away, negative ones too.
        if (static_cast<std::uint32_t>(readLe32(bytes)) - from >= width) continue;
        DataSpan span;
        if (acceptedData(decodeStaIndexRecord(bytes), in_.staData->size(), first + i, span)) {
          onSpan(span);
        }
      }
    }
    return {};
  }

  // Data stored out of entry order are swept in start order a batch at a time: one pass over
  // the index collects the spans that start in a run of slots holding at most `batch` of them,
  // and a slot that alone holds more is swept in parts.
  Status sweepInAnyOrder() {
    sweep_ = OverlapSweep();
    const std::size_t batch = std::max<std::size_t>(options_.sortBatch, 1);
    const auto most = static_cast<std::size_t>(spans_);
    std::vector<DataSpan> chosen, scratch;
    // A crowded slot needs twice the batch to choose from; most sets have none.
    chosen.reserve(std::min(most, batch));
    scratch.reserve(std::min(most, batch));
    const std::size_t slots = slotCounts_.size();
    for (std::size_t first = 0; first < slots;) {
      if (slotCounts_[first] > batch) {
        const Status swept = sweepCrowdedSlot(first, batch, chosen);
        if (!swept.ok()) return swept;
        ++first;
        continue;
      }
      std::size_t end = first;
      std::size_t total = 0;
      while (end < slots && total + slotCounts_[end] <= batch) total += slotCounts_[end++];
      if (total > 0) {
        const Status swept = sweepSlots(first, end, total, chosen, scratch);
        if (!swept.ok()) return swept;
      }
      first = end;
    }
    return {};
  }

  // Sweeps the `total` spans that start in slots first to end - 1.
  Status sweepSlots(std::size_t first, std::size_t end, std::size_t total,
                    std::vector<DataSpan>& chosen, std::vector<DataSpan>& scratch) {
    const auto from = static_cast<std::uint32_t>(first * kSlotBytes);
    const auto to = static_cast<std::uint32_t>(end * kSlotBytes);
    chosen.clear();
    // An index that changed since the spans were counted is refused at the end; meanwhile
    // the count bounds the memory.
    const Status read = forEachSpan(from, to, [&](const DataSpan& span) {
      if (chosen.size() < total) chosen.push_back(span);
    });
    if (!read.ok()) return read;
    sortByStart(chosen, scratch, from, to);
    sortEqualStarts(chosen);
    for (const DataSpan& span : chosen) sweep_.add(span);
    return {};
  }

  // Stable, so that equal starts stay in entry order.
  static void sortByStart(std::vector<DataSpan>& spans, std::vector<DataSpan>& scratch,
                          std::uint32_t from, std::uint32_t to) {
    constexpr int kDigitBits = 11;
    constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
    scratch.resize(spans.size());
    const std::uint32_t widest = to - from - 1;
    for (int shift = 0; shift < 32 && (widest >> shift) != 0; shift += kDigitBits) {
      std::size_t starts[kDigits + 1] = {};
      auto digit = [&](const DataSpan& span) {
        return ((span.start - from) >> shift) & (kDigits - 1);
      };
      for (const DataSpan& span : spans) ++starts[digit(span) + 1];
      for (std::size_t d = 1; d <= kDigits; ++d) starts[d] += starts[d - 1];
      for (const DataSpan& span : spans) scratch[starts[digit(span)]++] = span;
      spans.swap(scratch);
    }
  }

  // Spans of one start are few but for shared data, whose ends are all the same.
  static void sortEqualStarts(std::vector<DataSpan>& spans) {
    for (auto first = spans.begin(); first != spans.end();) {
      auto end = std::find_if(first, spans.end(),
                              [&](const DataSpan& span) { return span.start != first->start; });
      if (end - first > 1) std::sort(first, end, sweepsBefore);
      first = end;
    }
  }

  // Sweeps the spans that start in one slot, `batch` at a time in (start, entry) order: each
  // pass over the index keeps the first `batch` after those already swept.
  Status sweepCrowdedSlot(std::size_t slot, std::size_t batch, std::vector<DataSpan>& chosen) {
    const auto from = static_cast<std::uint32_t>(slot * kSlotBytes);
    const auto to = static_cast<std::uint32_t>(from + kSlotBytes);
    auto keepFirst = [&] {
      std::nth_element(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(batch),
                       chosen.end(), sweepsBefore);
      const DataSpan bound = chosen[batch];
      chosen.resize(batch);
      return bound;
    };
    bool started = false;
    DataSpan last{};  // the last span swept
    for (bool more = true; more;) {
      chosen.clear();
      bool bounded = false;
      DataSpan bound{};  // spans from here on cannot be among the first `batch`
      const Status read = forEachSpan(from, to, [&](const DataSpan& span) {
        if (started && !sweepsBefore(last, span)) return;
        if (bounded && !sweepsBefore(span, bound)) return;
        chosen.push_back(span);
        if (chosen.size() == 2 * batch) {
          bound = keepFirst();
          bounded = true;
        }
      });
      if (!read.ok()) return read;
      more = bounded || chosen.size() > batch;
      if (chosen.size() > batch) keepFirst();
      if (chosen.empty()) break;
      std::sort(chosen.begin(), chosen.end(), sweepsBefore);
      for (const DataSpan& span : chosen) sweep_.add(span);
      last = chosen.back();
      started = true;
    }
    return {};
  }

  Status reportOverlaps() {
    summary_.unreferencedStaDataBytes = in_.staData->size() - sweep_.covered();
    summary_.sharingEntries = sweep_.sharing();
    overlapLines_.count = sweep_.overlapping();
    listIn_.attach(*in_.staList);
    for (const OverlapNote& note : sweep_.firstNotes()) {
      const Result<std::int32_t> block = blockOf(note.span.ordinal);
      if (!block.ok()) return block.error();
      const Result<std::int32_t> otherBlock = blockOf(note.other.ordinal);
      if (!otherBlock.ok()) return otherBlock.error();
      overlapLines_.shown.push_back(entryPlace(
          *in_.staIndex, note.span.ordinal, block.value(),
          "data at byte " + std::to_string(note.span.start) + " (" +
              counted(note.span.end - note.span.start, "byte") + ") overlap those of entry " +
              std::to_string(note.other.ordinal) + " (block " + std::to_string(otherBlock.value()) +
              ") at byte " + std::to_string(note.other.start) + " (" +
              counted(note.other.end - note.other.start, "byte") + ")"));
    }
    return {};
  }

  Result<std::int32_t> blockOf(std::int64_t ordinal) {
    const Result<const unsigned char*> bytes =
        listIn_.view(ordinal * kBlockNumberSize, static_cast<std::size_t>(kBlockNumberSize));
    if (!bytes.ok()) return bytes.error();
    return readLe32(bytes.value());
  }

  const PatchFiles& in_;
  const block_st map_;
  const CheckOptions options_;
  CheckSummary& summary_;
  Problems problems_;
  ProblemLines& overlapLines_;  // of overlapping data, filled at the end
  Reader listIn_, indexIn_, dataIn_;
  OverlapSweep sweep_;
  std::int64_t spans_ = 0;                 // accepted spans with at least one byte
  std::vector<std::uint32_t> slotCounts_;  // spans by the slot they start in
  bool rising_ = true;                     // spans so far stored in sweep order
  DataSpan lastSpan_{};
};

}  // namespace

std::int64_t CheckReport::errors() const {
  std::int64_t total = unfinished ? 1 : 0;
  for (std::size_t kind = 0; kind < kCheckProblemKinds; ++kind) {
    if (isError(static_cast<CheckProblem>(kind))) total += problems[kind].count;
  }
  return total;
}

std::int64_t CheckReport::warnings() const {
  std::int64_t total = 0;
  for (std::size_t kind = 0; kind < kCheckProblemKinds; ++kind) {
    if (!isError(static_cast<CheckProblem>(kind))) total += problems[kind].count;
  }
  return total;
}

Result<CheckReport> checkPatchFiles(const PatchFiles& in, const block_st& map,
                                    const CheckOptions& options) {
  CheckReport report;
  const Status status = Checker(in, map, options, report).run();
  if (!status.ok()) return status.error();
  return report;
}

Result<CheckReport> checkPatches(const std::string& directory, const std::string& mapid,
                                 std::int32_t MapID, const Tell& tell) {
  const Result<Folder> folder = Folder::open(directory);
  if (!folder.ok()) return folder.error();
  const Result<FolderLock> lock = FolderLock::take(folder.value(), FolderLock::Mode::kShared, tell);
  if (!lock.ok()) return lock.error();
  const Result<PatchFiles> in = openPatchFiles(folder.value(), mapid);
  if (!in.ok()) return in.error();
  Result<CheckReport> report = checkPatchFiles(in.value(), blocks[static_cast<std::size_t>(MapID)]);
  if (!report.ok()) return report;
  if (const std::optional<PatchGroup> absent = in.value().absent()) {
    std::string note = absentGroupNote(*absent, folder.value(), mapid);
    note = note.substr(0, note.find(';'));  // a check filters nothing
    report.value().summary.absentNote = note;
  }
  const Result<std::optional<Journal>> journal = readJournal(folder.value());
  if (!journal.ok()) {
    report.value().unfinished = journal.error().message;
  } else if (!journal.value()) {
    const std::vector<std::string> orphans =
        orphanedTemporaries(folder.value(), SecondNames::kLeave);
    if (!orphans.empty()) report.value().unfinished = orphanNote(folder.value(), orphans);
  } else {
    const Result<bool> tidying = onlyTidyingLeft(folder.value(), *journal.value());
    if (!tidying.ok()) return tidying.error();
    report.value().unfinished =
        unfinishedReplacement(folder.value(), tidying.value()) +
        (tidying.value() ? "; run tazmel on the folder to tidy up"
                         : "; run tazmel on the folder to finish or undo it");
  }
  return report;
}

std::string formatCheckReport(const CheckReport& report) {
  std::string text;
  if (report.unfinished) text += "error: " + *report.unfinished + '\n';
  for (std::size_t kind = 0; kind < kCheckProblemKinds; ++kind) {
    const std::string label = isError(static_cast<CheckProblem>(kind)) ? "error: " : "warning: ";
    const ProblemLines& lines = report.problems[kind];
    for (const ProblemPlace& place : lines.shown) text += label + lineOf(place) + '\n';
    const auto unshown = lines.count - static_cast<std::int64_t>(lines.shown.size());
    if (unshown > 0) text += label + "... and " + std::to_string(unshown) + " more\n";
  }
  const CheckSummary& s = report.summary;
  auto blockCounts = [](std::int64_t blocks, std::int64_t several) {
    return counted(blocks, "block") + " of the map with entries, " + std::to_string(several) +
           " of them with more than one";
  };
  if (s.absentNote) text += "note: " + *s.absentNote + '\n';
  if (s.absent != PatchGroup::kMap) {
    text += "map patches: " + counted(s.mapEntries, "entry", "entries") + " in " +
            quote(s.mapList) + ", " + counted(s.mapRecords, "whole record") + " in " +
            quote(s.mapData) + "; " + blockCounts(s.mapBlocks, s.mapBlocksWithSeveral) + '\n';
  }
  if (s.absent != PatchGroup::kSta) {
    text += "sta patches: " + counted(s.staEntries, "entry", "entries") + " in " +
            quote(s.staList) + ", " + counted(s.staIndexRecords, "whole record") + " in " +
            quote(s.staIndex) + "; " + blockCounts(s.staBlocks, s.staBlocksWithSeveral) + '\n';
    text += "sta data: " + counted(s.staDataBytes, "byte") + " in " + quote(s.staData) + ", " +
            std::to_string(s.unreferencedStaDataBytes) + " of them pointed at by no entry; " +
            counted(s.sharingEntries, "entry", "entries") +
            (s.sharingEntries == 1 ? " shares its" : " share their") +
            " data with an earlier entry, " +
            counted(report[CheckProblem::kOverlappingData].count, "partial overlap") +
            " of data between entries\n";
  }
  text += counted(report.errors(), "error") + ", " + counted(report.warnings(), "warning") + '\n';
  return text;
}

ExitStatus checkExitStatus(const CheckReport& report) {
  return report.errors() > 0 ? ExitStatus::kFileFailure : ExitStatus::kDone;
}

}  // namespace tazmel
