// The per-instance operations the page calls: each finds the instance, hands
// the request to its simulator, agent or publisher (without the rack's lock),
// saves when the change must survive a restart, and returns the fresh view.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "common/file_read.h"
#include "common/text.h"
#include "mibcontainer/container.h"
#include "mibcontainer/snmpwalk.h"
#include "rack/instance.h"
#include "rack/manager.h"
#include "rack/walk_store.h"

namespace rack {

// Shared path of the simple setters: look the instance up, run fn on it, and only when fn succeeds
// save the rack and return the refreshed view. A failed save does not change the result; the view
// is still returned.
template <typename Fn>
common::Result<InstanceView> Manager::forwardAndSave(const std::string& id, Fn&& fn) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  if (common::Status st = fn(**found); !st) return st.error();  // nothing saved
  (void)persistRack();
  return viewOf(*found);
}

common::Result<InstanceView> Manager::SetPowerMode(const std::string& id, const std::string& mode) {
  // Each setter below only wraps one simulator or agent call; its own Status becomes the
  // operation's error, and void calls are answered with Ok so the rack is always saved after them.
  return forwardAndSave(id, [&](managedInstance& i) { return i.sim->SetPowerMode(mode); });
}

common::Result<InstanceView> Manager::SetTelemetrySlider(const std::string& id, const std::string& key,
                                                         double value) {
  return forwardAndSave(id, [&](managedInstance& i) { return i.sim->SetSlider(key, value); });
}

common::Result<InstanceView> Manager::SetPhaseTelemetry(const std::string& id, int64_t phase, const std::string& key,
                                                        double value) {
  return forwardAndSave(id, [&](managedInstance& i) { return i.sim->SetPhaseSlider(phase, key, value); });
}

common::Result<InstanceView> Manager::ResetTelemetrySlider(const std::string& id, const std::string& key) {
  return forwardAndSave(id, [&](managedInstance& i) { return i.sim->ResetSlider(key); });
}

common::Result<InstanceView> Manager::ResetAllTelemetry(const std::string& id) {
  return forwardAndSave(id, [&](managedInstance& i) {
    i.sim->ResetAllTelemetry();
    return common::Ok();
  });
}

common::Result<InstanceView> Manager::SetAlarm(const std::string& id, const std::string& key, bool active) {
  return forwardAndSave(id, [&](managedInstance& i) { return i.sim->SetAlarm(key, active); });
}

common::Result<InstanceView> Manager::CancelCountdown(const std::string& id) {
  return forwardAndSave(id, [&](managedInstance& i) {
    i.sim->CancelCountdown();
    return common::Ok();
  });
}

common::Result<InstanceView> Manager::AbortSelfTest(const std::string& id) {
  return forwardAndSave(id, [&](managedInstance& i) {
    i.sim->AbortSelfTest();
    return common::Ok();
  });
}

common::Result<InstanceView> Manager::AbortCalibration(const std::string& id) {
  return forwardAndSave(id, [&](managedInstance& i) {
    i.sim->AbortCalibration();
    return common::Ok();
  });
}

common::Result<InstanceView> Manager::SetUtilityPresent(const std::string& id, bool present) {
  return forwardAndSave(id, [&](managedInstance& i) {
    i.sim->SetUtilityPresent(present);
    return common::Ok();
  });
}

common::Result<InstanceView> Manager::SetFailNextTest(const std::string& id, bool fail) {
  return forwardAndSave(id, [&](managedInstance& i) {
    i.sim->SetFailNextTest(fail);
    return common::Ok();
  });
}

common::Result<InstanceView> Manager::ResetAllAlarms(const std::string& id) {
  return forwardAndSave(id, [&](managedInstance& i) {
    i.sim->ResetAllAlarms();
    return common::Ok();
  });
}

common::Result<InstanceView> Manager::SetPhysicsConfig(const std::string& id, const simulator::PhysicsConfig& cfg) {
  return forwardAndSave(id, [&](managedInstance& i) { return i.sim->SetPhysicsConfig(cfg); });
}

common::Result<InstanceView> Manager::SetFaultConfig(const std::string& id, const snmpengine::FaultConfig& faults) {
  // Faults go to the SNMP agent rather than the simulator, but are saved the same way.
  return forwardAndSave(id, [&](managedInstance& i) { return i.snmp->SetFaultConfig(faults); });
}

