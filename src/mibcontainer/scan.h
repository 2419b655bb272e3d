// Scanning the two MIB folders: the catalogue's side of the scan. Listing,
// header pre-reading and load ordering happen here; the parser runs in the
// scan worker process (scan_worker.h), which this side drives with a time
// limit per file, restarting it after a file that crashed it, stalled it or
// left a broken module in its store.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "mibcontainer/module_def.h"

namespace mibcontainer {

struct ScanOptions {
  // The worker executable; empty means "corvane-mibscan" beside this
  // process's executable.
  std::string WorkerPath;
  // Time a file may take in the worker, plus as much again per MiB of the file.
  std::chrono::milliseconds FileTimeLimit{20000};
  // Where the last scan's result is kept; a scan of unchanged folders (same
  // names and contents, same worker) reuses it instead of parsing again.
  // Empty: no cache.
  std::string CacheFile;
};

struct ScanResult {
  std::vector<FileStatus> Files;
  std::map<std::string, ModuleDef> Modules;
  std::map<std::string, ModuleDef> BaseModules;
  bool FromCache = false;
};

// Algorithm of the folder scan, under the process-wide scan lock. Fails only
// when the user folder cannot be listed ("read mibs directory %q: %w") or
// the worker cannot be started.
common::Result<ScanResult> ScanAndMaterializeMIBs(const std::string& baseDir, const std::string& userDir,
                                                  const ScanOptions& options);

// ".mib", ".smi", ".txt", ".my" after the last dot, in any case.
bool HasSupportedMIBExtension(const std::string& fileName);

// "corvane-mibscan" in the folder of the running executable.
std::string DefaultScanWorkerPath();

// A user-folder file whose header was read.
struct CandidateFile {
  std::string FileName;
  std::string FullPath;
  std::string ModuleName;
  std::vector<std::string> Imports;
};

// Load order: each file after the user files that define the modules it
// imports; when two files declare one module the later in listing order
// defines it; cycles end at the first file revisited.
std::vector<CandidateFile> OrderCandidates(const std::vector<CandidateFile>& listed);

}  // namespace mibcontainer
