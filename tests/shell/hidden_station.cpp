// Windows test tool: runs a program on a window station of its own, which no
// user sees, as a service or an SSH login runs it:
//   hidden-station.exe PROGRAM [ARGUMENTS...]
// Prints the new station's flags, waits for the program and exits with its
// exit code (3 when the station cannot be made, 4 when the program cannot
// be started).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::puts("usage: hidden-station.exe PROGRAM [ARGUMENTS...]");
    return 2;
  }
  HWINSTA shown = GetProcessWindowStation();
  HWINSTA hidden = CreateWindowStationW(L"CorvaneHiddenStation", 0, WINSTA_ALL_ACCESS, nullptr);
  if (hidden == nullptr) {
    std::printf("cannot make a window station: error %lu\n", GetLastError());
    return 3;
  }
  // A desktop is made on the process's own station.
  SetProcessWindowStation(hidden);
  HDESK desk = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(shown);
  if (desk == nullptr) {
    std::printf("cannot make a desktop: error %lu\n", GetLastError());
    return 3;
  }
  USEROBJECTFLAGS flags{};
  GetUserObjectInformationW(hidden, UOI_FLAGS, &flags, sizeof flags, nullptr);
  std::printf("station flags %lu\n", flags.dwFlags);
  std::fflush(stdout);

  // The command line after this tool's own name, as given.
  std::wstring line = GetCommandLineW();
  const std::wstring self = argv[0];
  size_t at = line.find(self);
  at = at == std::wstring::npos ? 0 : at + self.size();
  if (at < line.size() && line[at] == L'"') ++at;
  while (at < line.size() && line[at] == L' ') ++at;
  std::wstring child = line.substr(at);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  wchar_t desktop[] = L"CorvaneHiddenStation\\Default";
  si.lpDesktop = desktop;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, child.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("cannot start %ls: error %lu\n", argv[1], GetLastError());
    return 4;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD rc = 1;
  GetExitCodeProcess(pi.hProcess, &rc);
  return static_cast<int>(rc);
}
