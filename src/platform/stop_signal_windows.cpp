#include "platform/stop_signal.h"
#include "platform/win32.h"

namespace platform {

namespace {

HANDLE stopEvent() {
  static HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return ev;
}

HANDLE finishedEvent() {
  static HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return ev;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  SetEvent(stopEvent());
  // Closing the console ends the process when this handler returns, and
  // Windows ends it anyway about five seconds after: wait for the main
  // thread to save and stop, no longer than that.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(finishedEvent(), 4500);
  }
  return TRUE;
}

// A console program that loads user32 is told of log-off and shut-down only
// through a top-level window, never by the console events above; without
// one it is ended without saving. Hidden, on a thread of its own, in every
// mode.
LRESULT CALLBACK sessionProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION) return TRUE;
  if (msg == WM_ENDSESSION) {
    // Windows ends the process once this returns.
    if (wp) {
      SetEvent(stopEvent());
      WaitForSingleObject(finishedEvent(), 4500);
    }
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

DWORD WINAPI sessionThread(void*) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = sessionProc;
  wc.hInstance = inst;
  wc.lpszClassName = L"CorvaneSimulatorEndSession";
  if (!RegisterClassExW(&wc)) return 1;
  if (!CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, wc.lpszClassName, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                       inst, nullptr)) {
    return 1;
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}

}  // namespace

void CatchStopSignals() {
  stopEvent();
  finishedEvent();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (HANDLE t = CreateThread(nullptr, 0, sessionThread, nullptr, 0, nullptr)) CloseHandle(t);
}

void ReleaseStopSignals() {}

void WaitForStopSignal() { WaitForSingleObject(stopEvent(), INFINITE); }

void RequestStop() { SetEvent(stopEvent()); }

void StopFinished() { SetEvent(finishedEvent()); }

}  // namespace platform
