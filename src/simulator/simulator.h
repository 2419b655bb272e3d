// One simulated UPS: telemetry, power mode, alarms and settings, the control
// operations the rack forwards from the page, and a one-second tick. Every
// change is written into the instance's OID tree and published as a
// StateSnapshot; traps and log lines leave through the hooks given at
// creation, always after the simulator's lock has been released, so a hook
// may call back into the simulator.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "common/result.h"
#include "common/shared_mutex.h"
#include "mibcontainer/profile.h"
#include "oidtree/tree.h"
#include "simulator/broadcaster.h"
#include "simulator/controls.h"
#include "simulator/hooks.h"
#include "simulator/oidsync.h"
#include "simulator/snapshot.h"

namespace mibcontainer {
struct Scenario;
}

namespace simulator {

struct CountdownObject;

class Simulator : public StateProvider {
 public:
  // A stopped simulator with default state, already synchronised into `tree`
  // and published. `phases` other than 3 means 1.
  static std::shared_ptr<Simulator> New(std::string instanceID, std::string instanceName, std::string mibModule,
                                        int phases, std::shared_ptr<oidtree::Tree> tree,
                                        mibcontainer::ProfilePtr profile, TrapHook onTrap, LogHook onLog,
                                        Options options = {});
  Simulator(std::string instanceID, std::string instanceName, std::string mibModule, int phases,
            std::shared_ptr<oidtree::Tree> tree, mibcontainer::ProfilePtr profile, TrapHook onTrap, LogHook onLog,
            Options options);
  ~Simulator() override;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The tick task: one StepTick of one second per tick period.
  void Start();
  // Stops the tick task and waits for it (a tick in progress finishes).
  void Stop();
  bool Running() const;

  StateSnapshot GetSnapshot() const override;
  Subscription SubscribeSnapshots(int size) override;

  std::shared_ptr<oidtree::Tree> Tree() const;
  mibcontainer::ProfilePtr Profile() const;
  PhysicsConfig GetPhysicsConfig() const;
  PlaybookState GetPlaybookState() const;
  // Loads a scenario (steps copied), applies its first step and leaves it
  // paused. Errors: "scenario has no steps".
  common::Result<PlaybookState> LoadPlaybook(const mibcontainer::Scenario& scenario);
  common::Result<PlaybookState> LoadPlaybook(std::shared_ptr<const mibcontainer::Scenario> scenario);
  // "play", "pause", "next", "prev", "reset" (blanks and letter case ignored).
  // Errors: "no playbook scenario selected", "unsupported playbook command %q".
  common::Result<PlaybookState> ControlPlaybook(std::string_view command);

  common::Status SetPhysicsConfig(const PhysicsConfig& cfg);
  void RebindMIB(std::string mibModule, int phases, std::shared_ptr<oidtree::Tree> tree,
                 mibcontainer::ProfilePtr profile);
  void RefreshProfile(mibcontainer::ProfilePtr profile);
  void SetInstanceName(std::string name);
  // The agent's sysUpTime in hundredths: alarm rows are stamped on the clock
  // managers read. It must take no lock (the simulator's is held).
  void SetUptimeSource(std::function<uint32_t()> uptime);

  common::Status SetPowerMode(std::string_view mode);
  common::Status SetSlider(std::string_view key, double value);
  common::Status ResetSlider(std::string_view key);
  // One phase (1..3) of a 3-phase unit: input_voltage, output_voltage or
  // output_load_pct (phases.h tells how it relates to the overall value).
  // Errors: an unknown key, a phase outside 1..3, a single-phase unit.
  common::Status SetPhaseSlider(int64_t phase, std::string_view key, double value);
  // Each phase's difference from the overall values (kept with the rack),
  // and restoring them after a restart or into a clone.
  PhaseOffsets GetPhaseOffsets() const;
  void RestorePhaseOffsets(const PhaseOffsets& offsets);
  void ResetAllTelemetry();
  common::Status SetAlarm(std::string_view key, bool active);
  void ResetAllAlarms();
  // `value` absent changes only the pin. Releasing a pin re-synchronises at
  // once so the simulated value replaces the pinned one.
  common::Status SetManualOIDOverride(std::string_view oid, const common::Value& value, bool enabled);
  // The pinned values (kept with the rack), pinning them again after a
  // restart or a rebuilt tree (the pins that no longer fit, as "OID: why"),
  // and releasing them all.
  std::vector<StoredSetting> Pins() const;
  std::vector<std::string> RestorePins(const std::vector<StoredSetting>& pins);
  void ReleaseAllPins();

