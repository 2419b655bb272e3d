/*
 * Builds and runs one scan of the base and user MIB folders. Both folders are listed in name
 * order. Base files become jobs: the fixed load order first, then the other supported files. User
 * files are read here, their headers pre-parsed, and they are put in import order after the base
 * jobs. `jobs`, `infos` and the runner's outcomes share one index, with `firstUserJob` marking
 * where user files begin. A fingerprint of the worker, both folder paths and every file's content
 * picks a cached result; otherwise `RunScanJobs` runs the jobs, and the outcomes become modules
 * and per-file statuses.
 */
#include "mibcontainer/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "common/file_read.h"
#include "common/path_text.h"
#include "common/text.h"
#include "mibcontainer/mib_loader.h"
#include "mibcontainer/scan_cache.h"
#include "mibcontainer/scan_runner.h"
#include "platform/files.h"
#include "platform/program_files.h"

namespace mibcontainer {

namespace fs = std::filesystem;
using common::Error;
using common::Result;

namespace {

// The base modules in the order that lets each resolve its imports from the
// ones before it.
const char* const kBaseLoadOrder[] = {
    "SNMPv2-SMI.mib",  "SNMPv2-TC.mib",          "SNMPv2-CONF.mib",      "RFC1155-SMI.mib", "RFC-1212.mib",
    "RFC1213-MIB.mib", "RFC-1215.mib",           "SNMPv2-MIB.mib",       "SNMP-FRAMEWORK-MIB.mib",
    "INET-ADDRESS-MIB.mib", "EATON-OIDS.mib",    "EATON-EMP-MIB.mib",    "RIELLO-MIB.mib",  "UPS-MIB.mib",
};

// The parser's module store is process-wide; scans take turns.
std::mutex& scanLock() {
  // A function-local static is initialised once, even with concurrent first calls, so every scan
  // in the process locks the same mutex.
  static std::mutex mu;
  return mu;
}

// The largest MIB file read (PowerNet-MIB, the largest shipped, is 2.9 MB).
constexpr uint64_t kMaxMIBFileBytes = 32ull << 20;

// When `StatFile` fails, the fields keep their defaults, so the entry counts as neither a folder
// nor a regular file.
struct Entry {
  std::string Name;
  bool IsDir = false;
  bool IsRegular = false;  // false for FIFOs, sockets, devices, dangling links
  uint64_t Size = 0;
  int64_t MTimeNs = 0;
};

// Fails only when the folder cannot be opened. Sorting by byte-wise name makes the job order and
// the fingerprint independent of the order the filesystem lists entries in.
Result<std::vector<Entry>> listFolder(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(common::PathFromUtf8(dir), ec);
  if (ec) return Error(ec.message(), "", ec.value());
  std::vector<Entry> out;
  for (const auto& e : it) {
    Entry entry{common::Utf8FromPath(e.path().filename())};
    if (auto st = platform::StatFile(common::Utf8FromPath(e.path()))) {
      entry.IsDir = st->IsDir;
      entry.IsRegular = st->IsRegular;
      entry.Size = st->Size;
      entry.MTimeNs = st->MTimeNs;
    }
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return out;
}

Result<std::string> readFile(const std::string& path) { return common::ReadRegularFile(path, kMaxMIBFileBytes); }

// Avoids a doubled slash: "mibs/" and "a.mib" give "mibs/a.mib", as do "mibs" and "a.mib".
std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Everything a scan's result depends on besides the folders' files.
void addWorkerIdentity(ScanFingerprint& fp, const std::string& workerPath, const std::string& baseDir,
                       const std::string& userDir) {
  // The folder paths are part of the key, so the same files under another folder path do not reuse
  // the cache.
  fp.Add("corvane-mibscan-cache");
  fp.Add(baseDir);
  fp.Add(userDir);
  // A changed stamp on the worker executable changes the key. When no stamp can be had, a constant
  // marker is added in place of the path and stamp.
  if (auto stamp = platform::FileStamp(workerPath)) {
    fp.Add(workerPath);
    fp.Add(*stamp);
  } else {
    fp.Add("no worker");
  }
}

// All regular files of a folder count, not only the scanned ones: the
// parser also finds imports in files without a supported extension.
void addFolderFiles(ScanFingerprint& fp, const std::string& dir, const std::vector<Entry>& entries,
                    const std::unordered_map<std::string, std::string>& alreadyRead) {
  // Subfolders are skipped, so files inside them never affect the key.
  for (const auto& e : entries) {
    if (e.IsDir) continue;
    // Never read: a FIFO would block, a large file cost a full read on every
    // refresh. Their kind, size and time stand in for their content.
    if (!e.IsRegular || e.Size > kMaxMIBFileBytes) {
      // For example, a regular 40 MiB file enters the key as "unread:1:41943040:" followed by its
      // mtime, so only a change of size or time is noticed.
      fp.AddFile(e.Name, "unread:" + std::to_string(e.IsRegular) + ":" + std::to_string(e.Size) + ":" +
                             std::to_string(e.MTimeNs));
      continue;
    }
    // User files were already read during the header pass and are not read twice. The base folder
    // passes an empty map, so its files are read here.
    if (auto it = alreadyRead.find(e.Name); it != alreadyRead.end()) {
      fp.AddFile(e.Name, it->second);
      continue;
    }
    auto content = readFile(joinPath(dir, e.Name));
    // A read error goes into the key as its message, so a file that later becomes readable changes
    // the key.
    fp.AddFile(e.Name, content ? content.value() : "unreadable:" + content.error().Message());
  }
}

}  // namespace

// Only the text after the last dot counts, lowercased: "A.MIB" passes, "x.mib.bak" and "README" do
// not.
bool HasSupportedMIBExtension(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = common::ToLower(fileName.substr(dot));
  return ext == ".mib" || ext == ".smi" || ext == ".txt" || ext == ".my";
}

std::string DefaultScanWorkerPath() {
  auto program = platform::LocateProgramFiles();
  // Without the program-files location, the bare worker name is returned as the path.
  if (!program) return platform::kScanWorkerName;
  return program->ScanWorker;
}

// Emits files in post-order depth-first. `byModule` keeps the last index declaring each module,
// because later entries overwrite earlier ones. Imports naming no user file, such as base modules,
// are ignored. For example, [X imports Y, Y] gives [Y, X]. With A importing B and B importing A,
// listed in that order, B comes first, because A is already visited when B's import is examined.
std::vector<CandidateFile> OrderCandidates(const std::vector<CandidateFile>& listed) {
  std::unordered_map<std::string, size_t> byModule;
  for (size_t i = 0; i < listed.size(); ++i) byModule[listed[i].ModuleName] = i;
  std::unordered_set<std::string> visited;
  std::vector<CandidateFile> order;
  order.reserve(listed.size());
  // Depth-first with an explicit stack: a deep import chain in user files
  // must not exhaust the call stack.
  struct Frame {
    // Index into `listed`, and the index of the next import of that file to examine.
    size_t idx;
    size_t next;
  };
  for (size_t root = 0; root < listed.size(); ++root) {
    if (!visited.insert(listed[root].FileName).second) continue;
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
      // `f` is not used after the `push_back` below, which may reallocate `stack`; that branch
      // continues at once.
      Frame& f = stack.back();
      const CandidateFile& c = listed[f.idx];
      if (f.next < c.Imports.size()) {
        const std::string& imported = c.Imports[f.next++];
        auto it = byModule.find(imported);
        if (it == byModule.end()) continue;
        const CandidateFile& dep = listed[it->second];
        if (dep.FileName == c.FileName) continue;
        // Skipping visited files, including those still on the stack, is what ends cycles.
        if (!visited.insert(dep.FileName).second) continue;
        stack.push_back(Frame{it->second, 0});
        continue;
      }
      // All imports are handled, so the file follows everything it reaches.
      order.push_back(c);
      stack.pop_back();
    }
  }
  return order;
}

Result<ScanResult> ScanAndMaterializeMIBs(const std::string& baseDir, const std::string& userDir,
                                          const ScanOptions& options) {
  // The lock is held through the cache lookup, the worker run and the cache write.
  std::lock_guard<std::mutex> lock(scanLock());
  const std::string workerPath = options.WorkerPath.empty() ? DefaultScanWorkerPath() : options.WorkerPath;

  std::vector<ScanJob> jobs;
  std::vector<JobInfo> infos;

  // Base folder: the fixed order first, then whatever else it holds.
  auto baseEntries = listFolder(baseDir);
  // An unlistable base folder is tolerated; the fixed-order files are still probed one by one
  // below.
  std::vector<Entry> baseList = baseEntries ? baseEntries.value() : std::vector<Entry>{};
  std::unordered_set<std::string> rememberedBase;
  // Base jobs carry only a size, 0 when it cannot be read. The size scales the per-file time
  // limit.
  auto addBaseJob = [&](const std::string& name) {
    const std::string path = joinPath(baseDir, name);
    jobs.push_back(ScanJob{path, name, true});
    JobInfo info;
    info.Size = platform::FileSize(path).value_or(0);
    infos.push_back(std::move(info));
  };
  for (const char* name : kBaseLoadOrder) {
    const std::string path = joinPath(baseDir, name);
    if (!platform::IsRegularFile(path)) continue;
    // Lowercased, so a listing entry that differs from a fixed-order name only in case is not
    // queued twice.
    rememberedBase.insert(common::ToLower(name));
    addBaseJob(name);
  }
  for (const auto& e : baseList) {
    if (!e.IsRegular || !HasSupportedMIBExtension(e.Name) || rememberedBase.count(common::ToLower(e.Name))) continue;
    addBaseJob(e.Name);
  }

  // User folder: headers are read here, with our own reader.
  auto userEntries = listFolder(userDir);
  // Unlike the base folder, an unlistable user folder fails the scan.
  if (!userEntries) {
    return Error::WithCause("read mibs directory " + common::Quote(userDir) + ": " + userEntries.error().Message(),
                            userEntries.error());
  }
  // Every user file with a supported extension is remembered, including those whose header fails,
  // so each gets a status in `Files`.
  std::vector<std::string> remembered;
  std::map<std::string, FileStatus> statuses;
  std::vector<CandidateFile> candidates;
  std::unordered_map<std::string, std::string> userContents;
  for (const auto& e : userEntries.value()) {
    if (e.IsDir || !HasSupportedMIBExtension(e.Name)) continue;
    remembered.push_back(e.Name);
    const std::string path = joinPath(userDir, e.Name);
    auto content = readFile(path);
    // A read failure becomes the header error, so both failures take the same path to an error
    // status.
    Result<MIBHeader> header = content ? PreParseMIBHeaderText(content.value()) : Result<MIBHeader>(content.error());
    if (content) userContents.emplace(e.Name, content.value());
    // Such files get an error status and never become jobs.
    if (!header) {
      FileStatus st;
      st.FileName = e.Name;
      st.Status = kStatusError;
      st.Error = header.error().Message();
      statuses[e.Name] = std::move(st);
      continue;
    }
    // The trimmed module name is what `OrderCandidates` and the runner's replay match imports
    // against.
    candidates.push_back(CandidateFile{e.Name, path, std::string(common::TrimSpace(header->ModuleName)),
                                       header->ImportModules()});
  }
  const std::vector<CandidateFile> order = OrderCandidates(candidates);
  // `jobs[i]` for `i` at or past this index belongs to `order[i - firstUserJob]`.
  const size_t firstUserJob = jobs.size();
  for (const auto& c : order) {
    jobs.push_back(ScanJob{c.FullPath, c.FileName, false});
    JobInfo info;
    info.ModuleName = c.ModuleName;
    info.Imports = c.Imports;
    auto it = userContents.find(c.FileName);
    info.Size = it != userContents.end() ? it->second.size() : 0;
    infos.push_back(std::move(info));
  }

  ScanFingerprint fp;
  addWorkerIdentity(fp, workerPath, baseDir, userDir);
  addFolderFiles(fp, baseDir, baseList, {});
  addFolderFiles(fp, userDir, userEntries.value(), userContents);
  const std::string key = fp.Key();
  // The key is computed after all file reads, and a hit returns before any worker is started.
  if (auto cached = ReadScanCache(options.CacheFile, key)) return std::move(*cached);

  ScanResult result;
  bool workerFault = false;
  // With no jobs, no worker runs and the result holds only the error statuses.
  if (!jobs.empty()) {
    RunnerSettings settings{workerPath, options.FileTimeLimit};
    auto outcomes = RunScanJobs({baseDir, userDir}, jobs, infos, settings);
    // A worker that cannot be started, or a fatal event from it, fails the whole scan.
    if (!outcomes) return outcomes.error();
    for (size_t i = 0; i < jobs.size(); ++i) {
      JobOutcome& o = outcomes.value()[i];
      workerFault = workerFault || o.WorkerFault;
      if (i < firstUserJob) {
        // Base modules are keyed by the name the worker reported. Failed base files leave no trace
        // in the result.
        if (o.Ok) result.BaseModules[o.Module.Name] = std::move(o.Module);
        continue;
      }
      const CandidateFile& c = order[i - firstUserJob];
      FileStatus st;
      st.FileName = c.FileName;
      if (o.Ok) {
        st.ModuleName = o.Module.Name;
        st.Status = kStatusOK;
        st.ScalarCount = static_cast<int64_t>(o.Module.Scalars.size());
        st.ColumnCount = static_cast<int64_t>(o.Module.Columns.size());
        st.NotificationCount = static_cast<int64_t>(o.Module.Notifications.size());
        const std::string name = o.Module.Name;
        // When two user files yield the same module, the later job's module replaces the earlier
        // one, while both keep an OK status.
        result.Modules[name] = std::move(o.Module);
      } else {
        st.ModuleName = c.ModuleName;
        st.Status = kStatusError;
        st.Error = o.Error;
      }
      statuses[c.FileName] = std::move(st);
    }
  }
  // With no user UPS-MIB, a copy of the base one is also offered among the user modules; the base
  // entry stays.
  if (!result.Modules.count("UPS-MIB")) {
    if (auto it = result.BaseModules.find("UPS-MIB"); it != result.BaseModules.end()) {
      result.Modules["UPS-MIB"] = it->second;
    }
  }
  std::sort(remembered.begin(), remembered.end());
  // Statuses are listed in sorted file-name order.
  for (const auto& name : remembered) result.Files.push_back(statuses[name]);
  // A timeout or a crashed worker may not happen again (a busy machine, a
  // worker killed from outside): the next scan tries those files afresh.
  if (!workerFault) WriteScanCache(options.CacheFile, key, result);
  return result;
}

}  // namespace mibcontainer
