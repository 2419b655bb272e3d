/*
 * Keeps the catalogue as an immutable shared Snapshot, which RefreshContainer rebuilds from the
 * profile, scenario and MIB folders and then publishes under an exclusive lock. Readers copy the
 * current pointer under a shared lock and work on it unlocked, so a refresh never changes a
 * snapshot someone already holds. BuildTree caches one template tree per module and phase count,
 * tied to the snapshot it came from, and hands out clones. Snapshots also serialize to the page's
 * JSON, either in full or as summaries without objects.
 */
#include "mibcontainer/container.h"

#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "mibcontainer/builder.h"
#include "mibcontainer/table_rows.h"
#include "oidtree/tree.h"

namespace mibcontainer {

using common::Error;
using common::Result;
using nlohmann::json;

namespace {

// Sets whether a non-null profile exists for the module, and picks the display name: the
// profile's, unless it is blank after trimming, else the module's own name.
void applyProfileInfo(ModuleDef& m, const ProfileMap& profiles) {
  auto it = profiles.find(m.Name);
  m.HasProfile = it != profiles.end() && it->second != nullptr;
  m.DisplayName = m.Name;
  if (m.HasProfile && !common::TrimSpace(it->second->DisplayName).empty()) m.DisplayName = it->second->DisplayName;
}

// A module as its catalogue card and the module selector show it.
json moduleSummary(const ModuleDef& m) {
  json j = json::object();
  j["name"] = m.Name;
  j["fileName"] = m.FileName;
  if (!m.Organization.empty()) j["organization"] = m.Organization;
  j["hasProfile"] = m.HasProfile;
  j["displayName"] = m.DisplayName;
  return j;
}

// objects selects full module definitions or the summary cards; null profiles are left out of the
// profiles map.
json snapshotJSON(const Snapshot& s, bool objects) {
  json j = json::object();
  // A snapshot that was never refreshed carries the zero time.
  j["refreshedAt"] = s.RefreshedAt == common::SystemTime{} ? std::string("0001-01-01T00:00:00Z")
                                                           : common::FormatRFC3339Nano(s.RefreshedAt);
  j["files"] = s.Files;
  json modules = json::object();
  for (const auto& [name, def] : s.Modules) modules[name] = objects ? json(def) : moduleSummary(def);
  j["modules"] = std::move(modules);
  json profiles = json::object();
  for (const auto& [name, p] : s.Profiles) {
    if (p) profiles[name] = *p;
  }
  j["profiles"] = std::move(profiles);
  json scenarios = json::array();
  for (const auto& sc : s.Scenarios) scenarios.push_back(sc);
  j["scenarios"] = std::move(scenarios);
  return j;
}

}  // namespace

namespace {

// The modules a profile's tree is built from: its own, SNMPv2-MIB and, when
// asked for, the UPS-MIB; empty when the snapshot lacks the profile's module.
std::vector<const ModuleDef*> treeModules(const Snapshot& s, const Profile& profile) {
  // Looks in Modules first, then BaseModules, the same order BuildTreeFromSnapshot uses for its
  // target.
  auto find = [&](const std::string& name) -> const ModuleDef* {
    if (auto it = s.Modules.find(name); it != s.Modules.end()) return &it->second;
    if (auto it = s.BaseModules.find(name); it != s.BaseModules.end()) return &it->second;
    return nullptr;
  };
  const ModuleDef* module = find(profile.ModuleName);
  if (!module) return {};
  // The SNMPv2-MIB and UPS-MIB entries are null when the snapshot lacks them; only the profile's
  // own module is required.
  std::vector<const ModuleDef*> modules{module, find("SNMPv2-MIB")};
  if (profile.IncludeRFC1628) modules.push_back(find("UPS-MIB"));
  return modules;
}

}  // namespace

std::vector<std::string> CheckProfileAgainst(const Snapshot& s, const Profile& profile) {
  const auto modules = treeModules(s, profile);
  return modules.empty() ? std::vector<std::string>{} : CheckProfileTables(profile, modules);
}

void to_json(json& j, const Snapshot& s) { j = snapshotJSON(s, true); }

json SnapshotSummary(const Snapshot& s) { return snapshotJSON(s, false); }

Container::Container(ContainerPaths paths, ScanOptions options)
    : paths_(std::move(paths)), options_(std::move(options)), snapshot_(std::make_shared<const mibcontainer::Snapshot>()) {}

Result<SnapshotPtr> Container::RefreshContainer() {
  // Each load failure returns before anything is published, leaving the current snapshot in place.
  // Profiles load first, then scenarios, then the MIB scan.
  auto profiles = LoadProfilesDir(paths_.ProfilesDir);
  if (!profiles) return profiles.error();
  auto scenarios = LoadScenariosDir(paths_.ScenariosDir);
  if (!scenarios) return scenarios.error();
  auto scan = ScanAndMaterializeMIBs(paths_.MIBsBaseDir, paths_.MIBsDir, options_);
  if (!scan) return scan.error();

  auto snap = std::make_shared<mibcontainer::Snapshot>();
  snap->Files = std::move(scan->Files);
  snap->Modules = std::move(scan->Modules);
  snap->BaseModules = std::move(scan->BaseModules);
  snap->Profiles = std::move(profiles.value());
  snap->Scenarios = std::move(scenarios.value());
  // Needs Profiles already filled. Base modules are marked too, since GetModule and tree building
  // can return either map's entry.
  for (auto& [name, def] : snap->Modules) applyProfileInfo(def, snap->Profiles);
  for (auto& [name, def] : snap->BaseModules) applyProfileInfo(def, snap->Profiles);
  for (auto& f : snap->Files) {
    // Only files scanned with OK status are matched to a profile by module name; every other file
    // reports no profile.
    auto profile = f.Status == kStatusOK ? snap->Profiles.find(f.ModuleName) : snap->Profiles.end();
    f.HasProfile = profile != snap->Profiles.end();
    if (f.HasProfile && profile->second) {
      // Checks run against the full profile and are prefixed "profile: " in the file's warnings.
      // This must happen before the loop below replaces profiles with their served form.
      for (auto& w : CheckProfileAgainst(*snap, *profile->second)) f.Warnings.push_back("profile: " + w);
    }
  }
  // Trees and simulators get each profile without the targets reported above.
  for (auto& [name, p] : snap->Profiles) {
    if (!p) continue;
    if (auto modules = treeModules(*snap, *p); !modules.empty()) {
      // The pointer is replaced only when the served profile differs, so unchanged profiles keep
      // the object they were loaded as.
      Profile served = ServedProfile(*p, modules);
      if (!(served == *p)) p = std::make_shared<const Profile>(std::move(served));
    }
  }
  snap->RefreshedAt = std::chrono::system_clock::now();

  // The snapshot is complete before the lock is taken, so the exclusive section is only a pointer
  // swap.
  SnapshotPtr published = std::move(snap);
  {
    std::unique_lock lock(mu_);
    snapshot_ = published;
  }
  return published;
}

SnapshotPtr Container::Snapshot() const {
  std::shared_lock lock(mu_);
  return snapshot_;
}

std::vector<std::string> Container::ModuleNames() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  if (!snapshot_) return names;
  names.reserve(snapshot_->Modules.size());
  for (const auto& [name, def] : snapshot_->Modules) names.push_back(name);
  return names;
}

