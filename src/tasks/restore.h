// Putting back the originals that an in-place run kept as backups.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "output_set.h"
#include "request.h"

namespace tazmel {

struct RestoreReport {
  std::string suffix;               // the backup set put back: ".bak" or ".bak.N"
  std::vector<std::string> inputs;  // the files given back their originals, as messages name them
  // In a dry run, what would stop the real one after the backups were found.
  std::optional<Error> outputProblem;
};

// Hears what the restore will do once everything is checked, before any name changes: a failure
// to pass it on stops the restore with nothing changed.
using AnnounceRestore = std::function<Status(const RestoreReport& report)>;

// Puts the backup set that the request names (the latest, without a suffix) back under the
// inputs' names, all or none, as one switch of an output set; the backup names are gone after.
// Refuses, changing nothing, when a backup of the set is missing or not a regular file, or when
// an input's name holds a file that is neither its backup nor the cut an in-place run left. A dry
// run only checks and says what would happen.
Result<RestoreReport> restoreBackups(const Request& request, const Tell& tell = {},
                                     const AnnounceRestore& announce = {});

// What a restore did, or would do in a dry run; each line ends in '\n'.
std::string formatRestoreReport(const RestoreReport& report, bool dryRun);

}  // namespace tazmel