  // Advances the simulation by `dt` (the tick task passes one second).
  void StepTick(std::chrono::duration<double> dt);

  // A manager's SET (controls.cpp): all writes take effect, or none and the
  // refusal says which one and why.
  // `from` names the manager for the inspector ("127.0.0.1").
  std::optional<WriteRefusal> ApplyWrites(const std::vector<WriteRequest>& writes, const std::string& from = "");
  // The settings written so far, and their restoration from the rack file.
  std::vector<StoredSetting> StoredSettings() const;
  void RestoreSettings(std::vector<StoredSetting> settings);

  // The controls' countdowns, self-test and utility, as the page shows them
  // and drives them (countdowns.cpp).
  ControlsView Controls() const;
  // Stops every countdown; an output already off stays off.
  void CancelCountdown();
  // Ends a running self-test as aborted, as a manager's abort does; nothing
  // running is no error.
  void AbortSelfTest();
  // Ends a runtime calibration under way as "aborted", back on mains.
  void AbortCalibration();
  // Whether the utility feeds the unit. Taking it away puts a running unit on
  // battery; bringing it back returns it to mains, and turns on an output
  // that a "return" shutdown switched off.
  void SetUtilityPresent(bool present);
  // The next self-test fails whatever the battery's state.
  void SetFailNextTest(bool fail);

 private:
  // Work with outside effects, collected under the lock and delivered after it.
  struct Outbox {
    std::vector<queuedTrap> traps;
    std::string logCategory{"PLAYBOOK"};  // "CHAOS" for a chaos incident
    std::optional<std::pair<std::string, std::string>> log;  // operation, message
    std::vector<std::pair<std::string, std::string>> controlLog;  // operation, message
  };
  void deliver(Outbox& out);

  StateSnapshot buildSnapshotLocked() const;
  StateSnapshot syncAndPublishLocked();
  uint32_t uptimeHundredthsLocked() const;
  std::string batteryStatusLocked() const;
  void applyPowerModeLocked(std::string_view mode);
  void rebuildLivePhasesLocked();
  void adoptSysNameLocked(const std::string& previousName);
  void setSliderLocked(std::string_view key, double value);
  queuedTrap buildModeTrapLocked(std::string_view mode, const StateSnapshot& snap) const;
  queuedTrap buildAlarmTrapLocked(std::string_view key, bool active, const StateSnapshot& snap) const;
  // Writes the stored settings over what synchronisation wrote.
  void writeSettingsLocked();
  void tickLoop(std::stop_token stop);
  static void joinOrDetach(std::jthread& t);
  PlaybookState playbookStateLocked() const;
  // The engine mode without a playing playbook: what the physics settings make it.
  std::string idleOperatingModeLocked() const;
  // Applies step i (within the step list), synchronises and publishes, and
  // queues the step's traps.
  void applyPlaybookStepLocked(int i, Outbox& out);

  // Time-driven behaviours run inside StepTick, in this order, each returning
  // whether it changed the state (physics.cpp, playbook.cpp).
  bool playbookTimerLocked(double dt, Outbox& out);
  bool batteryPhysicsStepLocked(double dt, Outbox& out);
  bool jitterStepLocked();
  bool chaosStepLocked(double dt, Outbox& out);
  bool controlsStepLocked(double dt, Outbox& out);

