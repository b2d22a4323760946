// One whole run over a map's patch files.
#pragma once

#include <functional>

#include "error.h"
#include "output_set.h"
#include "passes.h"
#include "request.h"

namespace tazmel {

// Hears the run's report once everything is written and checked, before any name changes: a
// failure to pass it on (output that cannot be written) stops the run with nothing changed.
using Announce = std::function<Status(const Report& report)>;

// Writes the five copies without the patches of the blocks that the request's rectangles touch
// (with only those, for --keep-only), or in place of the inputs. Either all five appear under
// their final names, or none changes and the error says why. `tell` hears what the user should
// know while the run goes on.
Result<Report> filterPatches(const Request& request, const Tell& tell = {},
                             const Announce& announce = {});

}  // namespace tazmel
