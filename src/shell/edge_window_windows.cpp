// Windows only: the Edge app window's process, the session window and the
// open-file dialog, all on one thread (see edge_window.h).
#include "shell/edge_window.h"

#include <objbase.h>
#include <commdlg.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win32.h"
#include "shell/file_dialog_text.h"

namespace shell {

using common::Error;

namespace {

constexpr UINT kPresent = WM_APP + 1;
constexpr UINT kClose = WM_APP + 2;
constexpr UINT kDialog = WM_APP + 3;
constexpr const wchar_t* kSessionClass = L"CorvaneSimulatorSession";
// The started msedge.exe may end at once, having handed the page to an Edge
// already running on the profile (one left over from a copy that did not end
// cleanly, or one Edge kept running in the background): that Edge's window,
// found by its title once the page has loaded, stands for the program's
// window from then on. How long to look for it.
constexpr auto kHandOffGrace = std::chrono::seconds(15);
// How often the loop looks at the window: Windows tells no other process
// when a window goes.
constexpr DWORD kWatchMs = 250;
// A dialog request that waited this long for the thread to take it up is
// given up: the page gets an error and the thread, when it gets there, shows
// nothing (a dialog owned by Edge's window disables it and joins the two
// programs' input, so it must never come up late or linger).
constexpr auto kDialogStart = std::chrono::seconds(10);

struct DialogRequest {
  std::wstring title, filter;
  std::promise<common::Result<std::string>> result;
  // Whichever of the two the session thread or the waiting caller sets first
  // decides: shown, or given up.
  std::atomic<int> state{0};  // 0 waiting, 1 started, 2 given up
};

// The running window's state: written by the session thread, read by others
// under `mu` (the handle is only posted to, never waited on, elsewhere).
std::mutex mu;
HWND sessionWindow = nullptr;
std::atomic<bool> running{false};
// Set by CloseEdgeWindow, which may come before the loop runs (Ctrl+C while
// the program starts): the loop checks it on every turn, and the run's end
// clears it.
std::atomic<bool> closeRequested{false};

// Owned by the session thread.
struct Session {
  std::wstring program, commandLine, title;
  HANDLE process = nullptr;  // the started msedge.exe while it runs
  DWORD pid = 0;
  // Edge's window once found: from then on the run lasts as long as it does,
  // whatever becomes of the process (Edge may stay in the background).
  HWND window = nullptr;
  // After the started process ended without a window: until when its
  // window is looked for by title.
  std::chrono::steady_clock::time_point handOffDeadline;
  bool done = false;
  bool closed = false;  // onClose already ran
  std::function<void()> onClose;
};
Session* session = nullptr;  // the session thread's own, for its window procedure

Error win32Error(const std::string& what, DWORD code = GetLastError()) {
  return Error(what + ": " + platform::Win32ErrorText(code), "syscall", static_cast<int>(code));
}

// Starts Edge without a shell and without handing it any of this program's
// handles (the instance lock and the sockets stay ours alone).
common::Result<PROCESS_INFORMATION> startEdge(const Session& s) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = s.commandLine;  // CreateProcessW may write to it
  if (!CreateProcessW(s.program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return win32Error("start " + platform::Narrow(s.program));
  }
  CloseHandle(pi.hThread);
  return pi;
}

struct FindByProcess {
  DWORD pid;
  HWND found = nullptr;
};

// A visible top-level window of `pid` without an owner: Edge's app window
// (its other top-level windows are hidden or owned pop-ups).
BOOL CALLBACK matchProcessWindow(HWND w, LPARAM p) {
  auto& f = *reinterpret_cast<FindByProcess*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != f.pid || !IsWindowVisible(w) || GetWindow(w, GW_OWNER) != nullptr) return TRUE;
  f.found = w;
  return FALSE;
}

// A visible top-level window titled `title` that is not this program's own.
HWND pageWindow(const std::wstring& title) {
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, nullptr, title.c_str())) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != GetCurrentProcessId() && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

HWND edgeWindow(const Session& s) {
  if (s.window != nullptr) return s.window;
  if (s.process != nullptr) {
    FindByProcess f{s.pid};
    EnumWindows(matchProcessWindow, reinterpret_cast<LPARAM>(&f));
    if (f.found != nullptr) return f.found;
  }
  // Edge names the app window after the page.
  return pageWindow(s.title);
}

