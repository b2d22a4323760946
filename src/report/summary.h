// The table that a dry run and a verbose run print: per file, what the copy keeps and removes.
#pragma once

#include <string>

#include "passes.h"

namespace tazmel {

// An aligned table, one row per file, then a line on the blocks selected, then, when the report
// holds them, what each rectangle removes on its own; ends in a newline.
std::string formatSummary(const Report& report);

}  // namespace tazmel
