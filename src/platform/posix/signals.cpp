/*
 * Blocks the signals that ask a run to end while the object lives and keeps the earlier mask,
 * which the destructor puts back.
 */
#include "signals.h"

#include <signal.h>

namespace tazmel {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

struct SignalDeferral::Held {
  sigset_t deferred;
  sigset_t previous;
};

SignalDeferral::SignalDeferral() : held_(std::make_unique<Held>()) {
  sigemptyset(&held_->deferred);
  for (const int signal : kEndingSignals) sigaddset(&held_->deferred, signal);
  sigprocmask(SIG_BLOCK, &held_->deferred, &held_->previous);
}

SignalDeferral::~SignalDeferral() {
  sigprocmask(SIG_SETMASK, &held_->previous, nullptr);
}

bool SignalDeferral::absorb() {
  sigset_t ours;
  sigemptyset(&ours);
  for (const int signal : kEndingSignals) {
    // A signal that was blocked before this object came is left pending for whoever blocked it.
    if (sigismember(&held_->previous, signal) == 0) sigaddset(&ours, signal);
  }
  const timespec none{0, 0};
  bool any = false;
  while (sigtimedwait(&ours, nullptr, &none) > 0) any = true;
  return any;
}

void SignalDeferral::holdUntilExit() {
  // The destructor sets this mask, so it leaves the signals blocked. From here on absorb and
  // signalPending skip them all and return false.
  sigorset(&held_->previous, &held_->previous, &held_->deferred);
}

bool SignalDeferral::signalPending() const {
  sigset_t pending;
  sigpending(&pending);
  for (const int signal : kEndingSignals) {
    if (sigismember(&pending, signal) == 1 && sigismember(&held_->previous, signal) == 0)
      return true;
  }
  return false;
}

}  // namespace tazmel
