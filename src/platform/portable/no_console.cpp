// Systems whose tool runs in a terminal or a page, never in a window of its own that closes
// with it: nothing to set back, to keep open or to open.
#include "process.h"
#include "text.h"

namespace tazmel {

void restoreConsole() {}

bool aloneOnItsConsole() {
  return false;
}

void waitForAKey(const std::string&) {}

Status openInBrowser(const std::string& path) {
  return fileError("cannot open " + quote(path) + " in a browser from here");
}

}  // namespace tazmel
