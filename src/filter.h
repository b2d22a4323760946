// One whole run over a map's patch files.
#pragma once

#include <string>

#include "error.h"
#include "passes.h"
#include "selection.h"

namespace tazmel {

// Writes the five copies without the patches of the selected blocks. Either all five copies
// appear under their final names, or none changes and the error says why.
Result<Report> filterPatches(const std::string& directory, const std::string& mapid,
                             const BlockSelection& mapblocks);

}  // namespace tazmel
