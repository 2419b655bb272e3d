// Where the running program's own files are. A build folder (or a copy
// carried around as one folder) keeps the MIB scan worker beside the
// program; an installed copy keeps it in its private helper folder
// (libexec/corvane-sim/ beside bin/) and its data with the user.
#pragma once

#include <string>

#include "common/result.h"

namespace platform {

inline constexpr const char* kScanWorkerName = "corvane-mibscan";

struct ProgramFiles {
  std::string Executable;  // symbolic links resolved
  std::string ScanWorker;
  bool Installed = false;  // laid out by the install rules
};

// The running executable's path with symbolic links resolved.
common::Result<std::string> ExecutablePath();
// The files of the program at `executable`: the worker beside it when it is
// there, else the worker of the install layout when that is there (then the
// program counts as installed), else beside it (it may appear later).
ProgramFiles locateProgramFiles(const std::string& executable);
common::Result<ProgramFiles> LocateProgramFiles();

// The user's data home: $XDG_DATA_HOME when it is an absolute path (relative
// ones are ignored, as the XDG base directory rules say), else
// $HOME/.local/share; empty when neither is known.
std::string UserDataHome();

}  // namespace platform
