#ifndef _WIN32
#include "platform/program_files.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace platform {

namespace fs = std::filesystem;

namespace {

bool executableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

common::Result<std::string> ExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return common::Error(ec.message(), "syscall", ec.value());
  auto canon = fs::canonical(exe, ec);
  return ec ? exe.string() : canon.string();
}

ProgramFiles locateProgramFiles(const std::string& executable) {
  ProgramFiles f;
  f.Executable = executable;
  const fs::path dir = fs::path(executable).parent_path();
  const fs::path beside = dir / kScanWorkerName;
  const fs::path installed = (dir / CORVANE_SCAN_WORKER_FROM_BIN / kScanWorkerName).lexically_normal();
  if (!executableFile(beside) && executableFile(installed)) {
    f.ScanWorker = installed.string();
    f.Installed = true;
  } else {
    f.ScanWorker = beside.string();
  }
  return f;
}

common::Result<ProgramFiles> LocateProgramFiles() {
  auto exe = ExecutablePath();
  if (!exe) return exe.error();
  return locateProgramFiles(*exe);
}

std::string UserDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return (fs::path(home) / ".local" / "share").string();
  return "";
}

}  // namespace platform

#endif  // _WIN32
