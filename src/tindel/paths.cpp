/*
 * Decides where the data folder lives, lays out its subfolders and files under that base, and
 * fills it on first start from the embedded seeds. NewManager takes the given base or asks
 * ResolveBaseDir, which relies on resolveBaseDirFrom, and then fixes every path in Paths.
 * Bootstrap creates the missing folders and runs extractDirIfMissing for each seed folder, copying
 * only files that are not already present. The to_json functions expose the paths and the report
 * under the camel-case keys shown.
 */
#include "tindel/paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/file_write.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/program_files.h"

namespace tindel {

namespace fs = std::filesystem;
using common::Error;
using common::Quote;

void to_json(nlohmann::json& j, const Paths& p) {
  j = nlohmann::json{{"baseDir", p.BaseDir},           {"mibsDir", p.MIBsDir},         {"mibsBaseDir", p.MIBsBaseDir},
                     {"profilesDir", p.ProfilesDir},   {"scenariosDir", p.ScenariosDir}, {"stateDir", p.StateDir},
                     {"certsDir", p.CertsDir},         {"webView2Dir", p.WebView2Dir}, {"rackFile", p.RackFile},
                     {"settingsFile", p.SettingsFile}};
}

void to_json(nlohmann::json& j, const BootstrapReport& r) {
  j = nlohmann::json{{"baseDir", r.BaseDir},
                     {"createdDirs", r.CreatedDirs},
                     {"extractedFiles", r.ExtractedFiles},
                     {"skippedFiles", r.SkippedFiles}};
}

namespace {

std::string join(const std::string& a, const char* b) {
  return common::Utf8FromPath(common::PathFromUtf8(a) / common::PathFromUtf8(b));
}

std::string absolute(const std::string& p) {
  std::error_code ec;
  auto abs = fs::absolute(common::PathFromUtf8(p), ec);
  // On failure the input is returned unchanged; otherwise "." and ".." are folded, so /a/./b/../c
  // becomes /a/c.
  return ec ? p : common::Utf8FromPath(abs.lexically_normal());
}

Error sysError(int err) { return Error(std::strerror(err), "syscall", err); }

void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(common::PathFromUtf8(path), ec);
}

bool writableDir(const std::string& dir) { return platform::IsWritableDir(dir); }

}  // namespace

std::string resolveBaseDirFrom(const std::string& exe, const std::string& workDir, bool developmentMarker) {
  const bool marked = common::ToLower(exe).find(kBindingsMarker) != std::string::npos;
  // Without a working folder, or without either marker, the base is the executable's folder:
  // /opt/x/corvane-sim gives /opt/x. The executable path is lower-cased before the bindings marker
  // is looked for.
  if (workDir.empty() || (!marked && !developmentMarker)) return common::Utf8FromPath(common::PathFromUtf8(exe).parent_path());
  // A development run keeps its data in one ignored folder of the project
  // rather than beside the tracked sources.
  return join(workDir, kDevelopmentDataDir);
}

common::Result<std::string> ResolveBaseDir() {
  auto program = platform::LocateProgramFiles();
  if (!program) return Error::WithCause("resolve executable path: " + program.error().Message(), program.error());
  const std::string dataHome = platform::UserDataHome();
  // An installed program ignores the working folder and markers entirely.
  if (program->Installed) {
    // An installed program's folder belongs to the system, whoever runs it.
    if (dataHome.empty()) return Error("neither XDG_DATA_HOME nor HOME is set; choose a data folder with --data-dir");
    return join(dataHome, kUserDataDir);
  }
  std::error_code ec;
  std::string workDir;
  bool marker = false;
  auto cwd = fs::current_path(ec);
  if (!ec) {
    workDir = common::Utf8FromPath(cwd);
    // A development run is recognised by the marker file in the current folder, not by the
    // executable's location.
    marker = !workDir.empty() && platform::IsRegularFile(join(workDir, kDevelopmentMarkerFile));
  }
  std::string base = absolute(resolveBaseDirFrom(program->Executable, workDir, marker));
  // A copy in a folder the user cannot write to keeps its data with the user.
  if (!marker && !writableDir(base) && !dataHome.empty()) base = join(dataHome, kUserDataDir);
  return base;
}

common::Result<Manager> NewManager(const std::string& baseDir) {
  // Surrounding spaces are trimmed, so a base of only spaces also means "resolve it".
  std::string base(common::TrimSpace(baseDir));
  if (base.empty()) {
    auto r = ResolveBaseDir();
    if (!r) return r.error();
    base = *r;
  } else {
    base = absolute(base);
  }
  Manager m;
  Paths& p = m.paths_;
  p.BaseDir = base;
  p.MIBsDir = join(base, "mibs");
  // The base modules live in a subfolder of mibs, so they never count as top-level files of mibs
  // itself.
  p.MIBsBaseDir = join(p.MIBsDir, "_base");
  p.ProfilesDir = join(base, "profiles");
  p.ScenariosDir = join(base, "scenarios");
  p.StateDir = join(base, "state");
  p.CertsDir = join(p.StateDir, "certs");
  p.WebView2Dir = join(p.StateDir, "webview2");
  p.RackFile = join(p.StateDir, "rack.json");
  p.SettingsFile = join(p.StateDir, "settings.json");
  return m;
}

