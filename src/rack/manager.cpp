// The rack's lifecycle, wiring of one instance, lookups, names, endpoints,
// views and the tick task.
#include "rack/manager.h"
#include "snmpengine/set_hook.h"

#include "platform/memory.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "common/text.h"
#include "mibcontainer/container.h"
#include "rack/instance.h"
#include "simulator/simulator.h"
#include "snmpengine/agent.h"

namespace rack {

// The text callers get when a capacity limit refuses an instance; the header declares it extern,
// so this is its single definition.
const char* const kCapacityErrorText = "maximum number of virtual UPS instances reached";

namespace {

// "ups-" and the first 8 characters of a random (version 4) UUID: 8
// lower-case hex digits, all random.
std::string randomInstanceID() {
  // Both statics are shared by every caller on every thread. Calls on one std::random_device
  // object are not synchronised by the library, so the mutex serialises them.
  static std::mutex mu;
  static std::random_device device;
  uint32_t v;
  {
    std::lock_guard lock(mu);
    v = static_cast<uint32_t>(device());
  }
  char buf[16];
  // %08x zero-pads to exactly 8 digits: 255 gives "ups-000000ff". Four prefix characters, 8 digits
  // and the terminator need 13 of the 16 bytes.
  std::snprintf(buf, sizeof buf, "ups-%08x", v);
  return buf;
}

}  // namespace

common::Result<std::unique_ptr<Manager>> NewManager(mibcontainer::Container& container, TickEmitter onTick,
                                                    tindel::Paths paths) {
  // The constructor is private (NewManager is a friend), so std::make_unique cannot reach it.
  std::unique_ptr<Manager> m(new Manager(container, std::move(onTick), std::move(paths)));
  // On failure the manager is destroyed here, and its destructor stops the components of any
  // instances already wired.
  if (auto st = m->loadOrBootstrapInitialRack(); !st) return st.error();
  return m;
}

Manager::Manager(mibcontainer::Container& container, TickEmitter onTick, tindel::Paths paths)
    : container_(container),
      paths_(std::move(paths)),
      onTick_(std::move(onTick)),
      events_(std::make_shared<EventRingBuffer>()) {}

Manager::~Manager() {
  Stop();
  // Stop only stops components when the rack was running. This loop also stops the instances of a
  // rack that was wired but never started.
  for (const auto& inst : instancesCopy()) inst->stopComponents();
}

// ---- lifecycle ----

void Manager::Start() {
  // lifecycleMu_ keeps two Starts from both passing the running_ check and spawning two tick
  // threads. mu_ is held only to flip the flag and pick the list, because components start outside
  // it.
  std::lock_guard lifecycle(lifecycleMu_);
  std::vector<InstancePtr> picked;
  {
    std::unique_lock lock(mu_);
    if (running_) return;
    running_ = true;
    for (const auto& inst : instances_) {
      if (inst->autoStart) picked.push_back(inst);
    }
  }
  startWired(picked);
  if (!picked.empty()) (void)persistRack();  // each agent start raised its engine boots
  // The tick task is created last, after the picked instances were started and saved.
  tickThread_ = std::jthread([this](std::stop_token stop) { tickLoop(stop); });
}

void Manager::Stop() {
  std::lock_guard lifecycle(lifecycleMu_);
  std::vector<InstancePtr> list;
  {
    std::unique_lock lock(mu_);
    if (!running_) return;
    running_ = false;
    list = instances_;
  }
  // The tick task is joined before any component stops. request_stop also wakes the
  // stop_token-aware wait in tickLoop at once.
  if (tickThread_.joinable()) {
    tickThread_.request_stop();
    tickThread_.join();
  }
  for (const auto& inst : list) inst->stopComponents();
}

void Manager::tickLoop(std::stop_token stop) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now() + kTickPeriod;
  std::unique_lock lock(tickWaitMu_);
  while (!stop.stop_requested()) {
    // The predicate is always false, so the wait ends only at the deadline or on a stop request;
    // spurious wakeups simply wait again.
    tickWake_.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) break;
    // tickWaitMu_ is released while the tick runs, so a stop request is never held up by this
    // lock.
    lock.unlock();
    emitTick();
    lock.lock();
    const auto now = clock::now();
    // With a 250 ms period, suppose a tick due at 250 ms ends at 850 ms. next becomes 500, which
    // is at or before 850, so it is moved to 850 and the next tick is immediate; the ticks due at
    // 500 and 750 are skipped.
    next += kTickPeriod;
    // A tick that overran is followed at once by one more; the periods missed
    // beyond that are skipped, not queued.
    if (next <= now) next = now;
  }
}

