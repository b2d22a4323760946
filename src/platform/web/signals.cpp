#include "signals.h"

namespace tazmel {

// Nothing can be held back here: Node ends a run that Ctrl-C interrupts as a kill would, which
// the journal lets the next run repair, and a page stops its worker, whose files are its own,
// before any of them reaches the user.
struct SignalDeferral::Held {};

SignalDeferral::SignalDeferral() = default;
SignalDeferral::~SignalDeferral() = default;

bool SignalDeferral::signalPending() const {
  return false;
}

bool SignalDeferral::absorb() {
  return false;
}

void SignalDeferral::holdUntilExit() {}

}  // namespace tazmel