bool hasTopLevelMIBFiles(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(common::PathFromUtf8(dir), ec);
  if (ec) return false;
  // Only direct entries are checked, and the extension comparison ignores case; an unreadable
  // folder counts as having none.
  for (const auto& e : it) {
    if (e.is_directory(ec)) continue;
    const std::string ext = common::ToLower(common::Utf8FromPath(e.path().extension()));
    if (ext == ".mib" || ext == ".smi" || ext == ".txt" || ext == ".my") return true;
  }
  return false;
}

common::Status extractDirIfMissing(const EmbeddedDir& embedded, const std::string& root, const std::string& target,
                                   BootstrapReport& report) {
  auto names = embedded.List(root);
  if (!names) return Error::WithCause("read embedded dir " + Quote(root) + ": " + names.error().Message(), names.error());
  for (const std::string& name : *names) {
    const std::string dest = join(target, name.c_str());
    // errno is cleared so that only this call can set it; ENOENT means the file is absent and will
    // be extracted.
    errno = 0;
    // A file already present is left alone and reported as skipped, so the user's edits are never
    // replaced.
    if (platform::FileSize(dest)) {
      report.SkippedFiles.push_back(dest);
      continue;
    }
    if (errno != 0 && errno != ENOENT) {
      const Error e = sysError(errno);
      return Error::WithCause("stat target file " + Quote(dest) + ": " + e.Message(), e);
    }
    auto data = embedded.Read(root + "/" + name);
    if (!data) {
      return Error::WithCause("read embedded file " + Quote(root + "/" + name) + ": " + data.error().Message(),
                              data.error());
    }
    // Written under a temporary name and renamed, so an interrupted start never
    // leaves a truncated seed file that would then count as the user's own.
    const std::string tmp = dest + ".tmp";
    {
      std::ofstream out(common::PathFromUtf8(tmp), std::ios::binary | std::ios::trunc);
      out.write(data->data(), static_cast<std::streamsize>(data->size()));
      out.close();
      // Checking after close catches failures in both writing and flushing; EIO stands in when
      // errno was not set.
      if (!out) {
        const Error e = sysError(errno ? errno : EIO);
        removeFile(tmp);
        return Error::WithCause("write tindel file " + Quote(dest) + ": " + e.Message(), e);
      }
    }
    // The mode is set before the rename, so the file appears under its final name already with
    // these permissions.
    platform::SetMode(tmp, 0644);
    if (common::RenameOver(tmp, dest) != 0) {
      const Error e = sysError(errno);
      removeFile(tmp);
      return Error::WithCause("write tindel file " + Quote(dest) + ": " + e.Message(), e);
    }
    report.ExtractedFiles.push_back(dest);
  }
  return common::Ok();
}

BootstrapReport Manager::BootstrapPartial(const EmbeddedDir& seeds, std::optional<Error>& failure) const {
  BootstrapReport report;
  report.BaseDir = paths_.BaseDir;
  // Existing folders are neither touched nor listed as created.
  for (const std::string* dir : {&paths_.MIBsDir, &paths_.MIBsBaseDir, &paths_.ProfilesDir, &paths_.ScenariosDir,
                                 &paths_.StateDir, &paths_.CertsDir, &paths_.WebView2Dir}) {
    errno = 0;
    if (platform::FileSize(*dir)) continue;
    if (errno != 0 && errno != ENOENT) {
      const Error e = sysError(errno);
      failure = Error::WithCause("stat tindel directory " + Quote(*dir) + ": " + e.Message(), e);
      return report;
    }
    std::error_code ec;
    fs::create_directories(common::PathFromUtf8(*dir), ec);
    if (ec) {
      const Error e(ec.message(), "syscall", ec.value());
      failure = Error::WithCause("create tindel directory " + Quote(*dir) + ": " + e.Message(), e);
      return report;
    }
    platform::SetMode(*dir, 0755);
    report.CreatedDirs.push_back(*dir);
  }
  struct Job {
    const char* root;
    const std::string& target;
    bool skip;
  };
  const Job jobs[] = {{"mibs_base", paths_.MIBsBaseDir, false},
                      {"mibs_vendors", paths_.MIBsDir, hasTopLevelMIBFiles(paths_.MIBsDir)},
                      {"profiles", paths_.ProfilesDir, false},
                      {"scenarios", paths_.ScenariosDir, false}};
  for (const Job& job : jobs) {
    if (job.skip) continue;
    if (auto st = extractDirIfMissing(seeds, job.root, job.target, report); !st) {
      // The report keeps everything done before the failure, for callers of BootstrapPartial.
      failure = st.error();
      return report;
    }
  }
  return report;
}

common::Result<BootstrapReport> Manager::Bootstrap(const EmbeddedDir& seeds) const {
  std::optional<Error> failure;
  BootstrapReport report = BootstrapPartial(seeds, failure);
  // Bootstrap discards the partial report whenever anything failed.
  if (failure) return *failure;
  return report;
}

bool isBindingsGenerationRun(const std::string& exe, const std::vector<std::string>& args) {
  // The marker is matched case-insensitively anywhere in the executable path or in any argument.
  if (common::ToLower(exe).find(kBindingsMarker) != std::string::npos) return true;
  for (const auto& a : args)
    if (common::ToLower(a).find(kBindingsMarker) != std::string::npos) return true;
  return false;
}

}  // namespace tindel
