/*
 * Runs the scan jobs in worker processes and returns one outcome per job. Each worker gets a plan:
 * the folders, all jobs, the index to start at and the earlier jobs to reload first. The worker
 * then reports JSON events line by line under a deadline. When a worker stalls or ends mid-file,
 * that file is blamed, and a fresh worker resumes at the next job. After the loop, every job is
 * marked as run.
 */
#include "mibcontainer/scan_runner.h"

#include <algorithm>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"

namespace mibcontainer {

using common::Error;
using common::Result;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Lists the earlier jobs a new worker reloads before resuming at `start`. It takes every
// successful, non-excluded base job, plus each such user job whose module is imported or declared
// by a job still to come, or by a user job already taken. For example, with base job 0 OK, user A
// at 1 OK, B at 2 importing A and start 2, the result is [0, 1].
std::vector<size_t> ReplayFor(size_t start, const std::vector<ScanJob>& jobs, const std::vector<JobInfo>& infos,
                              const std::vector<JobOutcome>& outcomes, const std::vector<bool>& excluded) {
  std::vector<bool> take(start, false);
  std::set<std::string> needed;
  for (size_t j = start; j < jobs.size(); ++j) {
    if (!infos[j].ModuleName.empty()) needed.insert(infos[j].ModuleName);
    needed.insert(infos[j].Imports.begin(), infos[j].Imports.end());
  }
  for (size_t i = 0; i < start; ++i) take[i] = jobs[i].Base && outcomes[i].Ok && !excluded[i];
  // Reloading a file makes its own imports needed too; repeat until stable.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < start; ++i) {
      if (take[i] || jobs[i].Base || !outcomes[i].Ok || excluded[i]) continue;
      if (!needed.count(infos[i].ModuleName) && !needed.count(outcomes[i].Module.Name)) continue;
      take[i] = true;
      changed = true;
      needed.insert(infos[i].Imports.begin(), infos[i].Imports.end());
    }
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < start; ++i) {
    if (take[i]) out.push_back(i);
  }
  return out;
}

