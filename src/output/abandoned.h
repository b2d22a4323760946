// The tool's temporary names that outlived the run that made them.
#pragma once

#include "files.h"

namespace tazmel {

// Temporary names that outlived their run. An output placed alone is locked by its run while
// that lives, so one whose lock can be taken is abandoned. A journal being written has no other
// name, and only a run that holds the folder's lock writes one: such names are removed only by
// a run that holds that lock itself (`locked`).
void removeAbandoned(const Folder& folder, bool locked);

}  // namespace tazmel
