// Windows only: Explorer started on a folder (see explorer.h).
#include <string>

#include "platform/explorer.h"
#include "platform/win32.h"

namespace platform {

// Explorer's path is built from the system's Windows folder rather than found by a search, and the
// quoted command line is passed separately.
common::Status StartExplorer(const std::string& folder) {
  wchar_t windows[MAX_PATH];
  const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // Zero means failure, and MAX_PATH or more means the buffer was too small; both report the last
  // Win32 error.
  if (n == 0 || n >= MAX_PATH) {
    const DWORD code = GetLastError();
    return ExplorerError(folder, common::Error(Win32ErrorText(code), "syscall", static_cast<int>(code)));
  }
  const std::wstring program = std::wstring(windows) + L"\\explorer.exe";
  std::wstring cmd = Widen(ExplorerCommandLine(folder));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command-line buffer, so cmd is a mutable copy.
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    const DWORD code = GetLastError();
    return ExplorerError(folder, common::Error(Win32ErrorText(code), "syscall", static_cast<int>(code)));
  }
  // Both handles are closed at once because the start is not waited on; Explorer keeps running.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return common::Ok();
}

}  // namespace platform
