// Windows form of program_files.cpp: the program is a portable folder with
// its scan worker beside it, never an installed layout.
#ifdef _WIN32
#include "platform/program_files.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/path_text.h"

namespace platform {

namespace fs = std::filesystem;

common::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call repeats: 260, 520, 1040 characters.
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // Zero means failure; the Win32 error code is kept.
    if (n == 0) return common::Error("GetModuleFileNameW failed", "syscall", static_cast<int>(::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  std::error_code ec;
  const fs::path exe(buf);
  // When canonicalising fails, the module path is used as the system gave it.
  const fs::path canon = fs::canonical(exe, ec);
  return common::Utf8FromPath(ec ? exe : canon);
}

ProgramFiles locateProgramFiles(const std::string& executable) {
  ProgramFiles f;
  f.Executable = executable;
  // The worker, with .exe, always sits beside the executable; Installed stays false.
  f.ScanWorker = common::Utf8FromPath(common::PathFromUtf8(executable).parent_path() /
                                       common::PathFromUtf8(std::string(kScanWorkerName) + ".exe"));
  return f;
}

common::Result<ProgramFiles> LocateProgramFiles() {
  auto exe = ExecutablePath();
  if (!exe) return exe.error();
  return locateProgramFiles(*exe);
}

std::string UserDataHome() {
  const char* local = std::getenv("LOCALAPPDATA");
  // Empty when LOCALAPPDATA is unset or empty.
  return local && *local ? local : "";
}

}  // namespace platform

#endif  // _WIN32
