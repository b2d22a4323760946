// What --help prints.
#pragma once

#include <string>

namespace tazmel {

std::string helpText();

// What a window that Explorer opened for the tool, without arguments, shows a user who may never
// have used a command line: what the tool is, a first command, and the page that needs none.
std::string firstStepsGuide();

// The last line in such a window.
inline constexpr const char* kPressAKey = "Press a key to close this window.";

}  // namespace tazmel
