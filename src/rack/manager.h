// The rack: up to 32 simulated UPS side by side. For each instance it wires
// one simulator, one SNMP agent serving the simulator's OID tree and one MQTT
// publisher fed by the simulator's snapshots; it creates, clones, deletes,
// renames, starts and stops instances, picks their names and endpoints,
// switches their MIB module, forwards the page's per-instance operations,
// keeps the rack in state/rack.json and runs the 250 ms tick that carries
// every instance's view and the new inspector events to the page.
//
// Locking: `mu_` guards the instance list, the selection, the running flag and
// each instance's name, module, phases and autoStart. Components are started,
// stopped and reconfigured outside it (on a copy of the list or after the
// lookup), so a slow socket or broker never blocks the tick. Lock order: the
// rack before any component. Callbacks of the components never take `mu_`.
// Saves are serialised by `saveMu_`, held from before the snapshot until the
// file is committed, so the file always ends with the state of the last save.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/shared_mutex.h"
#include "common/value.h"
#include "mibcontainer/snmpwalk.h"
#include "mqttengine/config.h"
#include "rack/events.h"
#include "rack/names.h"
#include "rack/persistence.h"
#include "rack/views.h"
#include "simulator/snapshot.h"
#include "snmpengine/config.h"
#include "snmpengine/set_hook.h"
#include "tindel/paths.h"

namespace mibcontainer {
class Container;
}
namespace simulator {
class Simulator;
}

namespace rack {

struct managedInstance;
class Manager;

// "maximum number of virtual UPS instances reached"
extern const char* const kCapacityErrorText;
inline constexpr const char* kInstanceNotFound = "virtual UPS instance not found";
// Test trap: upsTrapTestCompleted (RFC 1628) with sysName.0.
inline constexpr const char* kTestTrapOID = "1.3.6.1.2.1.33.2.2";
inline constexpr const char* kSysNameOID = ".1.3.6.1.2.1.1.5.0";
// System events ("RACK"/"SAVE") of a failing save and of the first save that
// works again.
inline constexpr const char* kSaveFailedText = "rack.json could not be saved";
inline constexpr const char* kSaveRecoveredText = "rack.json is saved again";
// Served in place of a configured module that the catalogue lacks.
inline constexpr const char* kFallbackModule = "UPS-MIB";
// The rack tick period.
inline constexpr std::chrono::milliseconds kTickPeriod{250};

// Loads state/rack.json (repairing names, keeping at most 32 instances) or
// creates and saves the default one-instance rack. Instances are wired, not
// started. `onTick` may be empty. The catalogue must outlive the rack.
common::Result<std::unique_ptr<Manager>> NewManager(mibcontainer::Container& container, TickEmitter onTick,
                                                    tindel::Paths paths);

class Manager {
 public:
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the instances flagged to auto-start, then the tick task. Does
  // nothing when running.
  void Start();
  // Ends the tick task, then stops every instance's publisher, agent and
  // simulator. Saves nothing and keeps every autoStart flag.
  void Stop();

  // ---- instances ----
  RackState GetRackState() const;
  common::Result<InstanceView> AddInstance(const CreateInstanceRequest& request);
  // A UDP port for a new instance: above every instance's port (from 1161),
  // on no instance, and bindable on all IPv4 addresses when asked (another
  // program may hold it). Errors: "no free UDP port found from <port>".
  common::Result<int> SuggestPort() const;
  common::Result<InstanceView> CloneInstance(const std::string& sourceID);
  common::Result<RackState> DeleteInstance(const std::string& id);
  common::Result<InstanceView> RenameInstance(const std::string& id, const std::string& name);
  // The view, and the agent's start error if it failed to bind.
  ViewWithError StartInstance(const std::string& id);
  common::Result<InstanceView> StopInstance(const std::string& id);
  RackState StartAllInstances();
  RackState StopAllInstances();
  // Every instance i (0-based) on 127.0.0.<i+1> port 161, started; the rack
  // state and the first error met.
  RackStateWithError BindLoopbackFleetPort161();
  common::Result<InstanceView> SetInstanceMIB(const std::string& id, const std::string& module, int64_t phases);