std::shared_ptr<const ModuleDef> Container::GetModule(const std::string& name) const {
  SnapshotPtr snap = Snapshot();
  if (!snap) return nullptr;
  if (auto it = snap->Modules.find(name); it != snap->Modules.end()) {
    // Aliasing constructor: the result points at the module but shares ownership of the whole
    // snapshot, which keeps the module alive after a refresh swaps the snapshot out.
    return std::shared_ptr<const ModuleDef>(snap, &it->second);
  }
  if (auto it = snap->BaseModules.find(name); it != snap->BaseModules.end()) {
    return std::shared_ptr<const ModuleDef>(snap, &it->second);
  }
  return nullptr;
}

ProfilePtr Container::GetProfile(const std::string& moduleName) const {
  SnapshotPtr snap = Snapshot();
  if (!snap) return nullptr;
  auto it = snap->Profiles.find(moduleName);
  // Can return null even when the key exists, because profile entries may be null.
  return it == snap->Profiles.end() ? nullptr : it->second;
}

Result<std::shared_ptr<oidtree::Tree>> Container::BuildTree(const std::string& moduleName, int phases) const {
  SnapshotPtr snap = Snapshot();
  // One mutex guards the whole cache, so concurrent builds, even of different modules, run one at
  // a time.
  std::lock_guard lock(templatesMu_);
  // A new snapshot clears every cached template. Comparing pointers is enough because each refresh
  // publishes a newly allocated snapshot.
  if (templatesOf_ != snap) {
    templates_.clear();
    templatesOf_ = snap;
  }
  // Keyed by normalised phases, so requests for 0, 1 or 2 phases share one template: ("UPS-MIB",
  // 2) looks up ("UPS-MIB", 1).
  const auto key = std::make_pair(moduleName, NormalisePhases(phases));
  auto it = templates_.find(key);
  if (it == templates_.end()) {
    auto built = BuildTreeFromSnapshot(snap, moduleName, phases);
    // Failed builds are not cached, so the next call tries again.
    if (!built) return built.error();
    it = templates_.emplace(key, std::move(*built)).first;
  }
  // Callers get their own clone to modify; the cached template itself is never handed out.
  return it->second->Clone();
}

}  // namespace mibcontainer