void present(Session& s) {
  HWND w = edgeWindow(s);
  if (w == nullptr) {
    // Edge runs without the window (the user closed it while Edge stayed
    // for something else): a second start on the same profile opens a new
    // window in that Edge and ends.
    if (auto pi = startEdge(s)) CloseHandle(pi->hProcess);
    return;
  }
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  SetForegroundWindow(w);
}

BOOL CALLBACK closeProcessWindow(HWND w, LPARAM p) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == static_cast<DWORD>(p) && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == nullptr) {
    PostMessageW(w, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

void closeEdge(const Session& s) {
  if (s.window != nullptr) {
    PostMessageW(s.window, WM_CLOSE, 0, 0);
  } else if (s.process != nullptr) {
    EnumWindows(closeProcessWindow, static_cast<LPARAM>(s.pid));
  } else if (HWND page = pageWindow(s.title)) {
    PostMessageW(page, WM_CLOSE, 0, 0);
  }
}

void runOnClose(Session& s) {
  if (s.closed) return;
  s.closed = true;
  if (s.onClose) s.onClose();
}

void showDialog(Session& s, DialogRequest& r) {
  int waiting = 0;
  if (!r.state.compare_exchange_strong(waiting, 1)) return;  // given up by the caller
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  // Owned by Edge's window, so the dialog comes up in front of it (the user
  // just clicked there) and keeps it modal while open. The ownership, and
  // the shared input it brings, ends with the dialog.
  ofn.hwndOwner = edgeWindow(s);
  ofn.lpstrFilter = r.filter.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = r.title.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&ofn)) {
    const DWORD code = CommDlgExtendedError();
    if (code == 0) {
      r.result.set_value(std::string());  // cancelled
    } else {
      r.result.set_value(FileDialogError(code));
    }
    return;
  }
  file.resize(wcslen(file.c_str()));
  r.result.set_value(platform::Narrow(file));
}

// The run ends when Edge's window is gone, once it was found; before that,
// when the started process ended and no window with the page's title came
// within the grace period.
void watchWindow(Session& s) {
  if (s.window != nullptr) {
    if (!IsWindow(s.window)) s.done = true;
    return;
  }
  s.window = edgeWindow(s);
  if (s.window == nullptr && s.process == nullptr && std::chrono::steady_clock::now() > s.handOffDeadline) {
    s.done = true;
  }
}

void failDialog(LPARAM p, const char* why) {
  std::unique_ptr<std::shared_ptr<DialogRequest>> req(reinterpret_cast<std::shared_ptr<DialogRequest>*>(p));
  (*req)->result.set_value(Error(why));
}

LRESULT CALLBACK sessionProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  Session* s = session;
  switch (msg) {
    case kPresent:
      if (s != nullptr) present(*s);
      return 0;
    case kClose:
    case WM_CLOSE:
      closeRequested = true;  // the loop closes Edge's window and ends
      return 0;
    case kDialog: {
      std::unique_ptr<std::shared_ptr<DialogRequest>> req(reinterpret_cast<std::shared_ptr<DialogRequest>*>(lp));
      if (s != nullptr) showDialog(*s, **req);
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows ends the process once this returns: stop and save now.
      if (wp && s != nullptr) {
        runOnClose(*s);
        s->done = true;
      }
      return 0;
    default:
      return DefWindowProcW(w, msg, wp, lp);
  }
}

