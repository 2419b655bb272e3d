// The data folder: where it is, how it is laid out, and its first-start filling.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "tindel/embedded.h"

namespace tindel {

struct Paths {
  std::string BaseDir;
  std::string MIBsDir;
  std::string MIBsBaseDir;
  std::string ProfilesDir;
  std::string ScenariosDir;
  std::string StateDir;
  std::string CertsDir;
  std::string WebView2Dir;
  std::string RackFile;
  std::string SettingsFile;
};
void to_json(nlohmann::json& j, const Paths& p);

struct BootstrapReport {
  std::string BaseDir;
  std::vector<std::string> CreatedDirs;
  std::vector<std::string> ExtractedFiles;
  std::vector<std::string> SkippedFiles;
};
void to_json(nlohmann::json& j, const BootstrapReport& r);

// Name of the file whose presence in the working directory marks a run from
// the project's source tree.
inline constexpr const char* kDevelopmentMarkerFile = ".corvane-dev";
// Folder (inside the project) that holds a development run's data.
inline constexpr const char* kDevelopmentDataDir = "data";
// Folder in the user's data home ($XDG_DATA_HOME) that holds an installed
// copy's data.
inline constexpr const char* kUserDataDir = "corvane-snmp-simulator";
// Word in the executable path or arguments that marks the build tool's
// bindings-generation run.
inline constexpr const char* kBindingsMarker = "corvane-bindings";

// The base folder for an executable at `exe` started in `workDir`.
std::string resolveBaseDirFrom(const std::string& exe, const std::string& workDir, bool developmentMarker);
// $XDG_DATA_HOME/corvane-snmp-simulator for an installed copy (and for one in
// a folder the user cannot write to); otherwise beside the executable, or the
// project's data folder in a development run.
common::Result<std::string> ResolveBaseDir();

class Manager {
 public:
  const Paths& paths() const { return paths_; }
  Paths GetPaths() const { return paths_; }
  common::Result<BootstrapReport> Bootstrap(const EmbeddedDir& seeds = Seeds()) const;
  // Bootstrap's report up to the first failure, and that failure.
  BootstrapReport BootstrapPartial(const EmbeddedDir& seeds, std::optional<common::Error>& failure) const;

 private:
  friend common::Result<Manager> NewManager(const std::string& baseDir);
  Paths paths_;
};

// `baseDir` empty: resolve it.
common::Result<Manager> NewManager(const std::string& baseDir);

bool hasTopLevelMIBFiles(const std::string& dir);
common::Status extractDirIfMissing(const EmbeddedDir& fs, const std::string& root, const std::string& target,
                                   BootstrapReport& report);
bool isBindingsGenerationRun(const std::string& exe, const std::vector<std::string>& args);

}  // namespace tindel
