// The MIB catalogue: every module the system can simulate, with the profiles
// and scenarios found beside them, published as one immutable snapshot that
// a refresh rebuilds from the folders and swaps in.
#pragma once

#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "common/shared_mutex.h"
#include "common/text.h"
#include "mibcontainer/module_def.h"
#include "mibcontainer/profile.h"
#include "mibcontainer/scan.h"
#include "mibcontainer/scenario.h"

namespace oidtree {
class Tree;
}

namespace mibcontainer {

// The folders the catalogue reads (from the data-folder layout).
struct ContainerPaths {
  std::string MIBsBaseDir;
  std::string MIBsDir;
  std::string ProfilesDir;
  std::string ScenariosDir;
};

struct Snapshot {
  common::SystemTime RefreshedAt{};
  std::vector<FileStatus> Files;
  std::map<std::string, ModuleDef> Modules;
  std::map<std::string, ModuleDef> BaseModules;  // not sent to the page
  ProfileMap Profiles;
  std::vector<Scenario> Scenarios;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

// The page's JSON: refreshedAt, files, modules, profiles, scenarios, with
// every map in ascending key order.
void to_json(nlohmann::json& j, const Snapshot& s);
// The same without the modules' objects (and descriptions): what the page
// needs for its catalogue cards and module selector, a small fraction of the
// whole for vendor MIBs with thousands of objects.
nlohmann::json SnapshotSummary(const Snapshot& s);

// What a profile's tables and telemetry targets get wrong about the tree its
// module builds (the module itself, the UPS-MIB it may include, SNMPv2-MIB);
// empty when the snapshot lacks the module.
std::vector<std::string> CheckProfileAgainst(const Snapshot& s, const Profile& profile);

class Container {
 public:
  explicit Container(ContainerPaths paths, ScanOptions options = {});
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Rebuilds everything from the folders and swaps the new snapshot in; on
  // error the current snapshot stays.
  common::Result<SnapshotPtr> RefreshContainer();

  // The current snapshot (an empty one before the first refresh).
  SnapshotPtr Snapshot() const;
  // Keys of Modules (not BaseModules), ascending.
  std::vector<std::string> ModuleNames() const;
  // Looks in Modules, then BaseModules; null when neither has it. The module
  // stays valid as long as the pointer is held.
  std::shared_ptr<const ModuleDef> GetModule(const std::string& name) const;
  ProfilePtr GetProfile(const std::string& moduleName) const;
  // A new OID tree serving `moduleName` for 1 or 3 phases.
  common::Result<std::shared_ptr<oidtree::Tree>> BuildTree(const std::string& moduleName, int phases) const;

 private:
  ContainerPaths paths_;
  ScanOptions options_;
  mutable common::SharedMutex mu_;
  SnapshotPtr snapshot_;

  // The tree of each module and phase count, built once from the current
  // snapshot; every instance gets a clone, so all of them share one copy of
  // the module's names, descriptions and enum labels and none builds its
  // nodes again. Replaced when the snapshot is.
  mutable std::mutex templatesMu_;
  mutable SnapshotPtr templatesOf_;
  mutable std::map<std::pair<std::string, int>, std::shared_ptr<oidtree::Tree>> templates_;
};

}  // namespace mibcontainer
