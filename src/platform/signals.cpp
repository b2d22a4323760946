/*
 * The constructor blocks the ending signals and the destructor restores the mask it found; in
 * between, arrivals stay pending to be asked about or taken.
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

bool SignalDeferral::absorb() {
  sigset_t ours;
  sigemptyset(&ours);
  for (const int signal : kEndingSignals) {
    if (sigismember(&previous_, signal) == 0) sigaddset(&ours, signal);
  }
  // With no time to wait, sigtimedwait takes a pending signal or fails at once, which ends the
  // loop.
  const timespec none{0, 0};
  bool any = false;
  while (sigtimedwait(&ours, nullptr, &none) > 0) any = true;
  return any;
}

void SignalDeferral::holdUntilExit() {
  sigorset(&previous_, &previous_, &deferred_);
}

bool SignalDeferral::signalPending() const {
  sigset_t pending;
  sigpending(&pending);
  for (const int signal : kEndingSignals) {
    // A signal blocked in the earlier mask does not count, as restoring that mask would not
    // deliver it.
    if (sigismember(&pending, signal) == 1 && sigismember(&previous_, signal) == 0) return true;
  }
  return false;
}

}  // namespace tazmel
