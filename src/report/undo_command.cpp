#include "undo_command.h"

#include <filesystem>

#include "text.h"

namespace tazmel {

std::string undoDirectory(const Request& request) {
  return std::filesystem::absolute(request.directory).string();
}

std::string undoCommand(const Request& request, const std::string& backupSuffix) {
  return "tazmel --restore " + shellQuote(undoDirectory(request)) + " " +
         shellQuote(request.mapid) + " " + shellQuote(backupSuffix);
}

}  // namespace tazmel