// The session thread: its loop waits for Edge's process and for messages.
common::Status sessionLoop(Session& s) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = sessionProc;
  wc.hInstance = inst;
  wc.lpszClassName = kSessionClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return win32Error("register the session window");
  }
  // Top-level (not message-only): only those receive the end-of-session
  // broadcast. Never shown. Without a desktop to put it on (Wine with no
  // display) a message-only window still carries the requests.
  HWND hidden = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionClass, kSessionClass, WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, inst, nullptr);
  if (hidden == nullptr) {
    hidden = CreateWindowExW(0, kSessionClass, kSessionClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
  }
  if (hidden == nullptr) return win32Error("create the session window");
  session = &s;
  if (closeRequested) {  // stopped before the window was up: no Edge at all
    session = nullptr;
    DestroyWindow(hidden);
    return common::Ok();
  }

  auto pi = startEdge(s);
  if (!pi) {
    session = nullptr;
    DestroyWindow(hidden);
    return pi.error();
  }
  s.process = pi->hProcess;
  s.pid = pi->dwProcessId;
  {
    std::lock_guard lock(mu);
    sessionWindow = hidden;
  }

  while (!s.done) {
    if (closeRequested) {
      closeEdge(s);
      break;
    }
    const DWORD handles = s.process != nullptr ? 1 : 0;
    const DWORD r = MsgWaitForMultipleObjectsEx(handles, &s.process, kWatchMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (handles == 1 && r == WAIT_OBJECT_0) {
      CloseHandle(s.process);
      s.process = nullptr;
      s.handOffDeadline = std::chrono::steady_clock::now() + kHandOffGrace;
    }
    watchWindow(s);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  {
    std::lock_guard lock(mu);
    sessionWindow = nullptr;
  }
  // Requests posted before the line above are answered, not lost.
  MSG m;
  while (PeekMessageW(&m, hidden, kDialog, kDialog, PM_REMOVE)) failDialog(m.lParam, "the window closed before the dialog opened");
  session = nullptr;
  DestroyWindow(hidden);
  if (s.process != nullptr) CloseHandle(s.process);
  return common::Ok();
}

HWND currentSessionWindow() {
  std::lock_guard lock(mu);
  return sessionWindow;
}

std::string environmentVariable(const std::string& name) {
  const std::wstring wname = platform::Widen(name);
  std::wstring buf(32767, L'\0');
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return platform::Narrow(buf);
}

// The default value of msedge.exe's App Paths key, unexpanded.
std::string appPathValue(bool machine) {
  constexpr const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS) {
      continue;
    }
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    std::wstring value(MAX_PATH, L'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS rc = RegGetValueW(key, nullptr, nullptr, kFlags, nullptr, value.data(), &bytes);
    if (rc == ERROR_MORE_DATA) {
      value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
      bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
      rc = RegGetValueW(key, nullptr, nullptr, kFlags, nullptr, value.data(), &bytes);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) continue;
    value.resize(wcslen(value.c_str()));
    if (!value.empty()) return platform::Narrow(value);
  }
  return {};
}

bool isFile(const std::string& path) {
  const DWORD a = GetFileAttributesW(platform::Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

EdgeLookup SystemEdgeLookup() { return EdgeLookup{environmentVariable, appPathValue, isFile}; }

common::Status RunEdgeWindow(const WindowLaunch& launch, const std::string& title,
                             const std::function<void()>& onClose) {
  if (!launch.edge) return Error("no Edge to open the window in");
  if (running.exchange(true)) return Error("the window is already open");
  Session s;
  s.program = platform::Widen(launch.program);
  s.commandLine = platform::Widen(launch.commandLine);
  s.title = platform::Widen(title);
  s.onClose = onClose;
  common::Status st = common::Ok();
  // A thread of its own: its COM apartment and message loop are this
  // window's alone, whatever the calling thread did before.
  std::thread t([&] {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    st = sessionLoop(s);
    if (st) runOnClose(s);
    if (SUCCEEDED(com)) CoUninitialize();
  });
  t.join();
  closeRequested = false;
  running = false;
  return st;
}

void PresentEdgeWindow() {
  if (HWND w = currentSessionWindow()) PostMessageW(w, kPresent, 0, 0);
}

void CloseEdgeWindow() {
  closeRequested = true;
  if (HWND w = currentSessionWindow()) PostMessageW(w, kClose, 0, 0);
}

bool EdgeWindowRunning() { return currentSessionWindow() != nullptr; }

common::Result<std::string> EdgeOpenFileDialog(const std::string& title, const std::string& filterLabel,
                                               const std::vector<std::string>& patterns) {
  auto req = std::make_shared<DialogRequest>();
  req->title = platform::Widen(title);
  req->filter = platform::Widen(FileDialogFilter(filterLabel, patterns));
  auto future = req->result.get_future();
  HWND w = currentSessionWindow();
  auto* posted = new std::shared_ptr<DialogRequest>(req);
  if (w == nullptr || !PostMessageW(w, kDialog, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
    return Error("no window to show a dialog on");
  }
  // A request that reached the loop ends with the dialog; one the loop never
  // reached (the window closed in between, or the thread is stuck) would
  // wait forever.
  const auto giveUp = std::chrono::steady_clock::now() + kDialogStart;
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (req->state != 0) continue;
    const bool closed = currentSessionWindow() == nullptr;
    if (!closed && std::chrono::steady_clock::now() < giveUp) continue;
    int waiting = 0;
    if (req->state.compare_exchange_strong(waiting, 2)) {
      return Error(closed ? "the window closed before the dialog opened" : "the window did not answer; try again");
    }
  }
  return future.get();
}

}  // namespace shell