namespace {

// The least time a worker gets to start up and replay.
constexpr std::chrono::milliseconds kStartupFloor{30000};

std::string describeLimit(std::chrono::milliseconds d) {
  const auto ms = d.count();
  // 20000 ms gives "20s"; 1500 ms gives "1500ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

// Whole MiB only: with a 20 s limit, a 2.5 MiB file gets 60 s and an empty file 20 s.
std::chrono::milliseconds limitFor(const RunnerSettings& s, uint64_t bytes) {
  const uint64_t mib = bytes / (1024 * 1024);
  return s.FileTimeLimit * static_cast<int64_t>(1 + mib);
}

std::string panicText(const std::string& fileName, const std::string& what) {
  return "MIB load panic in " + fileName + ": " + what;
}

}  // namespace

Result<std::vector<JobOutcome>> RunScanJobs(const std::vector<std::string>& folders, const std::vector<ScanJob>& jobs,
                                            const std::vector<JobInfo>& infos, const RunnerSettings& settings) {
  const size_t n = jobs.size();
  std::vector<JobOutcome> outcomes(n);
  std::vector<bool> excluded(n, false);
  size_t start = 0;
  int startupFailures = 0;
  bool spawnedOnce = false;
  // Each worker either finishes a job or ends one, so this bounds the loop
  // even if workers keep dying before their first job.
  for (size_t spawns = 0; start < n && spawns < 2 * n + 4; ++spawns) {
    ScanPlan plan;
    plan.Folders = folders;
    plan.Jobs = jobs;
    // After a spawn that finished nothing, the next one skips the replay. Two such spawns in a row
    // end the loop.
    if (startupFailures == 0) plan.Replay = ReplayFor(start, jobs, infos, outcomes, excluded);
    plan.Start = start;

    auto started = platform::ChildProcess::Start(settings.WorkerPath, {}, ScanPlanToJSON(plan).dump());
    if (!started) {
      // Only failing to start the first worker is an error; after that, the jobs left are marked
      // below.
      if (!spawnedOnce) return Error::Wrap("start MIB scan worker " + settings.WorkerPath, started.error());
      break;
    }
    spawnedOnce = true;
    auto& proc = *started.value();

    // Starting the worker and reloading earlier files is not any file's
    // fault; a busy machine gets some leeway here.
    std::chrono::milliseconds startupLimit = std::max<std::chrono::milliseconds>(settings.FileTimeLimit, kStartupFloor);
    for (size_t r : plan.Replay) startupLimit += limitFor(settings, infos[r].Size);
    auto deadline = Clock::now() + startupLimit;
    std::optional<size_t> current;
    bool finishedOne = false;
    bool done = false;

    for (;;) {
      std::string line;
      const auto r = proc.ReadLine(line, deadline);
      if (r == platform::ChildProcess::Read::Line) {
        json ev = json::parse(line, nullptr, false);
        if (!ev.is_object()) continue;
        if (auto it = ev.find("begin"); it != ev.end() && it->is_number_unsigned() && it->get<size_t>() < n) {
          current = it->get<size_t>();
          // From "begin" on, the deadline is the file's own limit.
          deadline = Clock::now() + limitFor(settings, infos[*current].Size);
        } else if (auto it = ev.find("result"); it != ev.end() && it->is_number_unsigned() && it->get<size_t>() < n) {
          const size_t i = it->get<size_t>();
          JobOutcome& o = outcomes[i];
          o.Ran = true;
          o.Ok = ev.value("ok", false);
          if (o.Ok) {
            auto def = ModuleDefFromJSON(ev.value("module", json()));
            if (def) {
              o.Module = std::move(def.value());
            } else {
              // A module the worker reported but that cannot be decoded becomes this file's error.
              o.Ok = false;
              o.Error = panicText(jobs[i].FileName, def.error().Message());
            }
          } else {
            o.Error = ev.value("error", std::string());
          }
          current.reset();
          finishedOne = true;
          // The next worker resumes after this job. The deadline then covers only the gap before
          // the next "begin".
          start = i + 1;
          deadline = Clock::now() + settings.FileTimeLimit;
        } else if (auto it = ev.find("replayTainted"); it != ev.end() && it->is_number_unsigned()) {
          const size_t j = it->get<size_t>();
          // A tainted job is left out of later replays.
          if (j < n) excluded[j] = true;
        } else if (auto it = ev.find("fatal"); it != ev.end() && it->is_string()) {
          return Error("MIB scan worker: " + it->get<std::string>());
        } else if (ev.contains("done")) {
          // The worker is read on until its output ends.
          done = true;
        }
        continue;
      }
      if (r == platform::ChildProcess::Read::Timeout) {
        proc.Kill();
        proc.Wait();
        // A stall during startup or replay, with no file begun, blames no file and counts as no
        // progress.
        if (current) {
          outcomes[*current].Ran = true;
          outcomes[*current].WorkerFault = true;
          outcomes[*current].Error =
              panicText(jobs[*current].FileName, "MIB scan worker did not finish the file within " +
                                                     describeLimit(limitFor(settings, infos[*current].Size)) +
                                                     " and was stopped");
          start = *current + 1;
          finishedOne = true;
        }
        break;
      }
      // End of output: the worker finished, stopped after a tainting file,
      // or died.
      const std::string how = proc.Wait();
      if (current) {
        outcomes[*current].Ran = true;
        outcomes[*current].WorkerFault = true;
        outcomes[*current].Error =
            panicText(jobs[*current].FileName, "MIB scan worker " + how + " while loading the file");
        start = *current + 1;
        finishedOne = true;
      }
      // After "done", no further worker is spawned; jobs without a result are marked below.
      if (done) start = n;
      break;
    }
    if (done) break;
    // Progress resets the count of spawns that finished nothing.
    startupFailures = finishedOne ? 0 : startupFailures + 1;
    if (startupFailures >= 2) break;
  }
  for (size_t i = 0; i < n; ++i) {
    // Jobs no worker reported on become worker faults, which also keeps the scan from being
    // cached.
    if (!outcomes[i].Ran) {
      outcomes[i].Ran = true;
      outcomes[i].WorkerFault = true;
      outcomes[i].Error = panicText(jobs[i].FileName, "MIB scan worker stopped before loading the file");
    }
  }
  return outcomes;
}

}  // namespace mibcontainer
