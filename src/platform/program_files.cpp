/*
 * Linux forms: the executable path comes from /proc/self/exe, the scan worker is looked for beside
 * it and then in the install layout, and the data home follows the XDG rules.
 */
#ifndef _WIN32
#include "platform/program_files.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/path_text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

bool executableFile(const fs::path& p) {
  std::error_code ec;
  // Counts only a regular file that this process may execute.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

common::Result<std::string> ExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return common::Error(ec.message(), "syscall", ec.value());
  auto canon = fs::canonical(exe, ec);
  // When canonicalising fails, the link's target is returned as read.
  return common::Utf8FromPath(ec ? exe : canon);
}

ProgramFiles locateProgramFiles(const std::string& executable) {
  ProgramFiles f;
  f.Executable = executable;
  const fs::path dir = common::PathFromUtf8(executable).parent_path();
  const fs::path beside = dir / kScanWorkerName;
  const fs::path installed = (dir / CORVANE_SCAN_WORKER_FROM_BIN / kScanWorkerName).lexically_normal();
  // The path beside the executable wins unless it is missing and the installed one exists; only
  // then is the program Installed.
  if (!executableFile(beside) && executableFile(installed)) {
    f.ScanWorker = common::Utf8FromPath(installed);
    f.Installed = true;
  } else {
    f.ScanWorker = common::Utf8FromPath(beside);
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
  // A relative XDG_DATA_HOME falls through to HOME.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return common::Utf8FromPath(common::PathFromUtf8(home) / ".local" / "share");
  return "";
}

}  // namespace platform

#endif  // _WIN32
