/*
 * Blocks the ending signals while an object lives: the constructor saves the earlier mask and the
 * destructor puts it back, which lets a waiting signal through.
 */
#include "signals.h"

namespace tazmel {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

SignalDeferral::SignalDeferral() {
  sigemptyset(&deferred_);
  for (const int signal : kEndingSignals) sigaddset(&deferred_, signal);
  sigprocmask(SIG_BLOCK, &deferred_, &previous_);
}

SignalDeferral::~SignalDeferral() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool SignalDeferral::signalPending() const {
  sigset_t pending;
  sigpending(&pending);
  for (const int signal : kEndingSignals) {
    // A signal that was already blocked beforehand is not counted, as it stays blocked afterwards.
    if (sigismember(&pending, signal) == 1 && sigismember(&previous_, signal) == 0) return true;
  }
  return false;
}

}  // namespace tazmel
