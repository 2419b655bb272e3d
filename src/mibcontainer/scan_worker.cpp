/*
 * Turns scan plans into JSON and back, and runs one plan inside the worker process. RunScanWorker
 * reads the whole plan from its input descriptor and sets up the process-wide SMI parser with the
 * plan's folders as search path. It then reloads the replayed jobs without reporting them and runs
 * the jobs from Start in order, writing one JSON line per event. The worker stops after the first
 * job or replayed job that leaves the parser tainted. Exit code 2 means the plan or the parser
 * could not be set up, 1 means an event line could not be written, and 0 covers everything else.
 */
#include "mibcontainer/scan_worker.h"


#include <cerrno>
#include <nlohmann/json.hpp>

#include "mibcontainer/mib_loader.h"
#include "mibcontainer/smi_adapter.h"
#include "platform/files.h"

namespace mibcontainer {

using common::Error;
using common::Result;
using nlohmann::json;

json ScanPlanToJSON(const ScanPlan& plan) {
  json jobs = json::array();
  // The keys path, file and base must match the ones ScanPlanFromJSON reads back.
  for (const auto& job : plan.Jobs) jobs.push_back({{"path", job.Path}, {"file", job.FileName}, {"base", job.Base}});
  return {{"folders", plan.Folders}, {"jobs", jobs}, {"replay", plan.Replay}, {"start", plan.Start}};
}

Result<ScanPlan> ScanPlanFromJSON(const json& j) {
  if (!j.is_object()) return Error("scan plan is not a JSON object");
  ScanPlan plan;
  // A missing key or a value of the wrong type makes at() or get() throw; the library's message
  // becomes part of the error.
  try {
    plan.Folders = j.at("folders").get<std::vector<std::string>>();
    for (const auto& job : j.at("jobs")) {
      plan.Jobs.push_back(ScanJob{job.at("path").get<std::string>(), job.at("file").get<std::string>(),
                                  job.at("base").get<bool>()});
    }
    plan.Replay = j.at("replay").get<std::vector<size_t>>();
    plan.Start = j.at("start").get<size_t>();
  } catch (const std::exception& e) {
    return Error(std::string("malformed scan plan: ") + e.what());
  }
  // Replay indices are checked here because RunScanWorker uses them to index Jobs directly. A
  // Start at or past the end simply runs no jobs and goes straight to done.
  for (size_t r : plan.Replay) {
    if (r >= plan.Jobs.size()) return Error("malformed scan plan: replayed job out of range");
  }
  return plan;
}

namespace {

// write may take only part of the buffer, so the loop continues from the offset it reached. EINTR
// is retried, and any other error returns false.
bool writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

bool emit(int fd, const json& j) {
  // Texts from MIB files are made valid UTF-8 by the parser adapter; the
  // replacement handler only guards against anything that slipped through.
  return writeAll(fd, j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

// Reads until end of file, so the writer must close its end after sending the plan, or this call
// blocks. A read error ends the text early, just as end of file does.
std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

int RunScanWorker(int inFd, int outFd, const ScanWorkerHooks& hooks) {
  // A parent that went away must end the worker quietly, not by a signal;
  // the JSON lines pass unchanged.
  platform::UseBinaryStdio();
  // Invalid text gives a discarded value instead of an exception; it is not an object, so it ends
  // in the fatal line.
  json planJSON = json::parse(readAll(inFd), nullptr, false);
  auto plan = ScanPlanFromJSON(planJSON);
  if (!plan) {
    emit(outFd, {{"fatal", plan.error().Message()}});
    return 2;
  }
  SmiParser& parser = SmiParser::Instance();
  parser.Reset();
  if (auto st = parser.Initialise(); !st) {
    emit(outFd, {{"fatal", st.error().Message()}});
    return 2;
  }
  for (const auto& f : plan->Folders) parser.AppendSearchFolder(f);

  for (size_t r : plan->Replay) {
    const ScanJob& job = plan->Jobs[r];
    (void)LoadMIBFileModules(parser, job.Path, job.FileName, nullptr);
    if (parser.Tainted()) {
      emit(outFd, {{"replayTainted", r}});
      return 0;
    }
  }

  for (size_t i = plan->Start; i < plan->Jobs.size(); ++i) {
    const ScanJob& job = plan->Jobs[i];
    // The begin line goes out before the job runs, so a reader that sees begin without a result
    // knows which job the worker died or stalled on.
    if (!emit(outFd, {{"begin", i}})) return 1;
    if (hooks.BeforeJob) hooks.BeforeJob(job);
    std::string headerModule;
    auto def = LoadSingleMIBFile(parser, job.Path, job.FileName, &headerModule);
    json out = {{"result", i}, {"ok", def.ok()}};
    if (def) {
      out["module"] = def.value();
    } else {
      out["error"] = def.error().Message();
      // headerModule is sent only with failures, as whatever name the loader read from the header
      // before failing, possibly empty.
      out["headerModule"] = headerModule;
    }
    const bool tainted = parser.Tainted();
    if (tainted) out["tainted"] = true;
    if (!emit(outFd, out)) return 1;
    // The result line is already written; exiting leaves the broken store behind along with the
    // process.
    if (tainted) return 0;
  }
  emit(outFd, {{"done", true}});
  // Releases the library's state once done has been sent.
  parser.Reset();
  return 0;
}

int ScanWorkerMain(const ScanWorkerHooks& hooks) { return RunScanWorker(STDIN_FILENO, STDOUT_FILENO, hooks); }

}  // namespace mibcontainer
