// The command that undoes an in-place run, printed after it.
#pragma once

#include <string>

#include "request.h"

namespace tazmel {

// The request's folder as an absolute path, so that the command works from any folder.
std::string undoDirectory(const Request& request);

// "tazmel --restore DIR MAPID SUFFIX", each quoted for a shell.
std::string undoCommand(const Request& request, const std::string& backupSuffix);

}  // namespace tazmel
