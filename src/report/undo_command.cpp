/*
 * Joins the restore command from three arguments, all quoted by the one function that
 * systemQuoting() selects, with the folder made absolute before quoting.
 */
#include "undo_command.h"

#include "process.h"
#include "text.h"

namespace tazmel {

std::string undoDirectory(const Request& request) {
  return absoluteForm(request.directory);
}

std::string undoCommand(const Request& request, const std::string& backupSuffix) {
  const auto quoted = systemQuoting() == Quoting::kWindows ? windowsQuote : shellQuote;
  return "tazmel --restore " + quoted(undoDirectory(request)) + " " + quoted(request.mapid) + " " +
         quoted(backupSuffix);
}

}  // namespace tazmel
