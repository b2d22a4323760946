// The outputs that a run of the tool makes of a map's patch files: copies, or cuts in place.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "files.h"
#include "output_set.h"
#include "patch_files.h"

namespace tazmel {

// How the copies are named: beside the inputs they must not take the inputs' names; in a folder
// of their own they are a set ready to use.
enum class CopyNames { kWithSuffix, kAsInputs };

// One output per input present, in `folder`, named like the input (with ".wfg" appended, for
// kWithSuffix); and the removal of the copies that an earlier run left there of a group now
// absent, so that the copies present after the run all come from it.
std::vector<OutputTarget> copyTargets(const Folder& folder, const PatchFiles& in, CopyNames names);
// The outputs of `set` for the files present, which begins with the targets above or those
// below.
PatchCopies patchCopies(OutputSet& set, const PatchFiles& in);
// The same of outputs outside any set, one per input present.
PatchCopies patchCopies(std::vector<OutputFile>& outputs, const PatchFiles& in);

// One output per input present that takes the input's own name; each input, the very file that was
// read, is kept under its name + `backupSuffix`. Inputs that are symbolic links are refused:
// replacing one would replace the link, not the file.
Result<std::vector<OutputTarget>> replacementTargets(const Folder& folder, const PatchFiles& in,
                                                     const std::string& backupSuffix);

}  // namespace tazmel
