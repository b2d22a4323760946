// The summary and the check's report as one JSON document each, for programs: every number of
// the text forms, under names that stay put however the text is worded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "passes.h"
#include "request.h"

namespace tazmel {

// One document and a newline.
// The run's problem on the output side is an error when the run fails for it (a dry run with
// rectangles), a note when only looking.
std::string summaryJson(const Report& report, const Request& request);
std::string checkJson(const CheckReport& report);

}  // namespace tazmel
