// One whole run over a map's patch files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "passes.h"
#include "selection.h"

namespace tazmel {

struct FilterOptions {
  bool sync = false;    // flush what is written, and the folder, to the disk before relying on it
  bool dryRun = false;  // read and check everything, write nothing but the picture
  // Replace the inputs themselves, keeping each original under its name + Report::backupSuffix.
  bool inPlace = false;
  std::optional<std::string> outputDirectory;  // where the copies go; none: beside the inputs
  // Where to draw the map: a page for a name ending in .html or .htm, a PNG otherwise.
  std::optional<std::string> picture;
  std::vector<Rectangle> rectangles;  // outlined in the picture, counted one by one
  bool countPerRectangle = false;     // fill Report::rectangles, for the summary
  // Receives a line for the user (without the "tazmel: " prefix) while the run goes on.
  std::function<void(const std::string& line)> tell;
};

// Writes the five copies without the patches of the selected blocks, or in place of the
// inputs. Either all five appear under their final names, or none changes and the error says
// why.
Result<Report> filterPatches(const std::string& directory, const std::string& mapid,
                             const BlockSelection& mapblocks, const FilterOptions& options = {});

}  // namespace tazmel