  // ---- per-instance operations ----
  common::Result<InstanceView> SetPowerMode(const std::string& id, const std::string& mode);
  common::Result<InstanceView> SetTelemetrySlider(const std::string& id, const std::string& key, double value);
  common::Result<InstanceView> ResetTelemetrySlider(const std::string& id, const std::string& key);
  // One phase (1..3) of a 3-phase instance: input_voltage, output_voltage or output_load_pct.
  common::Result<InstanceView> SetPhaseTelemetry(const std::string& id, int64_t phase, const std::string& key,
                                                 double value);
  common::Result<InstanceView> ResetAllTelemetry(const std::string& id);
  common::Result<InstanceView> SetAlarm(const std::string& id, const std::string& key, bool active);
  // The controls the page drives beside SET: countdowns (stopped), a running
  // self-test (aborted), the utility (present or lost) and the next
  // self-test's outcome.
  common::Result<InstanceView> CancelCountdown(const std::string& id);
  common::Result<InstanceView> AbortSelfTest(const std::string& id);
  common::Result<InstanceView> AbortCalibration(const std::string& id);
  common::Result<InstanceView> SetUtilityPresent(const std::string& id, bool present);
  common::Result<InstanceView> SetFailNextTest(const std::string& id, bool fail);
  common::Result<InstanceView> ResetAllAlarms(const std::string& id);
  common::Result<InstanceView> SetPhysicsConfig(const std::string& id, const simulator::PhysicsConfig& cfg);
  common::Result<InstanceView> SetFaultConfig(const std::string& id, const snmpengine::FaultConfig& faults);
  // Saved whatever the outcome; the error (if any) does not undo the state reached.
  ViewWithError UpdateNetworkConfig(const std::string& id, snmpengine::Config cfg);
  ViewWithError UpdateMQTTConfig(const std::string& id, const mqttengine::Config& cfg);
  // `key` is a scenario's ID or its file name.
  common::Result<InstanceView> SelectPlaybook(const std::string& id, const std::string& key);
  common::Result<InstanceView> ControlPlaybook(const std::string& id, const std::string& action);
  // Which trap receivers got the test trap (none configured: 0 of 0); an
  // error only when the trap could not be built at all.
  common::Result<TestTrapReport> SendTestTrap(const std::string& id);
  // Pins are saved with the rack and pinned again at the next start.
  common::Status SetManualOIDOverride(const std::string& id, const std::string& oid, const common::Value& value,
                                      bool override);
  // Releases every pin of the instance (the simulation takes over again).
  common::Result<InstanceView> ClearManualOverrides(const std::string& id);
  // Forgets the instance's imported walks: the saved text is removed and the
  // tree rebuilt from the module and its profile; pins that still fit stay.
  common::Result<InstanceView> ClearImportedWalk(const std::string& id);
  common::Result<mibcontainer::WalkImportSummary> ImportSNMPWalkFile(const std::string& id, const std::string& path);
  common::Result<mibcontainer::WalkImportSummary> ImportSNMPWalkText(const std::string& id, const std::string& text);
  // A walk file the page read itself (the browser's file picker): recorded
  // as a file import under its file name.
  common::Result<mibcontainer::WalkImportSummary> ImportSNMPWalkFileText(const std::string& id,
                                                                         const std::string& fileName,
                                                                         const std::string& text);
  common::Result<OIDTablePage> GetOIDTable(const std::string& id, const std::string& filter, int64_t offset,
                                           int64_t limit);
  // The rack as a document of the rack file's form, credentials protected
  // with this user's key or (plain) readable for another machine.
  common::Result<std::string> ExportRack(bool plainSecrets) const;
  // Adds the instances of such a document to the rack, or (replace) makes
  // them the rack. The whole document is checked and every instance built
  // before anything changes: an error names the field and leaves the rack as
  // it was.
  common::Result<RackState> ImportRack(const std::string& document, bool replace);
  // Hands every instance its module's current profile (after a catalogue
  // rescan); trees are not rebuilt.
  void RefreshActiveProfiles();

  // ---- inspector events and tick ----
  void LogSystemEvent(const std::string& category, const std::string& operation, const std::string& summary);
  void AppendSystemEvent(const std::string& category, const std::string& operation, const std::string& summary) {
    LogSystemEvent(category, operation, summary);
  }
  std::vector<InspectorEvent> GetInspectorEvents() const;
  void ClearInspectorEvents();
  // One tick: drains the pending events and delivers them with every
  // instance's view. Run by the tick task every 250 ms.
  void emitTick();
  // Frees the trees the agents no longer serve (on the tick's thread, never
  // a serving one) and returns freed memory to the system.
  void releaseRetiredTrees();

