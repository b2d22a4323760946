// The summary and the check's report as one JSON document each, for programs: every number of
// the text forms, under names that stay put however the text is worded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "passes.h"

namespace tazmel {

// What a run in place adds to its summary, which the report alone does not know.
struct InPlaceSummary {
  bool dryRun = false;  // then the files would be replaced; else they were
  // The command that puts the originals back, and its parts; after a real run only.
  std::string undoCommand, undoDirectory, undoMapid;
};

// What the summary says beside the table: the run's problem on the output side is an error
// when the run fails for it, a note when only looking.
struct SummaryContext {
  bool dryRun = false;
  std::optional<InPlaceSummary> inPlace;
  bool outputProblemIsError = false;
};

// One document and a newline.
std::string summaryJson(const Report& report, const SummaryContext& context);
std::string checkJson(const CheckReport& report);

}  // namespace tazmel
