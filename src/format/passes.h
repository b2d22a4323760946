// The two passes over a map's patch files: map patches, then sta patches. Each copies every
// entry whose block is not selected, in input order, and refuses inconsistent input.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "block_counts.h"
#include "buffered_io.h"
#include "error.h"
#include "patch_files.h"
#include "problem_place.h"
#include "selection.h"

namespace tazmel {

// What a pass did to one file. Entry k of a block list ties to record k of the data or index
// file beside it and to that record's data, so the files of a group share their entry counts.
struct FileCounts {
  std::string name;  // the input
  std::int64_t entriesIn = 0;
  std::int64_t entriesKept = 0;
  std::int64_t bytesIn = 0;   // the input's size
  std::int64_t bytesOut = 0;  // the copy's size
  std::int64_t entriesRemoved() const { return entriesIn - entriesKept; }
};

// The summary shows no more rectangles than this, one a line: a regions file may hold
// thousands, and each costs a walk over its blocks.
inline constexpr std::size_t kRectanglesReported = 20;

struct Report {
  std::vector<ProblemPlace> warnings;  // each one line, without the "tazmel: warning: " prefix
  std::vector<std::string> notes;      // each one line, without the "tazmel: note: " prefix
  std::string backupSuffix;            // in place: what the originals' names were given
  FileCounts mapList, mapData, staList, staIndex, staData;
  bool keepOnly = false;             // the rectangles' blocks were kept and every other removed
  std::int64_t blocksSelected = 0;   // the blocks that the rectangles touch
  BlockSelection blocksRemovedFrom;  // the blocks removed that held at least one entry
  // Map and sta entries per block number, kept and removed alike. Counted only when the caller
  // prepares it for the map before the passes, as the picture and the counts per rectangle need
  // it (3 MiB for the largest map); entries whose block lies off the map count in the totals
  // only.
  EntriesPerBlock entriesPerBlock;
  // What each of the first kRectanglesReported rectangles removes on its own, when asked for,
  // and how many rectangles the run was given.
  std::vector<RectangleReport> rectangles;
  std::int64_t rectanglesGiven = 0;
  // A dry run's note of what would stop the real run on the output side, which it does not
  // touch: a folder it may not write, a folder at a copy's name, an unfinished replacement.
  std::optional<Error> outputProblem;

  // --output-dir's folder as typed, where the run made it (a dry run: would make it).
  std::optional<std::string> madeFolder;

  // The group absent from the folder, whose files the run neither read nor wrote.
  std::optional<PatchGroup> absent;

  // The files of the groups present.
  std::vector<const FileCounts*> files() const {
    const FileCounts* all[] = {&mapList, &mapData, &staList, &staIndex, &staData};
    std::vector<const FileCounts*> present;
    for (std::size_t i = 0; i < std::size(all); ++i) {
      if (absent != groupOfFile(i)) present.push_back(all[i]);
    }
    return present;
  }
};

Status filterMapPatches(const PatchFiles& in, PatchCopies& out, const BlockSelection& mapblocks,
                        Workspace& io, Report& report);
Status filterStaPatches(const PatchFiles& in, PatchCopies& out, const BlockSelection& mapblocks,
                        Workspace& io, Report& report);

}  // namespace tazmel