  // Saves the rack now (every lasting change already does); the error is
  // informational, the rack in memory stands. A failure (and the recovery
  // after one) is also raised as a "RACK"/"SAVE" system event.
  common::Status persistRack();

 private:
  friend common::Result<std::unique_ptr<Manager>> NewManager(mibcontainer::Container&, TickEmitter, tindel::Paths);
  Manager(mibcontainer::Container& container, TickEmitter onTick, tindel::Paths paths);

  using InstancePtr = std::shared_ptr<managedInstance>;

  common::Result<InstancePtr> lookupInstanceAny(const std::string& id) const;
  // Runs one walk import into the instance's tree, keeps its text for the
  // next start and records it; an empty file name means pasted text.
  common::Result<mibcontainer::WalkImportSummary> importWalk(const std::string& id, const std::string& text,
                                                             const std::string& fileName);
  std::vector<InstancePtr> instancesCopy() const;
  std::vector<std::string> namesLocked() const;
  bool isNameUsedLocked(const std::string& name) const;
  std::string nextSequentialNameLocked() const;
  std::string nextUniqueCloneNameLocked(const std::string& source) const;
  Endpoint nextSequentialEndpointLocked() const;
  std::string freshIDLocked() const;
  common::Result<InstancePtr> instantiateLocked(const PersistedInstance& rec);
  // Replays the saved walk (after the profile) and pins the saved overrides;
  // what could not be restored becomes a line of `notes`.
  void restoreSavedValuesLocked(managedInstance& inst, const PersistedInstance& rec, std::vector<std::string>& notes);
  // Rebuilds the instance's tree from `module` and its profile and serves it.
  common::Result<std::shared_ptr<oidtree::Tree>> rebuildTree(const InstancePtr& inst, const std::string& module,
                                                              int phases);
  // Removes the instance's walk file and forgets its walk; an error to report.
  std::string dropSavedWalk(const InstancePtr& inst);
  common::Status checkImportLocked(std::vector<PersistedInstance>& records, bool replace) const;
  void startWired(const std::vector<InstancePtr>& list);
  // Where the instance's agent hands a writer's SET: the simulator applies or
  // refuses it, and what it applied is saved.
  snmpengine::SetHook setHookFor(const std::shared_ptr<simulator::Simulator>& sim);
  // Appends a wired instance and selects it when nothing is selected.
  void appendLocked(const InstancePtr& inst);
  // Add and clone after wiring: start when the rack runs, save, view.
  InstanceView finishCreate(const InstancePtr& inst);
  void setAutoStart(const InstancePtr& inst, bool on);

  InstanceView buildSingleViewLocked(const managedInstance& inst) const;
  std::vector<InstanceView> buildInstanceViewsLocked() const;
  InstanceView viewOf(const InstancePtr& inst) const;
  RackState rackState() const;

  PersistedInstance snapshotInstanceLocked(const managedInstance& inst) const;
  void snapshotForDiskLocked(int64_t& version, std::string& selected, std::vector<PersistedInstance>& out) const;
  common::Status loadOrBootstrapInitialRack();
  PersistedInstance defaultRecord(const std::string& id, const std::string& name, int phases,
                                  const Endpoint& endpoint) const;

  // A forwarded operation that saves after success and returns the view.
  template <typename Fn>
  common::Result<InstanceView> forwardAndSave(const std::string& id, Fn&& fn);

  void tickLoop(std::stop_token stop);

  mibcontainer::Container& container_;
  const tindel::Paths paths_;
  const TickEmitter onTick_;
  const std::shared_ptr<EventRingBuffer> events_;

  mutable common::SharedMutex mu_;
  std::vector<InstancePtr> instances_;
  std::map<std::string, InstancePtr> byID_;
  std::string selectedInstance_;
  bool running_ = false;

  std::mutex walkMu_;  // serialises changes of the walk files
  std::mutex saveMu_;
  std::string lastSaveError_;  // guarded by saveMu_; empty while saves work

  std::mutex lifecycleMu_;  // serialises Start and Stop
  std::mutex tickWaitMu_;   // the tick task's wait
  std::condition_variable_any tickWake_;
  std::jthread tickThread_;
  std::atomic<bool> trimPending_{false};  // set by a refresh, done by the next tick
};

}  // namespace rack
