// The tool's temporary names that outlived the run that made them.
#pragma once

#include <string>
#include <vector>

#include "files.h"

namespace tazmel {

// Temporary names that outlived their run. An output placed alone is locked by its run while
// that lives, so one whose lock can be taken is abandoned. A journal being written has no other
// name, and only a run that holds the folder's lock writes one: such names are removed only by
// a run that holds that lock itself.
enum class FolderLockHeld { kNo, kYes };
void removeAbandoned(const Folder& folder, FolderLockHeld lock);

// The temporary names of replacements whose journal is gone, as when one was removed by hand,
// found by a run that holds the folder's lock and finds no journal there. Those that are second
// names of files that the folder holds under other names go (SecondNames::kRemove); the others
// may hold the only copy of a file that such a replacement displaced: they are returned, to be
// named to the user and left alone.
enum class SecondNames { kLeave, kRemove };
std::vector<std::string> orphanedTemporaries(const Folder& folder, SecondNames secondNames);
// What a run says of such names.
std::string orphanNote(const Folder& folder, const std::vector<std::string>& orphans);

}  // namespace tazmel
