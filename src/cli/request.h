// What one run is asked to do, checked: the command line builds it, the work reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "selection.h"

namespace tazmel {

enum class Task {
  kFilter,   // write copies without (or with only) the rectangles' blocks
  kCheck,    // report on the five files, write nothing
  kRestore,  // put a backup set of an in-place run back under the inputs' names
};

// What the rectangles' numbers count.
enum class Unit { kCells, kBlocks };

enum class Format { kText, kJson };

struct Request {
  Task task = Task::kFilter;
  std::string directory;  // goes into the file names exactly as typed; never empty
  std::string mapid;      // likewise: "01" names other files than "1"
  std::int32_t MapID = 0;
  // The command line's rectangles, then those of each regions file, in the order given, always
  // in cells: a rectangle of blocks becomes the cells of those blocks. Empty only in a dry run.
  std::vector<Rectangle> rectangles;
  Unit unit = Unit::kCells;  // as the rectangles were typed, for messages
  bool keepOnly = false;     // --keep-only: remove every block but the rectangles'
  bool dryRun = false;       // -n, --dry-run
  bool verbose = false;      // -v, --verbose
  bool sync = false;         // --sync
  bool inPlace = false;      // -i, --in-place
  Format format = Format::kText;
  std::optional<std::string> picture;          // --picture FILE, the name as typed
  std::optional<std::string> outputDirectory;  // -o, --output-dir DIR
  std::optional<std::string> restoreSuffix;    // --restore's SUFFIX; none: the latest set

  // The summary is printed by a dry run and by a verbose run.
  bool printsSummary() const { return dryRun || verbose; }
};

}  // namespace tazmel
