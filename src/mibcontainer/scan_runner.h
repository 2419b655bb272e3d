// Driving the scan worker through a list of jobs: one worker process at a
// time, a deadline per file, and a fresh worker after any file that killed,
// stalled or tainted the previous one. A fresh worker first reloads, without
// reporting, the earlier successful files whose modules later files still
// depend on, so that every file sees the module store it would have seen in
// one uninterrupted run, minus the broken file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "mibcontainer/module_def.h"
#include "mibcontainer/scan_worker.h"

namespace mibcontainer {

// What the runner knows of a job without running it.
struct JobInfo {
  std::string ModuleName;            // from the header (user files; empty for base files)
  std::vector<std::string> Imports;  // module names of the IMPORTS clause
  uint64_t Size = 0;                 // file size in bytes
};

struct JobOutcome {
  bool Ran = false;
  bool Ok = false;
  // The worker failed, not the file: it timed out, died, or never reached
  // the file. Such a result says nothing lasting about the file.
  bool WorkerFault = false;
  ModuleDef Module;
  std::string Error;
};

struct RunnerSettings {
  std::string WorkerPath;
  std::chrono::milliseconds FileTimeLimit{20000};
};

// Runs every job; fails only when no worker can be started at all.
common::Result<std::vector<JobOutcome>> RunScanJobs(const std::vector<std::string>& folders,
                                                    const std::vector<ScanJob>& jobs,
                                                    const std::vector<JobInfo>& infos,
                                                    const RunnerSettings& settings);

// The jobs before `start` a fresh worker must reload: every successful base
// job, and the successful user jobs that define a module that a job from
// `start` on declares or imports, directly or through other reloaded jobs.
std::vector<size_t> ReplayFor(size_t start, const std::vector<ScanJob>& jobs, const std::vector<JobInfo>& infos,
                              const std::vector<JobOutcome>& outcomes, const std::vector<bool>& excluded);

}  // namespace mibcontainer