// Returns the view even when reconfiguring fails, paired with the error, so the page can show the
// state the agent actually kept.
ViewWithError Manager::UpdateNetworkConfig(const std::string& id, snmpengine::Config cfg) {
  auto found = lookupInstanceAny(id);
  if (!found) return {{}, found.error()};
  const InstancePtr& inst = *found;
  // Refused before anything changes: the running and saved listener stay.
  if (cfg.Port < 1 || cfg.Port > 65535) {
    return {viewOf(inst), common::Error("UDP port " + std::to_string(cfg.Port) + " is out of range (use 1-65535)")};
  }
  // Identity always comes from the instance, never from the page; the name is read under the
  // shared lock because it can change concurrently.
  cfg.InstanceID = inst->id;
  {
    std::shared_lock lock(mu_);
    cfg.InstanceName = inst->name;
  }
  // An instance keeps its engine ID unless the page sends another.
  if (common::TrimSpace(cfg.V3.EngineIDHex).empty()) cfg.V3.EngineIDHex = inst->snmp->EngineIDHex();
  // Reconfigure receives the whole configuration by move; cfg must not be used after this line.
  common::Status err = inst->snmp->Reconfigure(std::move(cfg));
  // Whatever Reconfigure returned, a listener that ends up running starts the simulator and marks
  // the instance to start again on the next launch.
  if (inst->snmp->State().State == snmpengine::kStateRunning) {
    inst->sim->Start();
    setAutoStart(inst, true);
  }
  (void)persistRack();
  return {viewOf(inst), err};
}

// Same shape as UpdateNetworkConfig: the rack is saved and the view returned whether or not the
// publisher accepted the configuration.
ViewWithError Manager::UpdateMQTTConfig(const std::string& id, const mqttengine::Config& cfg) {
  auto found = lookupInstanceAny(id);
  if (!found) return {{}, found.error()};
  common::Status err = (*found)->mqtt->Reconfigure(cfg);
  (void)persistRack();
  return {viewOf(*found), err};
}

common::Result<InstanceView> Manager::SelectPlaybook(const std::string& id, const std::string& key) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  // The catalogue snapshot may be empty, in which case no key matches and the not-found error is
  // returned.
  const auto snapshot = container_.Snapshot();
  const mibcontainer::Scenario* chosen = nullptr;
  if (snapshot) {
    for (const auto& s : snapshot->Scenarios) {
      // A key matches either the scenario ID or its file name; the first match in catalogue order
      // wins.
      if (s.ID == key || s.FileName == key) {
        chosen = &s;
        break;
      }
    }
  }
  if (!chosen) return common::Error("playbook scenario " + common::Quote(key) + " not found");
  // Playbook selection and control change only the running simulator; neither is saved to the rack
  // file.
  if (auto st = (*found)->sim->LoadPlaybook(*chosen); !st) return st.error();
  return viewOf(*found);
}

common::Result<InstanceView> Manager::ControlPlaybook(const std::string& id, const std::string& action) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  if (auto st = (*found)->sim->ControlPlaybook(action); !st) return st.error();
  return viewOf(*found);
}

common::Result<TestTrapReport> Manager::SendTestTrap(const std::string& id) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  // The trap carries one varbind, the instance's name as an octet string under sysName.
  const auto snap = (*found)->sim->GetSnapshot();
  oidtree::VarBind vb;
  vb.Oid = *oidtree::ParseOID(kSysNameOID);
  vb.Type = oidtree::ber::kOctetString;
  vb.Value = snap.InstanceName;
  auto result = (*found)->snmp->SendTrap(kTestTrapOID, {vb});
  // A failure that is no receiver's own means no trap could be built.
  if (!result.Err && result.Failures.empty()) return result.Err.error();
  TestTrapReport report;
  report.Sent = result.Sent;
  // Total counts every receiver tried: 2 sent, 1 failed and 1 pending gives 4.
  report.Total = result.Sent + static_cast<int64_t>(result.Failures.size() + result.Pending.size());
  report.Failures = std::move(result.Failures);
  report.Pending = std::move(result.Pending);
  return report;
}

// Unlike the setters, this returns only a Status, and the rack is saved only when the simulator
// accepted the override.
common::Status Manager::SetManualOIDOverride(const std::string& id, const std::string& oid,
                                             const common::Value& value, bool override) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  if (auto st = (*found)->sim->SetManualOIDOverride(oid, value, override); !st) return st;
  (void)persistRack();  // pins last until released
  return common::Ok();
}

common::Result<InstanceView> Manager::ClearManualOverrides(const std::string& id) {
  // Releasing every pin is saved, so cleared overrides stay cleared after a restart.
  return forwardAndSave(id, [](managedInstance& i) {
    i.sim->ReleaseAllPins();
    return common::Ok();
  });
}

namespace {

// How an import names its file in the inspector: the base name, printable
// characters only, and never a page's worth of text.
std::string shownFileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string out;
  for (char c : slash == std::string::npos ? path : path.substr(slash + 1)) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    if (out.size() >= 120) break;
  }
  return out;
}

}  // namespace

