// Holds back what asks a run to end (Ctrl-C, a polite kill, a closed terminal or console window)
// while names change, so that it takes effect only once the folder is consistent again.
#pragma once

#include <memory>

namespace tazmel {

class SignalDeferral {
 public:
  SignalDeferral();
  // Restores the earlier mask; a signal that came meanwhile takes effect here.
  ~SignalDeferral();
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;

  // True once one of the held-back signals has arrived.
  bool signalPending() const;
  // Takes the held-back signals that arrived, so that the run can say itself how it ended (done,
  // or stopped with nothing changed) rather than end by the signal. True if there was one.
  bool absorb();
  // The run's work is done: signals that ask it to end stay held back until the process exits,
  // so that its status says done.
  void holdUntilExit();

 private:
  struct Held;  // what each system keeps
  std::unique_ptr<Held> held_;
};

}  // namespace tazmel
