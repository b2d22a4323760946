#include "signals.h"

#include <windows.h>

#include <atomic>

#include "process.h"

namespace tazmel {
namespace {

// The console calls its handler on a thread of its own, which reaches only static state: what
// asks the process to end is counted here, for the deferral in force.
std::atomic<int> deferrals{0};
std::atomic<bool> heldUntilExit{false};
std::atomic<bool> arrived{false};
HANDLE switchDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// The process ends with the status Ctrl-C gives, as it would have without the deferral.
constexpr UINT kInterruptedStatus = 0xC000013A;

// How long a closed console window waits for the switch: the system ends the process itself a
// few seconds after it asked.
constexpr DWORD kCloseWaitMilliseconds = 4500;

BOOL WINAPI onControl(DWORD event) {
  if (deferrals.load() == 0 && !heldUntilExit.load()) return FALSE;  // ends the process as usual
  arrived.store(true);
  const bool ending =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  // The process ends as soon as this returns: it returns once the names are consistent.
  if (ending) WaitForSingleObject(switchDone, kCloseWaitMilliseconds);
  return TRUE;
}

}  // namespace

struct SignalDeferral::Held {};

SignalDeferral::SignalDeferral() : held_(std::make_unique<Held>()) {
  if (deferrals.fetch_add(1) == 0) {
    ResetEvent(switchDone);
    SetConsoleCtrlHandler(onControl, TRUE);
  }
}

SignalDeferral::~SignalDeferral() {
  if (deferrals.fetch_sub(1) != 1 || heldUntilExit.load()) return;
  SetEvent(switchDone);
  if (arrived.exchange(false)) {
    restoreConsole();
    ExitProcess(kInterruptedStatus);
  }
  SetConsoleCtrlHandler(onControl, FALSE);
}

bool SignalDeferral::signalPending() const {
  return arrived.load();
}

bool SignalDeferral::absorb() {
  return arrived.exchange(false);
}

void SignalDeferral::holdUntilExit() {
  heldUntilExit.store(true);
  SetEvent(switchDone);
}

}  // namespace tazmel