void Manager::releaseRetiredTrees() {
  std::vector<InstancePtr> list;
  {
    std::shared_lock lock(mu_);
    // The list is copied under a shared lock so that releasing trees runs without mu_.
    list = instances_;
  }
  size_t freed = 0;
  // When trees were freed, the short-circuit leaves trimPending_ untouched, and a later tick with
  // nothing freed consumes it.
  for (const auto& inst : list) freed += inst->snmp->ReleaseRetiredTrees();
  // A refresh or a module switch frees whole trees and catalogues at once.
  if (freed > 0 || trimPending_.exchange(false)) platform::ReturnFreedMemory();
}

void Manager::emitTick() {
  releaseRetiredTrees();
  if (!onTick_) return;  // pending events stay pending
  RackTickPayload payload;
  payload.Events = events_->DrainPending();
  {
    // Views are built under a shared lock. onTick_ is called only after it is released, so the
    // receiver runs without mu_ held.
    std::shared_lock lock(mu_);
    payload.Instances = buildInstanceViewsLocked();
  }
  onTick_(payload);
}

// ---- events ----

void Manager::LogSystemEvent(const std::string& category, const std::string& operation, const std::string& summary) {
  // System events carry no instance ID or name.
  InspectorEvent ev;
  ev.Category = category;
  ev.Operation = operation;
  ev.Summary = summary;
  events_->Append(std::move(ev));
}

std::vector<InspectorEvent> Manager::GetInspectorEvents() const { return events_->History(); }

void Manager::ClearInspectorEvents() { events_->Clear(); }

// ---- lookups, names, endpoints ----

common::Result<Manager::InstancePtr> Manager::lookupInstanceAny(const std::string& id) const {
  // The scan goes in list order and the first match wins. The returned shared pointer keeps the
  // instance alive after the lock is dropped.
  std::shared_lock lock(mu_);
  for (const auto& inst : instances_) {
    if (inst->id == id) return inst;
  }
  return common::Error(kInstanceNotFound);
}

std::vector<Manager::InstancePtr> Manager::instancesCopy() const {
  std::shared_lock lock(mu_);
  // A copy of the pointers lets callers iterate and call into components without holding mu_.
  return instances_;
}

// Like every *Locked method, this expects the caller to already hold mu_, shared or unique.
std::vector<std::string> Manager::namesLocked() const {
  std::vector<std::string> names;
  names.reserve(instances_.size());
  for (const auto& inst : instances_) names.push_back(inst->name);
  return names;
}

bool Manager::isNameUsedLocked(const std::string& name) const { return isNameUsed(namesLocked(), name); }

std::string Manager::nextSequentialNameLocked() const { return nextSequentialName(namesLocked()); }

std::string Manager::nextUniqueCloneNameLocked(const std::string& source) const {
  return nextUniqueCloneName(namesLocked(), source);
}

Endpoint Manager::nextSequentialEndpointLocked() const {
  std::vector<snmpengine::Config> configs;
  configs.reserve(instances_.size());
  // Each endpoint is read from the agent's current config, not from the saved record.
  for (const auto& inst : instances_) configs.push_back(inst->snmp->Config());
  return nextSequentialEndpoint(configs);
}

std::string Manager::freshIDLocked() const {
  // The loop draws again until no instance has the ID. The check is only meaningful while the
  // caller holds mu_.
  for (;;) {
    std::string id = randomInstanceID();
    const bool taken =
        std::any_of(instances_.begin(), instances_.end(), [&](const InstancePtr& i) { return i->id == id; });
    if (!taken) return id;
  }
}

