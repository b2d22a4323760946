// One whole run over a map's patch files.
#pragma once

#include <functional>
#include <string>

#include "error.h"
#include "passes.h"
#include "selection.h"

namespace tazmel {

struct FilterOptions {
  bool sync = false;  // flush the copies and the folder to the disk before the run ends
  // Replace the inputs themselves, keeping each original under its name + Report::backupSuffix.
  bool inPlace = false;
  // Receives a line for the user (without the "tazmel: " prefix) while the run goes on.
  std::function<void(const std::string& line)> tell;
};

// Writes the five copies without the patches of the selected blocks, or in place of the
// inputs. Either all five appear under their final names, or none changes and the error says
// why.
Result<Report> filterPatches(const std::string& directory, const std::string& mapid,
                             const BlockSelection& mapblocks, const FilterOptions& options = {});

}  // namespace tazmel
