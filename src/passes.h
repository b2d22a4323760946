// The two passes over a map's patch files: map patches, then sta patches. Each copies every
// entry whose block is not selected, in input order, and refuses inconsistent input.
#pragma once

#include <string>
#include <vector>

#include "buffered_io.h"
#include "error.h"
#include "patch_files.h"
#include "selection.h"

namespace tazmel {

struct Report {
  std::vector<std::string> warnings;  // each one line, without the "tazmel: warning: " prefix
  std::string backupSuffix;           // in place: what the originals' names were given
};

Status filterMapPatches(const PatchFiles& in, PatchCopies& out, const BlockSelection& mapblocks,
                        Workspace& io, Report& report);
Status filterStaPatches(const PatchFiles& in, PatchCopies& out, const BlockSelection& mapblocks,
                        Workspace& io, Report& report);

}  // namespace tazmel
