// A stand-in for msedge.exe in the Windows tests: records how it was started
// and behaves like Edge where the program relies on it.
//
// - Each start appends to the log (FAKE_MSEDGE_LOG, else fake-msedge.log in
//   the --user-data-dir folder): "start pid=N handoff=0|1", the command line
//   as "line=...", each argument as split by CommandLineToArgvW as "arg=...",
//   then "end".
// - A start while another fake runs on the same --user-data-dir hands off to
//   it, as Edge does, and exits 0 at once. The one that stays holds the
//   folder's "lockfile" open, deleted when it ends, as Edge does, unless
//   FAKE_MSEDGE_LOCKFILE=0 (Edge started otherwise, or an older one).
// - Otherwise it shows a window titled FAKE_MSEDGE_TITLE (default "Corvane
//   SNMP Simulator"), minimised, unless FAKE_MSEDGE_WINDOW=0, logs "shown",
//   "restored", "activated" and "closed" as they happen, and stays until
//   killed, closed, or a file named like the log plus ".quit" appears. A file
//   named like the log plus ".close" closes the window as the user would;
//   with FAKE_MSEDGE_STAY=1 the process outlives its window, as Edge does
//   when it keeps running in the background.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::wstring logPath;
bool shown = false;  // sizes before the window first shows are not the test's

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void logLine(const std::string& line) {
  // Opened per line so the test can read the file while the fake runs.
  HANDLE f = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (shown && (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED)) logLine("restored");
      break;
    case WM_ACTIVATE:
      if (shown && LOWORD(wp) != WA_INACTIVE) logLine("activated");
      break;
    case WM_CLOSE:
      logLine("closed");
      if (env(L"FAKE_MSEDGE_STAY") == L"1") {
        DestroyWindow(w);
      } else {
        PostQuitMessage(0);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring dataDir;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a.rfind(L"--user-data-dir=", 0) == 0) dataDir = a.substr(16);
  }
  logPath = env(L"FAKE_MSEDGE_LOG");
  if (logPath.empty()) logPath = (dataDir.empty() ? std::wstring(L".") : dataDir) + L"\\fake-msedge.log";

  // Edge runs one browser process per profile folder.
  std::wstring mutexName = L"Local\\corvane-fake-msedge-";
  for (wchar_t c : dataDir) mutexName += (c == L'\\' || c == L':' || c == L'/') ? L'_' : c;
  HANDLE profile = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  const bool handoff = GetLastError() == ERROR_ALREADY_EXISTS;

  logLine("start pid=" + std::to_string(GetCurrentProcessId()) + " handoff=" + (handoff ? "1" : "0"));
  logLine("line=" + utf8(GetCommandLineW()));
  for (int i = 1; i < argc; ++i) logLine("arg=" + utf8(argv[i]));
  logLine("end");
  LocalFree(argv);
  if (handoff) return 0;
  HANDLE lock = INVALID_HANDLE_VALUE;
  if (!dataDir.empty() && env(L"FAKE_MSEDGE_LOCKFILE") != L"0") {
    lock = CreateFileW((dataDir + L"\\lockfile").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }

  HWND window = nullptr;
  if (env(L"FAKE_MSEDGE_WINDOW") != L"0") {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = inst;
    wc.lpszClassName = L"Chrome_WidgetWin_1";
    RegisterClassW(&wc);
    std::wstring title = env(L"FAKE_MSEDGE_TITLE");
    if (title.empty()) title = L"Corvane SNMP Simulator";
    window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             640, 400, nullptr, nullptr, inst, nullptr);
    if (window == nullptr) {
      logLine("no window: error " + std::to_string(GetLastError()));
    } else {
      ShowWindow(window, SW_SHOWMINNOACTIVE);
      shown = true;
      logLine("shown");
    }
  }
  const std::wstring quitFile = logPath + L".quit", closeFile = logPath + L".close";
  bool quit = false;
  while (!quit && GetFileAttributesW(quitFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (window != nullptr && GetFileAttributesW(closeFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      window = nullptr;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) quit = true;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  logLine("exit");
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  CloseHandle(profile);
  return 0;
}
