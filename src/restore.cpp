/*
 * restoreBackups returns a file error without reading its arguments; formatRestoreReport returns
 * empty text.
 */
#include "restore.h"

namespace tazmel {

Result<RestoreReport> restoreBackups(const Request&, const Tell&) {
  return fileError("--restore is not built yet");
}

std::string formatRestoreReport(const RestoreReport&, bool) {
  return {};
}

}  // namespace tazmel
