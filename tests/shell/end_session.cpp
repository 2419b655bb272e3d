// Windows test tool: ends the user's session for one program as Windows does
// at sign-out, without signing anyone out. Finds the program by its hidden
// session window (class CorvaneSimulatorEndSession), asks every top-level
// window of its process WM_QUERYENDSESSION, then sends each WM_ENDSESSION
// (TRUE, ENDSESSION_LOGOFF). Windows ends the process a few seconds after
// the last WM_ENDSESSION returns, so whatever the program must finish has
// to be finished by then: the caller looks at the program's files as soon as
// this returns. Prints what each window answered; exits 0 when every window
// agreed and answered, 2 when no session window exists, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

struct Windows {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND w, LPARAM p) {
  auto& f = *reinterpret_cast<Windows*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == f.pid) f.found.push_back(w);
  return TRUE;
}

}  // namespace

int main() {
  HWND session = FindWindowW(L"CorvaneSimulatorEndSession", nullptr);
  if (session == nullptr) {
    std::puts("no session window");
    return 2;
  }
  Windows all{0, {}};
  GetWindowThreadProcessId(session, &all.pid);
  EnumWindows(collect, reinterpret_cast<LPARAM>(&all));
  // Far beyond what Windows allows, so a handler that overstays shows up as
  // such rather than as a hang.
  constexpr UINT kLimitMs = 60000;
  int rc = 0;
  for (HWND w : all.found) {
    DWORD_PTR agreed = 0;
    if (!SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kLimitMs, &agreed) ||
        agreed == 0) {
      std::printf("window %p refused or did not answer WM_QUERYENDSESSION\n", static_cast<void*>(w));
      rc = 1;
    }
  }
  for (HWND w : all.found) {
    DWORD_PTR ignored = 0;
    // A window the program closed while ending (on an earlier window's
    // message) gets nothing, as at a real sign-out.
    if (!SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kLimitMs, &ignored) &&
        IsWindow(w)) {
      std::printf("window %p did not answer WM_ENDSESSION\n", static_cast<void*>(w));
      rc = 1;
    }
  }
  std::printf("ended the session of %zu windows of process %lu\n", all.found.size(),
              static_cast<unsigned long>(all.pid));
  return rc;
}