common::Result<mibcontainer::WalkImportSummary> Manager::importWalk(const std::string& id, const std::string& text,
                                                                    const std::string& fileName) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  const InstancePtr& inst = *found;
  // The walk is written straight into the instance's live tree; a parse failure returns before
  // anything is saved or logged.
  auto tree = inst->sim->Tree();
  std::istringstream in(text);
  auto summary = mibcontainer::ImportWalkReader(in, tree.get());
  if (!summary) return summary.error();
  // Kept for the next start: the text goes after the walks imported before.
  std::string saveError;
  {
    // walkMu_ serialises the walk file for all instances and is taken before mu_; mu_ is only held
    // briefly inside it, never around the file write.
    std::lock_guard walkLock(walkMu_);
    auto path = walkFilePath(paths_.StateDir, inst->id);
    bool append = false;
    {
      std::shared_lock lock(mu_);
      // Whether to append is read under the shared lock: the first import of an instance
      // overwrites any earlier file, later ones add to it.
      append = inst->importedWalk;
    }
    // A path that cannot be built is turned into a failed save, so it takes the same branch as a
    // write error.
    common::Status saved = path ? saveWalkText(*path, text, append) : common::Status(path.error());
    std::unique_lock lock(mu_);
    // Imported OIDs are recorded for the OID table even when saving failed; only importedWalk
    // waits for a successful write.
    for (const auto& oid : summary->Written) inst->walkOids.insert(oid.String());
    if (saved) {
      inst->importedWalk = true;
    } else {
      saveError = saved.error().Message();
    }
  }
  (void)persistRack();
  std::string name;
  {
    std::shared_lock lock(mu_);
    name = inst->name;
  }
  const std::string count = std::to_string(summary->ImportedCount);
  // An empty fileName marks pasted text; the file forms pass "?" for an empty path so they never
  // look pasted.
  LogSystemEvent("MIB", "SNMPWALK_IMPORT",
                 (fileName.empty() ? "Imported " + count + " OIDs from pasted walk into " + name
                                   : "Imported " + count + " OIDs from .snmpwalk into " + name + " (" +
                                         shownFileName(fileName) + ")") +
                     (saveError.empty() ? "" : "; not saved for the next start: " + saveError));
  return summary;
}

common::Result<mibcontainer::WalkImportSummary> Manager::ImportSNMPWalkFile(const std::string& id,
                                                                            const std::string& path) {
  // The read is capped at kWalkFileMaxBytes; a missing or oversized file fails before the instance
  // is looked up.
  auto text = common::ReadRegularFile(path, kWalkFileMaxBytes);
  if (!text) return common::Error::Wrap("open snmpwalk file " + common::Quote(path), text.error());
  return importWalk(id, *text, path.empty() ? "?" : path);
}

common::Result<mibcontainer::WalkImportSummary> Manager::ImportSNMPWalkFileText(const std::string& id,
                                                                                const std::string& fileName,
                                                                                const std::string& text) {
  return importWalk(id, text, fileName.empty() ? "?" : fileName);
}

common::Result<mibcontainer::WalkImportSummary> Manager::ImportSNMPWalkText(const std::string& id,
                                                                            const std::string& text) {
  return importWalk(id, text, "");
}

common::Result<OIDTablePage> Manager::GetOIDTable(const std::string& id, const std::string& filter, int64_t offset,
                                                  int64_t limit) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  auto tree = (*found)->sim->Tree();
  // The page is built without the lock; an instance with no tree gets a page built from an empty
  // node list.
  OIDTablePage page = BuildOIDTablePage(tree ? tree->All() : std::vector<oidtree::Node>{}, filter, offset, limit);
  std::shared_lock lock(mu_);
  page.ImportedWalk = (*found)->importedWalk;
  const auto& fromWalk = (*found)->walkOids;
  if (!fromWalk.empty()) {
    for (const auto& n : page.Nodes) {
      // A node counts as imported when its text form, OIDStr or else the parsed Oid, was recorded
      // by importWalk.
      if (fromWalk.count(n.OIDStr.empty() ? n.Oid.String() : n.OIDStr)) page.WalkOIDs.push_back(n.OIDStr);
    }
  }
  return page;
}

// Copies what it needs under the shared lock first, then rebuilds or refreshes each instance
// without it, so the slow tree builds never block the rack.
void Manager::RefreshActiveProfiles() {
  struct entry {
    InstancePtr inst;
    std::string served, configured;
    int phases;
  };
  std::vector<entry> list;
  {
    std::shared_lock lock(mu_);
    for (const auto& inst : instances_) list.push_back({inst, inst->mibModule, inst->configuredModule, int(inst->phases)});
  }
  for (const auto& e : list) {
    // An instance standing in for a module that the catalogue has again goes
    // back to it: the one case where a refresh builds a tree.
    if (e.configured != e.served && container_.GetModule(e.configured)) {
      if (auto tree = container_.BuildTree(e.configured, e.phases)) {
        e.inst->sim->RebindMIB(e.configured, e.phases, *tree, container_.GetProfile(e.configured));
        (void)e.inst->snmp->SetTree(*tree);
        std::string name;
        {
          std::unique_lock lock(mu_);
          e.inst->mibModule = e.configured;
          name = e.inst->name;
        }
        LogSystemEvent("RACK", "MIB",
                       name + ": module " + common::Quote(e.configured) + " is back in the MIB catalogue; serving it (" +
                           std::to_string((*tree)->Len()) + " OIDs)");
        continue;
      }
    }
    // Every other instance keeps its tree and only takes the current profile of the module it
    // serves, when the catalogue still has one.
    if (auto profile = container_.GetProfile(e.served)) e.inst->sim->RefreshProfile(profile);
  }
  // The catalogue it replaced is freed by now: the next tick returns the memory.
  trimPending_ = true;
}

}  // namespace rack