// ---- wiring ----

common::Result<Manager::InstancePtr> Manager::instantiateLocked(const PersistedInstance& rec) {
  // A module the catalogue lacks (removed, or its file failed to load this
  // time) is served as UPS-MIB meanwhile; the record keeps the user's choice.
  std::string module = rec.MIBModule;
  if (!container_.GetModule(module)) module = kFallbackModule;
  // Any value other than 3 becomes 1 phase: 2 and 0 both give 1.
  const int phases = rec.Phases == 3 ? 3 : 1;

  auto tree = container_.BuildTree(module, phases);
  // A failed tree build returns before any hub, simulator or agent exists.
  if (!tree) return tree.error();
  auto profile = container_.GetProfile(module);

  auto hub = std::make_shared<instanceHub>(rec.ID, rec.Name, events_);
  // Callbacks capture the hub, not the instance. A trap raised before SetAgent, further down,
  // finds no agent and is dropped.
  simulator::TrapHook onTrap = [hub](const std::string& oid, const std::vector<oidtree::VarBind>& vbs) {
    if (auto agent = hub->Agent()) (void)agent->SendTrap(oid, vbs);
  };
  simulator::LogHook onSimLog = [hub](const std::string& category, const std::string& operation,
                                      const std::string& summary) {
    InspectorEvent ev;
    ev.InstanceID = hub->ID();
    ev.InstanceName = hub->Name();
    ev.Category = category;
    ev.Operation = operation;
    ev.Summary = summary;
    hub->Events().Append(std::move(ev));
  };
  auto sim = simulator::Simulator::New(rec.ID, rec.Name, module, phases, *tree, profile, onTrap, onSimLog);

  const auto& t = rec.BaseTelemetry;
  // A record with both output voltage and battery capacity at 0 keeps the values the simulator
  // starts with. Otherwise all nine sliders are restored.
  if (t.OutputVoltageV > 0 || t.BatteryCapacityPct > 0) {
    const std::pair<std::string_view, double> sliders[] = {
        {simulator::SliderInputVoltage, t.InputVoltageV},
        {simulator::SliderInputFrequency, t.InputFrequencyHz},
        {simulator::SliderOutputVoltage, t.OutputVoltageV},
        {simulator::SliderOutputFrequency, t.OutputFrequencyHz},
        {simulator::SliderOutputLoadPct, t.OutputLoadPct},
        {simulator::SliderBatteryCapacityPct, t.BatteryCapacityPct},
        {simulator::SliderBatteryVoltage, t.BatteryVoltageV},
        {simulator::SliderBatteryRuntimeMin, static_cast<double>(t.BatteryRuntimeMin)},
        {simulator::SliderTemperatureC, t.TemperatureC},
    };
    for (const auto& [key, value] : sliders) (void)sim->SetSlider(key, value);  // the simulator clamps
  }
  if (!rec.PhaseOffsets.Balanced()) sim->RestorePhaseOffsets(rec.PhaseOffsets);
  if (!rec.PowerMode.empty() && rec.PowerMode != simulator::PowerModeNormal) (void)sim->SetPowerMode(rec.PowerMode);
  for (const auto& alarm : rec.ActiveAlarms) (void)sim->SetAlarm(alarm, true);
  (void)sim->SetPhysicsConfig(rec.Physics);
  if (!rec.Settings.empty()) sim->RestoreSettings(rec.Settings);

  snmpengine::Config cfg = rec.SNMP;
  // ID and name are overwritten from the record, so the agent's config always matches the
  // instance, whatever the saved SNMP block says.
  cfg.InstanceID = rec.ID;
  cfg.InstanceName = rec.Name;
  snmpengine::EventCallback onPacket = [hub](const snmpengine::PacketEvent& pe) {
    InspectorEvent ev;
    ev.InstanceID = hub->ID();
    ev.InstanceName = hub->Name();
    ev.Category = pe.Category;
    ev.Operation = pe.Operation;
    ev.Version = pe.Version;
    ev.RemoteAddr = pe.RemoteAddr;
    ev.PrimaryOID = pe.PrimaryOID;
    ev.Summary = pe.Summary;
    // Error status and index are filled in only for a non-zero status; a successful packet leaves
    // them at their defaults.
    if (pe.ErrorStatus != 0) {
      ev.ErrorStatus = snmpengine::ErrorStatusName(pe.ErrorStatus);
      ev.ErrorIndex = pe.ErrorIndex;
    }
    ev.VarBinds = pe.VarBinds;
    ev.VarBindCount = pe.VarBindCount;
    hub->Events().Append(std::move(ev));
  };
  auto agent = snmpengine::NewAgent(*tree, onPacket, cfg);
  if (!agent) return agent.error();
  // The agent moves from a unique to a shared pointer so the simulator can hold a weak reference
  // to it.
  std::shared_ptr<snmpengine::Agent> snmp(std::move(*agent));
  snmp->SetSetHook(setHookFor(sim));
  // Alarm rows carry the sysUpTime managers read (an atomic clock read).
  sim->SetUptimeSource([weak = std::weak_ptr<snmpengine::Agent>(snmp)] {
    auto a = weak.lock();
    return a ? a->SysUpTimeHundredths() : 0u;
  });

  mqttengine::LogCallback onMQTTLog = [hub](const std::string& operation, const std::string& broker,
                                            const std::string& topic, const std::string& summary) {
    InspectorEvent ev;
    ev.InstanceID = hub->ID();
    ev.InstanceName = hub->Name();
    // MQTT events reuse the packet fields: the broker goes in RemoteAddr and the topic in
    // PrimaryOID.
    ev.Category = "MQTTS";
    ev.Operation = operation;
    ev.RemoteAddr = broker;
    ev.PrimaryOID = topic;
    ev.Summary = summary;
    hub->Events().Append(std::move(ev));
  };
  std::shared_ptr<mqttengine::Engine> mqtt = mqttengine::Engine::New(rec.ID, paths_.CertsDir, sim, onMQTTLog, rec.MQTT);
  hub->SetAgent(snmp);

  auto inst = std::make_shared<managedInstance>();
  inst->id = rec.ID;
  inst->name = rec.Name;
  inst->mibModule = module;
  // configuredModule keeps the user's choice. A record naming "FOO-MIB" that the catalogue lacks
  // is served as "UPS-MIB" but still configured as "FOO-MIB". An empty record module takes the
  // served one.
  inst->configuredModule = rec.MIBModule.empty() ? module : rec.MIBModule;
  inst->phases = phases;
  inst->autoStart = rec.AutoStart;
  inst->hub = std::move(hub);
  inst->sim = std::move(sim);
  inst->snmp = std::move(snmp);
  inst->mqtt = std::move(mqtt);
  return inst;
}

