// One whole run over a map's patch files.
#pragma once

#include "error.h"
#include "output_set.h"
#include "passes.h"
#include "request.h"

namespace tazmel {

// Writes the five copies without the patches of the blocks that the request's rectangles touch
// (with only those, for --keep-only), or in place of the inputs. Either all five appear under
// their final names, or none changes and the error says why. `tell` hears what the user should
// know while the run goes on.
Result<Report> filterPatches(const Request& request, const Tell& tell = {});

}  // namespace tazmel
