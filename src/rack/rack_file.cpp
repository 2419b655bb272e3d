// Saving the rack after every lasting change and rebuilding it at start-up.
#include <mutex>
#include <shared_mutex>

#include "common/text.h"
#include "rack/instance.h"
#include "rack/manager.h"

namespace rack {

namespace {

std::string fallbackNote(const managedInstance& inst) {
  return inst.name + ": module " + common::Quote(inst.configuredModule) +
         " is not in the MIB catalogue; serving " + inst.mibModule +
         " until a refresh finds it (rack.json keeps " + common::Quote(inst.configuredModule) + ")";
}

}  // namespace

PersistedInstance Manager::snapshotInstanceLocked(const managedInstance& inst) const {
  PersistedInstance p;
  p.ID = inst.id;
  p.Name = inst.name;
  p.MIBModule = inst.configuredModule;
  p.Phases = inst.phases;
  p.AutoStart = inst.autoStart;
  p.SNMP = inst.snmp->Config();
  p.MQTT = inst.mqtt->Config();
  p.Physics = inst.sim->GetPhysicsConfig();
  // The live state at save time, including drift from physics and playbooks.
  auto snap = inst.sim->GetSnapshot();
  p.PowerMode = std::move(snap.PowerMode);
  p.BaseTelemetry = std::move(snap.Telemetry);
  p.PhaseOffsets = inst.sim->GetPhaseOffsets();
  p.ActiveAlarms = std::move(snap.ActiveAlarms);
  p.Settings = inst.sim->StoredSettings();
  p.Overrides = inst.sim->Pins();
  p.ImportedWalk = inst.importedWalk;
  return p;
}

void Manager::snapshotForDiskLocked(int64_t& version, std::string& selected,
                                    std::vector<PersistedInstance>& out) const {
  version = kRackFileVersion;
  selected = selectedInstance_;
  out.clear();
  out.reserve(instances_.size());
  for (const auto& inst : instances_) out.push_back(snapshotInstanceLocked(*inst));
}

common::Status Manager::persistRack() {
  common::Status result;
  std::string note;
  {
    // Held from the snapshot to the commit: saves never interleave and the
    // file ends with the state of the last save started.
    std::lock_guard save(saveMu_);
    int64_t version = 0;
    std::string selected;
    std::vector<PersistedInstance> list;
    {
      std::shared_lock lock(mu_);
      snapshotForDiskLocked(version, selected, list);
    }
    result = saveRackFileAtomic(paths_.RackFile, version, selected, list);
    // Callers carry on whatever the outcome (the rack in memory stands), so
    // the user hears of a failing save here: once per distinct reason, and
    // once more when saving works again.
    if (!result) {
      if (result.error().Message() != lastSaveError_) {
        lastSaveError_ = result.error().Message();
        note = std::string(kSaveFailedText) + ": " + lastSaveError_;
      }
    } else if (!lastSaveError_.empty()) {
      lastSaveError_.clear();
      note = kSaveRecoveredText;
    }
  }
  if (!note.empty()) LogSystemEvent("RACK", "SAVE", note);
  return result;
}

common::Status Manager::loadOrBootstrapInitialRack() {
  auto loaded = loadRackFile(paths_.RackFile);
  if (!loaded) return loaded.error();  // start-up fails; the file is left for the user to mend

  bool namesRepaired = false;
  bool defaultCreated = false;
  bool fileLosesContent = false;
  std::vector<std::string> notes;  // system events, logged once the rack stands
  {
    std::unique_lock lock(mu_);
    if (loaded->has_value() && !(*loaded)->Instances.empty()) {
      PersistedRack& file = **loaded;
      std::vector<std::string> names;
      for (const auto& rec : file.Instances) names.push_back(rec.Name);
      namesRepaired = repairNames(names);
      for (size_t i = 0; i < file.Instances.size(); ++i) {
        if (file.Instances[i].Name != names[i]) {
          file.Instances[i].Name = names[i];
          file.Instances[i].SNMP.InstanceName = names[i];
        }
      }
      for (size_t i = 0; i < file.Instances.size(); ++i) {
        if (instances_.size() >= kMaxInstances) {
          notes.push_back("rack.json lists " + std::to_string(file.Instances.size()) + " instances; only the first " +
                          std::to_string(kMaxInstances) + " were restored");
          fileLosesContent = true;
          break;
        }
        const auto& rec = file.Instances[i];
        auto wired = instantiateLocked(rec);
        if (!wired) {
          notes.push_back("rack.json: instance " + common::Quote(rec.Name) + " (" + rec.ID +
                          ") could not be restored: " + wired.error().Message());
          fileLosesContent = true;
          continue;
        }
        appendLocked(*wired);
        restoreSavedValuesLocked(**wired, rec, notes);
        if ((*wired)->mibModule != (*wired)->configuredModule) notes.push_back(fallbackNote(**wired));
      }
      if (instances_.empty()) return common::Error("failed to initialize any virtual UPS instance from rack.json");
      selectedInstance_ = instances_.front()->id;
      for (const auto& inst : instances_) {
        if (inst->id == file.SelectedInstance) selectedInstance_ = inst->id;
      }
      for (const auto& what : file.UndecryptableCredentials) {
        notes.push_back("rack.json: a stored credential (" + what +
                        ") cannot be decrypted with this user's key; it is kept as stored");
      }
    } else {
      // No file, or one without instances: the default rack.
      fileLosesContent = loaded->has_value();
      const PersistedInstance rec =
          defaultRecord("ups-01", "UPS-01", 1, Endpoint{snmpengine::kBindIPv4Any, "127.0.0.1", 1161});
      auto wired = instantiateLocked(rec);
      if (!wired) return wired.error();
      appendLocked(*wired);
      selectedInstance_ = rec.ID;
      defaultCreated = true;
    }
  }

  // The next save keeps less than the file holds: keep the user's file.
  if (fileLosesContent) {
    auto copy = backupRackFile(paths_.RackFile);
    notes.push_back(copy ? "rack.json: the original file was kept as " + *copy
                         : "rack.json: the original file could not be kept: " + copy.error().Message());
  }
  for (const auto& note : notes) LogSystemEvent("RACK", "LOAD", note);

  if (defaultCreated) return persistRack();  // a failed first save fails start-up
  if (namesRepaired) (void)persistRack();
  return common::Ok();
}

}  // namespace rack