snmpengine::SetHook Manager::setHookFor(const std::shared_ptr<simulator::Simulator>& sim) {
  std::weak_ptr<simulator::Simulator> weak = sim;
  // The hook captures this, so it must not run after the Manager is gone; the simulator is held
  // weakly and checked on each call.
  return [this, weak](const snmpengine::SetRequest& req) {
    snmpengine::SetOutcome out;
    auto sim = weak.lock();
    if (!sim) return snmpengine::SetOutcome{snmpengine::errstatus::kResourceUnavailable, 1, "the instance is gone"};
    std::vector<simulator::WriteRequest> writes;
    writes.reserve(req.Bindings.size());
    // Writes keep the order of req.Bindings, so the refusal's Index, passed through as the error
    // index, points at the offending binding.
    for (const auto& b : req.Bindings) writes.push_back({b.Value.Oid, b.Label, b.Value.Value});
    if (auto refused = sim->ApplyWrites(writes, req.From)) {
      // A WrongValue refusal maps to wrongValue; any other refusal kind maps to inconsistentValue.
      out.ErrorStatus = refused->Why == simulator::WriteRefusal::Kind::WrongValue
                            ? snmpengine::errstatus::kWrongValue
                            : snmpengine::errstatus::kInconsistentValue;
      out.ErrorIndex = static_cast<int32_t>(refused->Index);
      out.Reason = std::move(refused->Reason);
      return out;
    }
    // A written setting lasts: it is saved with the rack.
    (void)persistRack();
    return out;
  };
}

