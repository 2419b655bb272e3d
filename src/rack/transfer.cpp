// Moving a rack between data folders and machines: the rack file's document
// written out on request, and read back in as added or replacing instances.
#include <mutex>
#include <set>
#include <shared_mutex>

#include "common/file_read.h"
#include "common/text.h"
#include "rack/instance.h"
#include "rack/manager.h"
#include "rack/names.h"
#include "rack/persistence.h"
#include "rack/walk_store.h"
#include "simulator/vocab.h"

namespace rack {

namespace {

common::Error fieldError(size_t i, const std::string& field, const std::string& what) {
  return common::Error("instances[" + std::to_string(i) + "]" + (field.empty() ? "" : "." + field) + ": " + what);
}

}  // namespace

common::Result<std::string> Manager::ExportRack(bool plainSecrets) const {
  int64_t version = 0;
  std::string selected;
  std::vector<PersistedInstance> list;
  {
    std::shared_lock lock(mu_);
    snapshotForDiskLocked(version, selected, list);
  }
  // The walks travel with the rack: another data folder has no copy of them.
  for (auto& rec : list) {
    if (!rec.ImportedWalk) continue;
    auto path = walkFilePath(paths_.StateDir, rec.ID);
    auto text = path ? common::ReadRegularFile(*path, kWalkFileMaxBytes) : common::Result<std::string>(path.error());
    if (!text) return common::Error::Wrap("export rack: the walk of " + common::Quote(rec.Name), text.error());
    rec.WalkText = std::move(*text);
  }
  auto text = encodeRackFile(version, selected, list, plainSecrets ? SecretForm::Plain : SecretForm::Protected);
  if (!text) return common::Error::Wrap("export rack", text.error());
  return text;
}

// What the rack cannot take from an import: checked in full before anything
// is built. IDs that are missing or taken are replaced by fresh ones (an ID
// only tells instances apart); names stay the user's, so a clash is an error.
common::Status Manager::checkImportLocked(std::vector<PersistedInstance>& records, bool replace) const {
  if (records.empty()) return common::Error("instances: the document holds no instances");
  const size_t total = records.size() + (replace ? 0 : instances_.size());
  if (total > kMaxInstances)
    return common::Error::WithCause(std::string(kCapacityErrorText) + " (" + std::to_string(total) + " of " +
                                        std::to_string(kMaxInstances) + " UPS)",
                                    common::Error(kCapacityErrorText));
  std::set<std::string> names, ids;
  if (!replace) {
    for (const auto& inst : instances_) {
      names.insert(nameKey(inst->name));
      ids.insert(inst->id);
    }
  }
  for (size_t i = 0; i < records.size(); ++i) {
    PersistedInstance& rec = records[i];
    rec.Name = std::string(common::TrimSpace(rec.Name));
    if (rec.Name.empty()) return fieldError(i, "name", "an instance needs a name");
    if (!names.insert(nameKey(rec.Name)).second)
      return fieldError(i, "name", common::Quote(rec.Name) + (replace ? " appears twice" : " is already in the rack"));
    if (rec.Phases != 1 && rec.Phases != 3)
      return fieldError(i, "phases", "must be 1 or 3, got " + std::to_string(rec.Phases));
    if (!rec.PowerMode.empty() && !simulator::IsPowerMode(rec.PowerMode))
      return fieldError(i, "powerMode", "unknown power mode " + common::Quote(rec.PowerMode));
    for (const auto& alarm : rec.ActiveAlarms)
      if (!simulator::IsAlarmKey(alarm)) return fieldError(i, "activeAlarms", "unknown alarm " + common::Quote(alarm));
    if (rec.SNMP.Port < 1 || rec.SNMP.Port > 65535)
      return fieldError(i, "snmp.port", "must be 1 to 65535, got " + std::to_string(rec.SNMP.Port));
    if (rec.ID.empty() || !ids.insert(rec.ID).second) {
      rec.ID = freshIDLocked();
      while (!ids.insert(rec.ID).second) rec.ID = freshIDLocked();
    }
    rec.SNMP.InstanceID = rec.ID;
    rec.SNMP.InstanceName = rec.Name;
    if (rec.MQTT.ClientID.empty()) rec.MQTT.ClientID = std::string(mqttengine::kClientIDPrefix) + rec.ID;
  }
  return common::Ok();
}

void Manager::startWired(const std::vector<InstancePtr>& list) {
  for (const auto& inst : list) {
    inst->sim->Start();
    (void)inst->snmp->Start();  // a bind failure shows as the agent's state
    if (inst->mqtt->Config().Enabled) (void)inst->mqtt->Start();
  }
}

common::Result<RackState> Manager::ImportRack(const std::string& document, bool replace) {
  auto file = decodeRackFile(document);
  if (!file) return common::Error::Wrap("import rack", file.error());
  // A credential protected with another user's (or machine's) key cannot be
  // used here; importing it would leave an instance that refuses its users.
  if (!file->UndecryptableCredentials.empty())
    return common::Error("import rack: a credential (" + file->UndecryptableCredentials.front() +
                         ") cannot be decrypted with this user's key; export the rack with plain secrets");
  if (file->Version > kRackFileVersion)
    return common::Error("import rack: version: " + std::to_string(file->Version) +
                         " is newer than this program reads (" + std::to_string(kRackFileVersion) + ")");

  std::vector<InstancePtr> wired, replaced, toStart;
  std::vector<std::string> notes;
  bool running = false;
  {
    std::unique_lock lock(mu_);
    if (auto st = checkImportLocked(file->Instances, replace); !st) return common::Error::Wrap("import rack", st.error());
    // Walk files written for instances that are not kept when a later one
    // fails: a refused import leaves the state folder as it was.
    std::vector<std::string> walkFiles;
    auto refuse = [&](const common::Error& e) {
      for (const auto& f : walkFiles) (void)removeWalkFile(f);
      return common::Error::Wrap("import rack", e);
    };
    for (size_t i = 0; i < file->Instances.size(); ++i) {
      PersistedInstance& rec = file->Instances[i];
      // Only a document's own walk text is replayed: a walk file of the same
      // ID here belongs to another instance.
      rec.ImportedWalk = !rec.WalkText.empty();
      if (rec.ImportedWalk) {
        auto path = walkFilePath(paths_.StateDir, rec.ID);
        if (!path) return refuse(fieldError(i, "walkText", path.error().Message()));
        if (auto st = saveWalkText(*path, rec.WalkText, false); !st) return refuse(fieldError(i, "walkText", st.error().Message()));
        walkFiles.push_back(*path);
        rec.WalkText.clear();
      }
      auto inst = instantiateLocked(rec);
      if (!inst) return refuse(fieldError(i, "", inst.error().Message()));
      restoreSavedValuesLocked(**inst, rec, notes);
      wired.push_back(*inst);
    }
    running = running_;
    if (replace) {
      replaced = std::move(instances_);
      instances_.clear();
      byID_.clear();
      selectedInstance_.clear();
    }
    for (const auto& inst : wired) {
      appendLocked(inst);
      if (inst->id == file->SelectedInstance && replace) selectedInstance_ = inst->id;
      if (running && inst->autoStart) toStart.push_back(inst);
    }
  }
  // The old instances let go of their ports before the new ones bind them.
  for (const auto& inst : replaced) inst->stopComponents();
  startWired(toStart);
  (void)persistRack();
  LogSystemEvent("RACK", "IMPORT",
                 "Imported " + std::to_string(wired.size()) + " instance" + (wired.size() == 1 ? "" : "s") +
                     (replace ? ", replacing the rack" : ""));
  for (const auto& note : notes) LogSystemEvent("RACK", "IMPORT", note);
  return rackState();
}

}  // namespace rack
