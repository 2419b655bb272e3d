#include "platform/stop_signal.h"
#include "platform/win32.h"

namespace platform {

namespace {

HANDLE stopEvent() {
  static HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return ev;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  SetEvent(stopEvent());
  // Closing the console ends the process when this handler returns: give
  // the main thread time to save and stop first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(4000);
  return TRUE;
}

}  // namespace

void CatchStopSignals() {
  stopEvent();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void ReleaseStopSignals() {}

void WaitForStopSignal() { WaitForSingleObject(stopEvent(), INFINITE); }

void RequestStop() { SetEvent(stopEvent()); }

}  // namespace platform