void Manager::appendLocked(const InstancePtr& inst) {
  instances_.push_back(inst);
  // try_emplace leaves an existing entry for the same ID unchanged. The caller holds mu_ uniquely.
  byID_.try_emplace(inst->id, inst);
  if (selectedInstance_.empty()) selectedInstance_ = inst->id;
}

void Manager::setAutoStart(const InstancePtr& inst, bool on) {
  // autoStart is guarded by mu_, so it is written under the unique lock even though only one field
  // changes.
  std::unique_lock lock(mu_);
  inst->autoStart = on;
}

PersistedInstance Manager::defaultRecord(const std::string& id, const std::string& name, int phases,
                                         const Endpoint& endpoint) const {
  PersistedInstance rec;
  rec.ID = id;
  rec.Name = name;
  rec.MIBModule = "UPS-MIB";
  rec.Phases = phases;
  rec.AutoStart = true;
  // The port, bind mode and bind IP come from the endpoint; the MQTT client ID is the prefix
  // followed by the instance ID.
  rec.SNMP = snmpengine::DefaultConfig(id, name, endpoint.Port);
  rec.SNMP.BindMode = endpoint.BindMode;
  rec.SNMP.BindIP = endpoint.BindIP;
  rec.SNMP.VersionMode = snmpengine::kVersionAll;
  rec.MQTT = mqttengine::DefaultConfig();
  rec.MQTT.ClientID = std::string(mqttengine::kClientIDPrefix) + id;
  rec.Physics = simulator::PhysicsConfig{};
  rec.PowerMode = std::string(simulator::PowerModeNormal);
  rec.BaseTelemetry = simulator::DefaultTelemetrySnapshot(phases);
  return rec;
}

// ---- views ----

InstanceView Manager::buildSingleViewLocked(const managedInstance& inst) const {
  InstanceView v;
  v.ID = inst.id;
  v.Name = inst.name;
  v.MIBModule = inst.mibModule;
  // The view reports the configured module as missing only while it differs from the module being
  // served.
  if (inst.configuredModule != inst.mibModule) v.MissingMIBModule = inst.configuredModule;
  v.Phases = inst.phases;
  auto agentState = inst.snmp->State();
  v.SNMPState = std::move(agentState.State);
  v.SNMPError = std::move(agentState.LastError);
  auto mqttStatus = inst.mqtt->Status();
  v.MQTTState = std::move(mqttStatus.State);
  v.MQTTError = std::move(mqttStatus.LastError);
  v.BoundAddrs = inst.snmp->BoundAddrs();
  v.BoundPort = inst.snmp->BoundPort();
  v.SNMPConfig = inst.snmp->Config();
  v.MQTTConfig = inst.mqtt->Config();
  v.Snapshot = inst.sim->GetSnapshot();
  v.PhysicsConfig = inst.sim->GetPhysicsConfig();
  v.PlaybookState = inst.sim->GetPlaybookState();
  v.Controls = inst.sim->Controls();
  // OIDCount keeps its default when the simulator has no tree.
  if (auto tree = inst.sim->Tree()) v.OIDCount = static_cast<int64_t>(tree->Len());
  return v;
}

std::vector<InstanceView> Manager::buildInstanceViewsLocked() const {
  std::vector<InstanceView> views;
  views.reserve(instances_.size());
  for (const auto& inst : instances_) views.push_back(buildSingleViewLocked(*inst));
  return views;
}

InstanceView Manager::viewOf(const InstancePtr& inst) const {
  std::shared_lock lock(mu_);
  return buildSingleViewLocked(*inst);
}

RackState Manager::rackState() const {
  // Views and selection are read under one lock, so the selection always refers to the listed
  // instances.
  std::shared_lock lock(mu_);
  RackState s;
  s.Instances = buildInstanceViewsLocked();
  s.SelectedInstance = selectedInstance_;
  return s;
}

RackState Manager::GetRackState() const { return rackState(); }

}  // namespace rack
