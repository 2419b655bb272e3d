// The scan worker: a child process that owns the SMI parser for one scan.
// libsmi can crash or loop forever on broken modules, so the catalogue never
// runs it in its own process; it hands the worker a plan and reads one JSON
// line per event back.
//
// Plan (standard input, one JSON document):
//   {"folders": [base, user], "jobs": [{"path", "file", "base"}...],
//    "replay": [job indices], "start": first job to run}
// The worker initialises the parser with the folders as search path, loads
// the replayed jobs silently (restoring the store of an earlier worker that
// had to stop), then runs jobs start.. in order. Output lines:
//   {"begin": i}
//   {"result": i, "ok": true, "module": ModuleDef}
//   {"result": i, "ok": false, "error": text, "headerModule": name}
//   ... with "tainted": true when the job left a broken module in the store;
//       the worker stops after such a job
//   {"replayTainted": j}   a replayed job left a broken module; worker stops
//   {"fatal": text}        the plan or the parser could not be set up
//   {"done": true}
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace mibcontainer {

struct ScanJob {
  std::string Path;      // full path
  std::string FileName;  // name without folder
  bool Base = false;     // a file of the base folder
};

struct ScanPlan {
  std::vector<std::string> Folders;
  std::vector<ScanJob> Jobs;
  std::vector<size_t> Replay;
  size_t Start = 0;
};

nlohmann::json ScanPlanToJSON(const ScanPlan& plan);
common::Result<ScanPlan> ScanPlanFromJSON(const nlohmann::json& j);

struct ScanWorkerHooks {
  // Called before each job runs (not for replayed jobs).
  std::function<void(const ScanJob&)> BeforeJob;
};

// Reads the plan from `inFd` to its end, runs it and writes the event lines
// to `outFd`. Returns the process exit code.
int RunScanWorker(int inFd, int outFd, const ScanWorkerHooks& hooks = {});

// The worker executable's main(): RunScanWorker on standard input and output.
int ScanWorkerMain(const ScanWorkerHooks& hooks = {});

}  // namespace mibcontainer
