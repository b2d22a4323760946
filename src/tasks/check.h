// A health check of a map's five patch files. Every entry is judged as a run would judge it if
// the run kept that entry, so that a set with no error here passes a run over any rectangle;
// what a run passes over in silence is reported as a warning. Nothing is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "output_set.h"
#include "patch_files.h"
#include "problem_place.h"
#include "selection.h"

namespace tazmel {

// Each kind is counted and shown apart. Errors are what a run refuses for some rectangle.
enum class CheckProblem {
  kMapRecordOutside,    // a map record not wholly in the map data file
  kIndexRecordOutside,  // an index record not wholly in the sta index file
  kDataPosition,        // a data position below -1
  kDataLength,          // a negative data length
  kDataPastEnd,         // data past the end of the sta data file
  kCopyTooLarge,        // keeping every entry, the sta data copy outgrows 32-bit positions
  // Warnings from here on.
  kMapBlockOutsideMap,  // no rectangle can remove such an entry
  kStaBlockOutsideMap,
  kTrailingBytes,    // after the last whole entry of a block list
  kUnlistedRecords,  // map or index records after the last entry's, never copied
  kOverlappingData,  // an entry's data share some bytes with an earlier entry's, not all
  kCount,
};
inline constexpr std::size_t kCheckProblemKinds = static_cast<std::size_t>(CheckProblem::kCount);

inline constexpr bool isError(CheckProblem kind) {
  return kind < CheckProblem::kMapBlockOutsideMap;
}

// Lines shown per kind; the rest are only counted.
inline constexpr std::size_t kShownPerKind = 20;

struct ProblemLines {
  std::int64_t count = 0;
  std::vector<ProblemPlace> shown;  // the first kShownPerKind, in entry order
  // The lines shown, as the report prints them after their label.
  std::vector<std::string> shownLines() const {
    std::vector<std::string> lines;
    for (const ProblemPlace& place : shown) lines.push_back(lineOf(place));
    return lines;
  }
};

struct CheckSummary {
  // The files as messages name them.
  std::string mapList, mapData, staList, staIndex, staData;
  std::int64_t mapEntries = 0;       // whole 4-byte entries
  std::int64_t mapRecords = 0;       // whole 196-byte records
  std::int64_t staEntries = 0;       // whole 4-byte entries
  std::int64_t staIndexRecords = 0;  // whole 12-byte records
  std::int64_t staDataBytes = 0;
  // Blocks of the map named by at least one entry, and of those, by more than one.
  std::int64_t mapBlocks = 0, mapBlocksWithSeveral = 0;
  std::int64_t staBlocks = 0, staBlocksWithSeveral = 0;
  // Bytes of the sta data file that the data of no entry cover (data a run would refuse
  // cover nothing).
  std::int64_t unreferencedStaDataBytes = 0;
  // Entries whose data are exactly those of an earlier entry, same position and length: the
  // files store shared data once, which is no fault.
  std::int64_t sharingEntries = 0;
  // A group whose files are all absent is not checked, and said so.
  std::optional<PatchGroup> absent;
  std::optional<std::string> absentNote;
};

struct CheckReport {
  std::array<ProblemLines, kCheckProblemKinds> problems;
  CheckSummary summary;
  // What an interrupted run left in the folder, which may be a set half switched: an error
  // that only a real run can mend.
  std::optional<std::string> unfinished;

  const ProblemLines& operator[](CheckProblem kind) const {
    return problems[static_cast<std::size_t>(kind)];
  }
  std::int64_t errors() const;
  std::int64_t warnings() const;
};

// Sta data stored out of entry order are swept in start order: at most this many entries' data
// are sorted at once, at 16 bytes each in two buffers of that size (4 MiB by default; one is
// twice as large where more than a batch start within 4 KiB). Each batch costs one more read
// of the sta index file.
inline constexpr std::size_t kCheckSortBatch = std::size_t{1} << 17;

struct CheckOptions {
  std::size_t sortBatch = kCheckSortBatch;  // at least 1
};

// Reads the five files whole. Fails only when a file cannot be read or changes meanwhile;
// inconsistent content goes into the report.
Result<CheckReport> checkPatchFiles(const PatchFiles& in, const block_st& map,
                                    const CheckOptions& options = {});

// Opens the folder and the five inputs and checks them, for map MapID (0 to 3) named `mapid`.
// Holds the folder's lock shared meanwhile, so that no run switches names under the check;
// `tell` hears that it waits for one.
Result<CheckReport> checkPatches(const std::string& directory, const std::string& mapid,
                                 std::int32_t MapID, const Tell& tell = {});

// The report as printed on standard output: problem lines, then the summary, each line ending
// in '\n'.
std::string formatCheckReport(const CheckReport& report);

// kDone without errors (warnings allowed), kFileFailure with any.
ExitStatus checkExitStatus(const CheckReport& report);

}  // namespace tazmel