  // Controls (countdowns.cpp).
  void appendControlAlarmsLocked(std::vector<AlarmKey>& alarms) const;
  void writeControlsLocked();
  // `by`: the vendor command switching the output off, whose traps go out;
  // `kind`: "sleep" or "reboot" when the unit is asleep or rebooting.
  void outputOffLocked(bool system, bool returnOnPower, const std::string& why, Outbox& out,
                       const mibcontainer::ControlDef* by = nullptr, std::string_view kind = {});
  void pushControlTrapLocked(const std::string& trapOID, std::string_view mode, const StateSnapshot& snap,
                             Outbox& out) const;
  void outputOnLocked(const std::string& why, Outbox& out);
  // The countdown-valued controls and the bypass transfers (delay_controls.cpp);
  // false when `def` is none of them.
  bool delayControlLocked(const mibcontainer::ControlDef& def, int64_t n, const std::string& why, Outbox& out);
  void bypassLocked(const std::string& why, Outbox& out);
  void inverterLocked(const std::string& why, Outbox& out);
  void applyControlLocked(const mibcontainer::ControlDef& def, const oidtree::OID& oid, const common::Value& value,
                          const std::string& why, Outbox& out);
  void startSelfTestLocked(const mibcontainer::ControlDef& def, const common::Value& test, const std::string& why,
                           Outbox& out);
  void writeResultLocked(const mibcontainer::ControlDef& def, std::string_view outcome);
  void startCalibrationLocked(const mibcontainer::ControlDef& def, const std::string& why, Outbox& out);
  void endCalibrationLocked(std::string_view outcome, const std::string& event, Outbox& out);
  enum class TestOutcome { Passed, Failed, Aborted };
  void endSelfTestLocked(TestOutcome outcome, const std::string& event, Outbox& out);
  double secondsInLocked(const std::string& oidText) const;
  double durationLocked(const mibcontainer::ControlDef& def, double fallback) const;
  void countdownToOffLocked(const mibcontainer::ControlDef& def, std::string kind, std::optional<bool> ret,
                            double thenOnAfter, const std::string& why, Outbox& out);
  void countdownObjectLocked(const CountdownObject& c, int64_t n, const std::string& why, Outbox& out);
  bool controlFlagLocked(std::string_view action) const;
  std::vector<mibcontainer::ControlDef> controlDefsLocked() const;

  mutable common::SharedMutex mu_;
  SnapshotBroadcaster broadcaster_;

  const std::string instanceID_;
  const TrapHook onTrap_;
  const LogHook onLog_;
  const std::function<common::SystemTime()> now_;
  const std::chrono::nanoseconds tickPeriod_;

  std::string instanceName_;
  std::string mibModule_;
  int phases_ = 1;
  common::SystemTime startedAt_;
  std::shared_ptr<oidtree::Tree> tree_;
  mibcontainer::ProfilePtr profile_;
  std::string operatingMode_{OperatingModeManual};
  std::string powerMode_{PowerModeNormal};
  std::string lastTransferCause_;
  TelemetrySnapshot baseTelemetry_;
  TelemetrySnapshot liveTelemetry_;
  PhaseOffsets phaseOffsets_;  // all zero on a single-phase unit
  std::set<std::string, std::less<>> alarms_;  // every entry is active
  int prevAlarmRows_ = 1;
  PhysicsConfig physics_;
  double battCapFloat_ = 100;
  double chaosElapsedSec_ = 0;
  double onBatteryAccumFrac_ = 0;
  std::shared_ptr<const mibcontainer::Scenario> playbookScenario_;
  int playbookStepIdx_ = 0;
  int64_t playbookRemSec_ = 0;
  bool playbookPlaying_ = false;
  bool playbookCompleted_ = false;
  std::unique_ptr<RandomSource> rng_;
  std::jthread ticker_;
  std::jthread retiredTicker_;  // a tick task stopped from its own thread, joined later
  bool running_ = false;
  std::vector<StoredSetting> settings_;
  ControlState controls_;
  std::function<uint32_t()> uptimeSource_;
  AlarmRaiseTimes alarmRaisedAt_;
  uint32_t lastUptime_ = 0;  // at the last tick
};

}  // namespace simulator
