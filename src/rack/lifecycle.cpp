// Adding, cloning, deleting, renaming, starting and stopping instances, the
// loopback fleet on port 161 and the MIB switch.
#include <cstdio>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "common/file_read.h"
#include "common/text.h"
#include "mibcontainer/container.h"
#include "platform/datagram_socket.h"
#include "rack/instance.h"
#include "rack/manager.h"
#include "rack/walk_store.h"
#include "snmpengine/engineid.h"

namespace rack {

namespace {

common::Error capacityError() { return common::Error(kCapacityErrorText); }

// Whether a UDP socket could be bound on every IPv4 address at `port` just now.
bool udpPortFree(int port) {
  auto sock = platform::DatagramSocket::Open(AF_INET);
  if (!sock) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(uint16_t(port));
  return bool(sock->Bind(reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
}

}  // namespace

// Runs after the rack's lock is released. A new instance starts only while the rack is running,
// and then only its simulator and agent, not its MQTT publisher; the rack is saved whether or not
// the agent could bind.
InstanceView Manager::finishCreate(const InstancePtr& inst) {
  bool running;
  {
    std::shared_lock lock(mu_);
    running = running_;
  }
  if (running) {
    inst->sim->Start();
    (void)inst->snmp->Start();  // a bind failure shows in the view
  }
  (void)persistRack();
  return viewOf(inst);
}

common::Result<InstanceView> Manager::AddInstance(const CreateInstanceRequest& request) {
  InstancePtr inst;
  {
    std::unique_lock lock(mu_);
    if (instances_.size() >= kMaxInstances) {
      const common::Error cap = capacityError();
      // The limit is added to the message while the capacity error is kept as the cause.
      return common::Error::WithCause(cap.Message() + " (" + std::to_string(kMaxInstances) + " UPS)", cap);
    }
    std::string name(common::TrimSpace(request.Name));
    // An empty or already used name is replaced by the next sequential one, not refused.
    if (name.empty() || isNameUsedLocked(name)) name = nextSequentialNameLocked();
    std::string module(common::TrimSpace(request.MIBModule));
    if (module.empty()) module = "UPS-MIB";
    // Any phase count other than 3 becomes 1, so a request for 2 gives a one-phase UPS.
    const int phases = request.Phases == 3 ? 3 : 1;
    const Endpoint endpoint = request.Port <= 0
                                  ? nextSequentialEndpointLocked()
                                  : Endpoint{snmpengine::kBindIPv4Any, "127.0.0.1", request.Port};
    PersistedInstance rec = defaultRecord(freshIDLocked(), name, phases, endpoint);
    rec.MIBModule = module;
    auto wired = instantiateLocked(rec);
    // On failure nothing is appended, so the rack is unchanged.
    if (!wired) return wired.error();
    inst = *wired;
    appendLocked(inst);
  }
  return finishCreate(inst);
}

common::Result<int> Manager::SuggestPort() const {
  std::set<int64_t> used;
  // The search starts one above the highest used port at or above 1161: with 161, 1161 and 1170 in
  // use it starts at 1171, and gaps below are not reused.
  int64_t from = 1161;
  {
    std::shared_lock lock(mu_);
    for (const auto& inst : instances_) {
      const int64_t p = inst->snmp->Config().Port;
      used.insert(p);
      if (p >= from && p < 65535) from = p + 1;
    }
  }
  // Probed without the rack's lock: binding is a system call.
  for (int64_t p = from, tries = 0; p <= 65535 && tries < 200; ++p, ++tries)
    if (!used.count(p) && udpPortFree(int(p))) return int(p);
  return common::Error("no free UDP port found from " + std::to_string(from));
}

common::Result<InstanceView> Manager::CloneInstance(const std::string& sourceID) {
  InstancePtr inst;
  std::vector<std::string> notes;
  {
    std::unique_lock lock(mu_);
    if (instances_.size() >= kMaxInstances) return capacityError();
    InstancePtr source;
    for (const auto& i : instances_) {
      if (i->id == sourceID) {
        source = i;
        break;
      }
    }
    if (!source) return common::Error(kInstanceNotFound);

    const std::string id = freshIDLocked();
    const std::string name = nextUniqueCloneNameLocked(source->name);
    const Endpoint endpoint = nextSequentialEndpointLocked();

    PersistedInstance rec;
    rec.ID = id;
    rec.Name = name;
    // The user's chosen module is copied, not the served one, so cloning an instance that UPS-MIB
    // stands in for still asks for the missing module.
    rec.MIBModule = source->configuredModule;
    rec.Phases = source->phases;
    // A clone is always set to start automatically, whatever the source's setting.
    rec.AutoStart = true;
    rec.SNMP = source->snmp->Config();
    rec.SNMP.InstanceID = id;
    rec.SNMP.InstanceName = name;
    rec.SNMP.BindMode = endpoint.BindMode;
    rec.SNMP.BindIP = endpoint.BindIP;
    rec.SNMP.Port = endpoint.Port;
    // The clone gets a new engine ID from its own ID and a new MQTT client ID, and its MQTT is
    // switched off.
    rec.SNMP.V3.EngineIDHex = snmpengine::GenerateEngineIDHex(id);
    rec.MQTT = source->mqtt->Config();
    rec.MQTT.Enabled = false;
    rec.MQTT.ClientID = std::string(mqttengine::kClientIDPrefix) + id;
    // The source's live power mode, telemetry, phase offsets, alarms and physics become the
    // clone's saved values, applied below by restoreSavedValuesLocked.
    const auto snap = source->sim->GetSnapshot();
    rec.PowerMode = snap.PowerMode;
    rec.BaseTelemetry = snap.Telemetry;
    rec.PhaseOffsets = source->sim->GetPhaseOffsets();
    rec.ActiveAlarms = snap.ActiveAlarms;
    rec.Physics = source->sim->GetPhysicsConfig();
    // What the user put into the source's tree by hand comes along: its pins,
    // and its imported walk as a file of the clone's own.
    rec.Overrides = source->sim->Pins();
    // The walk file is copied while the rack's lock is held; a read or write failure ends the
    // clone before anything is added.
    if (source->importedWalk) {
      auto from = walkFilePath(paths_.StateDir, source->id);
      auto to = walkFilePath(paths_.StateDir, id);
      auto text = from ? common::ReadRegularFile(*from, kWalkFileMaxBytes) : common::Result<std::string>(from.error());
      if (!text) return common::Error::Wrap("clone the imported walk", text.error());
      if (!to) return to.error();
      if (auto st = saveWalkText(*to, *text, false); !st) return common::Error::Wrap("clone the imported walk", st.error());
      rec.ImportedWalk = true;
    }

    auto wired = instantiateLocked(rec);
    if (!wired) {
      // A failed wiring removes the copied walk file, so no file is left under the unused ID.
      if (auto to = walkFilePath(paths_.StateDir, id); to && rec.ImportedWalk) (void)removeWalkFile(*to);
      return wired.error();
    }
    inst = *wired;
    restoreSavedValuesLocked(*inst, rec, notes);
    appendLocked(inst);
  }
  // Restore notes are logged only after the lock is released.
  for (const auto& note : notes) LogSystemEvent("RACK", "CLONE", note);
  return finishCreate(inst);
}

common::Result<RackState> Manager::DeleteInstance(const std::string& id) {
  InstancePtr victim;
  {
    std::unique_lock lock(mu_);
    // The rack never becomes empty, which also keeps instances_.front() valid for the selection
    // below.
    if (instances_.size() < 2) return common::Error("at least 1 virtual UPS must remain in the rack");
    auto it = std::find_if(instances_.begin(), instances_.end(), [&](const InstancePtr& i) { return i->id == id; });
    if (it == instances_.end()) return common::Error(kInstanceNotFound);
    victim = *it;
    instances_.erase(it);
    // The ID map entry is removed only while it still points at this instance.
    if (auto m = byID_.find(id); m != byID_.end() && m->second == victim) byID_.erase(m);
    if (selectedInstance_ == id) selectedInstance_ = instances_.front()->id;
  }
  // Components are stopped outside the lock, after the instance has left the list.
  victim->stopComponents();
  (void)persistRack();
  // A walk file that cannot be removed is only logged; the deletion stands.
  if (auto err = dropSavedWalk(victim); !err.empty()) LogSystemEvent("RACK", "DELETE", err);
  return rackState();
}

common::Result<InstanceView> Manager::RenameInstance(const std::string& id, const std::string& newName) {
  // The lookup happens before the lock; the duplicate check below compares nameKey values, not the
  // raw text.
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  const InstancePtr& inst = *found;
  const std::string name(common::TrimSpace(newName));
  if (auto st = checkInstanceName(name); !st) return st.error();
  {
    std::unique_lock lock(mu_);
    // Names identify instances on the page and in the saved rack: a second
    // "UPS-01" would be renamed on the next start, so it is refused here.
    for (const auto& other : instances_) {
      if (other != inst && nameKey(other->name) == nameKey(name)) {
        return common::Error("instance name " + common::Quote(name) + " is already used by another Virtual UPS");
      }
    }
    inst->name = name;
  }
  // The hub, simulator and agent learn the name only after the lock is released, because component
  // callbacks read it through the hub.
  inst->hub->SetName(name);
  inst->sim->SetInstanceName(name);
  snmpengine::Config cfg = inst->snmp->Config();
  cfg.InstanceName = name;
  (void)inst->snmp->Reconfigure(cfg);  // a running agent restarts with the new name
  (void)persistRack();
  return viewOf(inst);
}

ViewWithError Manager::StartInstance(const std::string& id) {
  auto found = lookupInstanceAny(id);
  if (!found) return {{}, found.error()};
  const InstancePtr& inst = *found;
  inst->sim->Start();
  common::Status err = inst->snmp->Start();
  if (inst->mqtt->Config().Enabled) (void)inst->mqtt->Start();
  // autoStart follows the agent's start alone: an agent that failed to bind is saved with
  // autoStart off, while an MQTT start failure is ignored.
  setAutoStart(inst, err.ok());
  (void)persistRack();
  return {viewOf(inst), err};
}

common::Result<InstanceView> Manager::StopInstance(const std::string& id) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  (*found)->stopComponents();
  setAutoStart(*found, false);
  (void)persistRack();
  return viewOf(*found);
}

RackState Manager::StartAllInstances() {
  for (const auto& inst : instancesCopy()) {
    inst->sim->Start();
    (void)inst->snmp->Start();
    if (inst->mqtt->Config().Enabled) (void)inst->mqtt->Start();
    // Every instance is marked autoStart even when its agent fails to bind, because start errors
    // are discarded here.
    setAutoStart(inst, true);
  }
  (void)persistRack();
  return rackState();
}

RackState Manager::StopAllInstances() {
  for (const auto& inst : instancesCopy()) {
    inst->stopComponents();
    setAutoStart(inst, false);
  }
  (void)persistRack();
  return rackState();
}

RackStateWithError Manager::BindLoopbackFleetPort161() {
  const auto list = instancesCopy();
  // Every agent is stopped first, so Reconfigure only stores the new address and no agent still
  // holds port 161 while the others move.
  for (const auto& inst : list) (void)inst->snmp->Stop();
  common::Status first;
  auto keep = [&first](common::Status st) {
    // Only the first failure is kept, and every instance is still tried.
    if (!st && first.ok()) first = std::move(st);
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& inst = list[i];
    snmpengine::Config cfg = inst->snmp->Config();
    cfg.BindMode = snmpengine::kBindSpecificIPv4;
    cfg.BindIP = "127.0.0." + std::to_string(i + 1);
    cfg.Port = 161;
    keep(inst->snmp->Reconfigure(cfg));  // stopped: only stores the configuration
    inst->sim->Start();
    keep(inst->snmp->Start());
    setAutoStart(inst, true);
  }
  (void)persistRack();
  return {rackState(), first};
}

common::Result<InstanceView> Manager::SetInstanceMIB(const std::string& id, const std::string& module,
                                                     int64_t requestedPhases) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  const InstancePtr& inst = *found;
  const int phases = requestedPhases == 3 ? 3 : 1;
  // The new tree is built before the lock; if that fails, the module, phases and walk stay as they
  // were.
  auto tree = rebuildTree(inst, module, phases);
  if (!tree) return tree.error();
  std::string name;
  bool hadWalk = false;
  {
    std::unique_lock lock(mu_);
    inst->mibModule = module;
    inst->configuredModule = module;
    inst->phases = phases;
    name = inst->name;
    hadWalk = inst->importedWalk;
  }
  // The new tree holds neither the imported walk nor the pins of the old one.
  if (hadWalk) (void)dropSavedWalk(inst);
  (void)persistRack();
  // The log line carries the new tree's size, such as "UPS-02 switched active MIB to UPS-MIB (3P,
  // 250 OIDs)".
  LogSystemEvent("MIB", "SWITCH",
                 name + " switched active MIB to " + module + " (" + std::to_string(phases) + "P, " +
                     std::to_string((*tree)->Len()) + " OIDs)" + (hadWalk ? "; the imported walk is cleared" : ""));
  return viewOf(inst);
}

}  // namespace rack
