/*
 * Holds one simulated UPS: its power mode, base and live telemetry, alarms, controls, physics
 * settings and playbook, all guarded by the shared mutex mu_. Most changes go through
 * syncAndPublishLocked, which builds a snapshot, writes it into the OID tree and hands it to the
 * broadcaster. Public operations lock, change state through the helpers whose names end in Locked
 * (these expect mu_ held), gather traps and log lines in an Outbox, and call deliver only after
 * unlocking. Start runs a ticker thread that calls StepTick each period to advance on-battery
 * time, the playbook, physics and controls.
 */
#include "simulator/simulator.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "common/text.h"
#include "mibcontainer/builder.h"
#include "simulator/oidsync.h"
#include "simulator/traps.h"

namespace simulator {

namespace {

// Any phase count other than 3 is treated as single-phase; for example, 2 or 0 becomes 1.
int normalisePhases(int phases) { return phases == 3 ? 3 : 1; }

common::SystemTime systemNow() { return std::chrono::system_clock::now(); }

// Seed snapshot for the broadcaster. It carries default telemetry but no mode or alarms until the
// constructor's first publish.
StateSnapshot initialSnapshot(const std::string& id, const std::string& name, const std::string& module, int phases,
                              common::SystemTime at) {
  StateSnapshot s;
  s.InstanceID = id;
  s.InstanceName = name;
  s.MIBModule = module;
  s.PhasesCount = normalisePhases(phases);
  s.TimestampUTC = at;
  s.Telemetry = DefaultTelemetrySnapshot(s.PhasesCount);
  return s;
}

}  // namespace

std::shared_ptr<Simulator> Simulator::New(std::string instanceID, std::string instanceName, std::string mibModule,
                                          int phases, std::shared_ptr<oidtree::Tree> tree,
                                          mibcontainer::ProfilePtr profile, TrapHook onTrap, LogHook onLog,
                                          Options options) {
  return std::make_shared<Simulator>(std::move(instanceID), std::move(instanceName), std::move(mibModule), phases,
                                     std::move(tree), std::move(profile), std::move(onTrap), std::move(onLog),
                                     std::move(options));
}

// A missing Now falls back to the system clock, and a non-positive TickPeriod falls back to one
// second.
Simulator::Simulator(std::string instanceID, std::string instanceName, std::string mibModule, int phases,
                     std::shared_ptr<oidtree::Tree> tree, mibcontainer::ProfilePtr profile, TrapHook onTrap,
                     LogHook onLog, Options options)
    : broadcaster_(initialSnapshot(instanceID, instanceName, mibModule, phases,
                                   options.Now ? options.Now() : systemNow()),
                   options.Now),
      instanceID_(std::move(instanceID)),
      onTrap_(std::move(onTrap)),
      onLog_(std::move(onLog)),
      now_(options.Now ? std::move(options.Now) : std::function<common::SystemTime()>(systemNow)),
      tickPeriod_(options.TickPeriod > std::chrono::nanoseconds::zero() ? options.TickPeriod
                                                                         : std::chrono::seconds(1)),
      instanceName_(std::move(instanceName)),
      mibModule_(std::move(mibModule)),
      phases_(normalisePhases(phases)),
      tree_(std::move(tree)),
      profile_(std::move(profile)),
      rng_(std::move(options.Random)) {
  // Anchors the built-in uptime count used when no uptime source is set.
  startedAt_ = now_();
  baseTelemetry_ = DefaultTelemetrySnapshot(phases_);
  liveTelemetry_ = baseTelemetry_;
  // battCapFloat_ starts equal to the live battery capacity; setSliderLocked and ResetAllTelemetry
  // resynchronise it later.
  battCapFloat_ = liveTelemetry_.BatteryCapacityPct;
  // Without an injected source, the seed is the start time in nanoseconds. A fixed Now therefore
  // yields a repeatable seed.
  if (!rng_) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(startedAt_.time_since_epoch()).count();
    rng_ = NewRandomSource(static_cast<uint64_t>(ns));
  }
  // The lock is taken even in the constructor, because both helpers below expect mu_ held.
  std::unique_lock lock(mu_);
  // With an empty previous name, only the builder's placeholder sysName is replaced.
  adoptSysNameLocked("");
  syncAndPublishLocked();
}

Simulator::~Simulator() {
  // Stop either joins the ticker or parks it in retiredTicker_. The parked thread is joined here,
  // or detached when the last reference is dropped on that very thread.
  Stop();
  joinOrDetach(retiredTicker_);
}

// ---- snapshots and synchronisation ----

std::string Simulator::batteryStatusLocked() const {
  // Precedence runs fault, then depleted, then low, then discharging, then normal. The capacity
  // thresholds apply even without the alarm: 5% or less reads depleted, and 20% or less reads low.
  // For example, 12% while on battery reads low, not discharging.
  const double cap = liveTelemetry_.BatteryCapacityPct;
  if (alarms_.contains(AlarmBatteryFault)) return std::string(BatteryFault);
  if (alarms_.contains(AlarmBatteryDepleted) || cap <= 5) return std::string(BatteryDepleted);
  if (alarms_.contains(AlarmBatteryLow) || cap <= 20) return std::string(BatteryLow);
  if (powerMode_ == PowerModeOnBattery) return std::string(BatteryDischarging);
  return std::string(BatteryNormal);
}

// Caller holds mu_. The timestamp comes from now_, and OutputOffAs is filled only while the output
// is off.
StateSnapshot Simulator::buildSnapshotLocked() const {
  StateSnapshot s;
  s.InstanceID = instanceID_;
  s.InstanceName = instanceName_;
  s.MIBModule = mibModule_;
  s.PhasesCount = phases_;
  s.TimestampUTC = now_();
  s.OperatingMode = operatingMode_;
  s.PowerMode = powerMode_;
  if (powerMode_ == PowerModeOutputOff) s.OutputOffAs = controls_.OffAs;
  s.BatteryStatus = batteryStatusLocked();
  s.Telemetry = liveTelemetry_;
  s.ActiveAlarms.assign(alarms_.begin(), alarms_.end());
  // Alarms derived from controls are appended after the simulator's own, and the list is re-sorted
  // only when any were appended.
  const size_t own = s.ActiveAlarms.size();
  appendControlAlarmsLocked(s.ActiveAlarms);
  if (s.ActiveAlarms.size() != own) std::sort(s.ActiveAlarms.begin(), s.ActiveAlarms.end());
  s.LastTransferCause = lastTransferCause_;
  return s;
}

// Replaces the built-in uptime count used by every later sync and by StepTick's restart check.
void Simulator::SetUptimeSource(std::function<uint32_t()> uptime) {
  std::unique_lock lock(mu_);
  uptimeSource_ = std::move(uptime);
}

// Gives hundredths of a second since construction: milliseconds divided by 10, so 12,345 ms gives
// 1234. A clock that went back gives 0, and larger counts wrap modulo 2^32 in the cast.
uint32_t Simulator::uptimeHundredthsLocked() const {
  if (uptimeSource_) return uptimeSource_();
  const auto elapsed = now_() - startedAt_;
  const auto cs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10;
  return cs <= 0 ? 0u : static_cast<uint32_t>(static_cast<uint64_t>(cs));
}

// This is the single route from state to the outside: build the snapshot, sync the tree, write
// settings and controls, then broadcast. The value returned by the previous tree sync is passed
// back in on the next call, and the sync updates alarmRaisedAt_.
StateSnapshot Simulator::syncAndPublishLocked() {
  StateSnapshot snap = buildSnapshotLocked();
  prevAlarmRows_ =
      syncStateToOIDTree(tree_.get(), profile_.get(), uptimeHundredthsLocked(), prevAlarmRows_, snap, &alarmRaisedAt_);
  writeSettingsLocked();
  writeControlsLocked();
  broadcaster_.Publish(snap);
  return snap;
}

void Simulator::deliver(Outbox& out) {
  // Returns early when there is nothing to send. This runs without mu_, so hooks may call back
  // into the simulator.
  if (out.traps.empty() && !out.log && out.controlLog.empty()) return;
  // Copies: a hook may release the last reference to this simulator.
  const TrapHook onTrap = onTrap_;
  const LogHook onLog = onLog_;
  // Traps go out first, then the main log line in its category, then each control log line under
  // CONTROL.
  dispatchTraps(onTrap, out.traps);
  if (out.log && onLog) onLog(out.logCategory, out.log->first, out.log->second);
  if (onLog)
    for (const auto& [op, message] : out.controlLog) onLog("CONTROL", op, message);
}

queuedTrap Simulator::buildModeTrapLocked(std::string_view mode, const StateSnapshot& snap) const {
  // Builds the trap from whichever profile is current at the time of the call.
  return buildModeTrap(profile_.get(), mode, snap);
}

queuedTrap Simulator::buildAlarmTrapLocked(std::string_view key, bool active, const StateSnapshot& snap) const {
  return buildAlarmTrap(profile_.get(), key, active, snap);
}

// ---- state rules ----

void Simulator::rebuildLivePhasesLocked() { RebuildPhases(liveTelemetry_, phases_, phaseOffsets_); }

// Entering on-battery from another mode records the transfer cause from the input voltage before
// it is zeroed below. Bypass copies input to output, and Normal restores live values from base. A
// string matching none of the four modes only replaces powerMode_, apart from the controls reset
// and phase rebuild.
void Simulator::applyPowerModeLocked(std::string_view mode) {
  if (mode == PowerModeOnBattery && powerMode_ != PowerModeOnBattery)
    lastTransferCause_ = std::string(TransferCauseFor(liveTelemetry_.InputVoltageV));
  powerMode_ = std::string(mode);
  TelemetrySnapshot& b = baseTelemetry_;
  TelemetrySnapshot& l = liveTelemetry_;
  if (mode == PowerModeBypass) {
    // Bypass fills in 230 V and 50 Hz, in both base and live, only where the live input was
    // missing.
    if (l.InputVoltageV <= 0) b.InputVoltageV = l.InputVoltageV = 230;
    if (l.InputFrequencyHz <= 0) b.InputFrequencyHz = l.InputFrequencyHz = 50;
    l.OutputVoltageV = l.InputVoltageV;
    l.OutputFrequencyHz = l.InputFrequencyHz;
    l.SecondsOnBattery = 0;
    onBatteryAccumFrac_ = 0;
  } else if (mode == PowerModeNormal) {
    // Non-positive base values default to 230 V and 50 Hz before being copied into live, so Normal
    // always shows a powered unit.
    if (b.InputVoltageV <= 0) b.InputVoltageV = 230;
    if (b.InputFrequencyHz <= 0) b.InputFrequencyHz = 50;
    if (b.OutputVoltageV <= 0) b.OutputVoltageV = 230;
    if (b.OutputFrequencyHz <= 0) b.OutputFrequencyHz = 50;
    l.InputVoltageV = b.InputVoltageV;
    l.InputFrequencyHz = b.InputFrequencyHz;
    l.OutputVoltageV = b.OutputVoltageV;
    l.OutputFrequencyHz = b.OutputFrequencyHz;
    // Load comes back from base only if the live load is zero, as it is after output off.
    if (l.OutputLoadPct <= 0 && b.OutputLoadPct > 0) l.OutputLoadPct = b.OutputLoadPct;
    b.SecondsOnBattery = l.SecondsOnBattery = 0;
    onBatteryAccumFrac_ = 0;
  } else if (mode == PowerModeOnBattery) {
    // Only the live input is zeroed. Base keeps the utility values, so returning to Normal
    // restores them.
    l.InputVoltageV = 0;
    l.InputFrequencyHz = 0;
    if (l.OutputVoltageV <= 0) l.OutputVoltageV = 230;
    if (l.OutputFrequencyHz <= 0) l.OutputFrequencyHz = 50;
  } else if (mode == PowerModeOutputOff) {
    l.OutputVoltageV = 0;
    l.OutputFrequencyHz = 0;
    l.OutputLoadPct = 0;
  }
  // A running unit tells whether the utility feeds it; one whose output is
  // on again no longer waits for anything.
  if (mode != PowerModeOutputOff) {
    controls_.UtilityPresent = mode != PowerModeOnBattery;
    controls_.OffByRequest = controls_.ReturnOnPower = controls_.SystemOff = false;
    controls_.OffAs.clear();
    controls_.BackTrapOID.clear();
  }
  rebuildLivePhasesLocked();
}

void Simulator::setSliderLocked(std::string_view key, double value) {
  // Zero is allowed only for input frequency while on battery and output frequency while output is
  // off, the modes that set those values to 0. The value is written to both base and live.
  const bool zeroAllowed = (key == SliderInputFrequency && powerMode_ == PowerModeOnBattery) ||
                           (key == SliderOutputFrequency && powerMode_ == PowerModeOutputOff);
  const double v = clampSliderValue(key, zeroAllowed, value);
  applySliderToTelemetry(baseTelemetry_, key, v);
  applySliderToTelemetry(liveTelemetry_, key, v);
  if (key == SliderBatteryCapacityPct) battCapFloat_ = v;
}

// ---- operations ----

StateSnapshot Simulator::GetSnapshot() const { return broadcaster_.GetSnapshot(); }

// The size is passed to the broadcaster for the new subscription.
Subscription Simulator::SubscribeSnapshots(int size) { return broadcaster_.Subscribe(size); }

std::shared_ptr<oidtree::Tree> Simulator::Tree() const {
  // Read under the shared lock, because RebindMIB swaps tree_ and profile_ under the exclusive
  // lock.
  std::shared_lock lock(mu_);
  return tree_;
}

mibcontainer::ProfilePtr Simulator::Profile() const {
  std::shared_lock lock(mu_);
  return profile_;
}

PhysicsConfig Simulator::GetPhysicsConfig() const {
  std::shared_lock lock(mu_);
  return physics_;
}

std::string Simulator::idleOperatingModeLocked() const {
  // Also used when a playbook finishes or physics settings change.
  return std::string(physics_.AnyOn() ? OperatingModeRandomPhysics : OperatingModeManual);
}

common::Status Simulator::SetPhysicsConfig(const PhysicsConfig& cfg) {
  std::unique_lock lock(mu_);
  // The config is clamped before it is stored. While a playbook plays, its operating mode is kept.
  physics_ = cfg.Clamp();
  if (physics_.AnyOn()) {
    if (!playbookPlaying_) operatingMode_ = idleOperatingModeLocked();
  } else if (!playbookPlaying_) {
    operatingMode_ = idleOperatingModeLocked();
    // With all physics off, the live input voltage and load go back to their base values, except
    // where the current mode forces them to zero.
    if (powerMode_ != PowerModeOnBattery) liveTelemetry_.InputVoltageV = baseTelemetry_.InputVoltageV;
    if (powerMode_ != PowerModeOutputOff) liveTelemetry_.OutputLoadPct = baseTelemetry_.OutputLoadPct;
    rebuildLivePhasesLocked();
  }
  syncAndPublishLocked();
  return common::Ok();
}

// Swaps the module, tree and profile together, then rebuilds phases, adopts sysName and syncs the
// new tree in full. Offsets are cleared unless the unit is three-phase.
void Simulator::RebindMIB(std::string mibModule, int phases, std::shared_ptr<oidtree::Tree> tree,
                          mibcontainer::ProfilePtr profile) {
  std::shared_ptr<oidtree::Tree> oldTree;
  mibcontainer::ProfilePtr oldProfile;
  {
    std::unique_lock lock(mu_);
    mibModule_ = std::move(mibModule);
    phases_ = normalisePhases(phases);
    if (phases_ != kPhaseCount) phaseOffsets_ = {};
    oldTree = std::exchange(tree_, std::move(tree));
    oldProfile = std::exchange(profile_, std::move(profile));
    prevAlarmRows_ = 1;
    rebuildLivePhasesLocked();
    adoptSysNameLocked("");
    syncAndPublishLocked();
  }
  // The old tree may be the last reference; free it outside the lock.
}

void Simulator::RefreshProfile(mibcontainer::ProfilePtr profile) {
  mibcontainer::ProfilePtr old;
  // old is declared before the lock, so it is destroyed after the unlock.
  std::unique_lock lock(mu_);
  old = std::exchange(profile_, std::move(profile));
  syncAndPublishLocked();
}

void Simulator::SetInstanceName(std::string name) {
  std::unique_lock lock(mu_);
  // The old name is passed on so that a sysName still showing it follows the rename.
  const std::string previous = std::exchange(instanceName_, std::move(name));
  adoptSysNameLocked(previous);
  syncAndPublishLocked();
}

// Managers tell devices apart by sysName.0, so it carries the instance's
// name: the builder's placeholder and the instance's previous name are
// replaced; a name from anywhere else (a profile, an override, a SET, a
// walk) stays.
void Simulator::adoptSysNameLocked(const std::string& previousName) {
  static const oidtree::OID kSysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
  // Does nothing without a tree or an instance name.
  if (!tree_ || instanceName_.empty()) return;
  const oidtree::LookupResult got = tree_->Get(kSysName);
  if (!got.Found() || got.Node->ManualOverride) return;
  const auto* text = std::get_if<std::string>(&got.Node->Value);
  // Only a string equal to the placeholder, or to the previous name when one is given, is
  // replaced. For example, renaming ups-a to ups-b changes a sysName of ups-a but keeps one set to
  // lab. The SetValue result is ignored.
  if (!text || (*text != mibcontainer::kPlaceholderSysName && (previousName.empty() || *text != previousName))) return;
  (void)tree_->SetValue(kSysName, instanceName_, oidtree::kOctetString, true);
}

common::Status Simulator::SetPowerMode(std::string_view mode) {
  if (!IsPowerMode(mode)) return common::Error("invalid PowerMode " + common::Quote(mode));
  Outbox out;
  {
    std::unique_lock lock(mu_);
    // applyPowerModeLocked runs even for the same mode and re-applies its defaults, but a trap is
    // sent only on a real change.
    const bool changed = powerMode_ != mode;
    applyPowerModeLocked(mode);
    const StateSnapshot snap = syncAndPublishLocked();
    if (changed) out.traps.push_back(buildModeTrapLocked(mode, snap));
  }
  deliver(out);
  return common::Ok();
}

common::Status Simulator::SetSlider(std::string_view key, double value) {
  // Unknown keys are rejected before locking, and nothing changes.
  if (FindSlider(key) == nullptr) return common::Error("unknown telemetry slider " + common::Quote(key));
  std::unique_lock lock(mu_);
  setSliderLocked(key, value);
  rebuildLivePhasesLocked();
  syncAndPublishLocked();
  return common::Ok();
}

common::Status Simulator::ResetSlider(std::string_view key) {
  const SliderSpec* s = FindSlider(key);
  if (s == nullptr) return common::Error("unknown telemetry slider " + common::Quote(key));
  std::unique_lock lock(mu_);
  // A reset slider is balanced again across the phases.
  if (auto* offs = PhaseOffsetsOf(phaseOffsets_, key)) offs->fill(0);
  // The slider's Reset value goes through the same clamping as any other set.
  setSliderLocked(key, s->Reset);
  rebuildLivePhasesLocked();
  syncAndPublishLocked();
  return common::Ok();
}

common::Status Simulator::SetPhaseSlider(int64_t phase, std::string_view key, double value) {
  if (!IsPhaseSlider(key))
    return common::Error("unknown per-phase telemetry key " + common::Quote(key) +
                         " (input_voltage, output_voltage or output_load_pct)");
  if (phase < 1 || phase > kPhaseCount)
    return common::Error("phase " + std::to_string(phase) + " is outside 1..3");
  // Key and phase range are checked before locking; the single-phase check needs mu_ because
  // phases_ can change.
  std::unique_lock lock(mu_);
  if (phases_ != kPhaseCount)
    return common::Error(instanceName_ + " is a single-phase unit; per-phase values need 3 phases");
  const double overall = OverallPhaseValue(baseTelemetry_, key);
  // PlacePhase works from the current overall base value and updates the stored offsets. Its
  // result becomes the new overall slider value.
  setSliderLocked(key, PlacePhase(phaseOffsets_, key, overall, static_cast<int>(phase), value));
  rebuildLivePhasesLocked();
  syncAndPublishLocked();
  return common::Ok();
}

PhaseOffsets Simulator::GetPhaseOffsets() const {
  std::shared_lock lock(mu_);
  return phaseOffsets_;
}

void Simulator::RestorePhaseOffsets(const PhaseOffsets& offsets) {
  std::unique_lock lock(mu_);
  // Ignored on single-phase units, which keep empty offsets.
  if (phases_ != kPhaseCount) return;
  phaseOffsets_ = offsets;
  rebuildLivePhasesLocked();
  syncAndPublishLocked();
}

void Simulator::ResetAllTelemetry() {
  std::unique_lock lock(mu_);
  // Goes back to defaults but keeps the on-battery seconds and the zeros the current mode forces.
  // Offsets are cleared; mode and alarms stay.
  TelemetrySnapshot t = DefaultTelemetrySnapshot(phases_);
  phaseOffsets_ = {};
  t.SecondsOnBattery = liveTelemetry_.SecondsOnBattery;
  if (powerMode_ == PowerModeOnBattery) {
    t.InputVoltageV = 0;
    t.InputFrequencyHz = 0;
  } else if (powerMode_ == PowerModeOutputOff) {
    t.OutputVoltageV = 0;
    t.OutputFrequencyHz = 0;
    t.OutputLoadPct = 0;
  }
  RebuildPhases(t, phases_);
  baseTelemetry_ = t;
  liveTelemetry_ = std::move(t);
  battCapFloat_ = liveTelemetry_.BatteryCapacityPct;
  syncAndPublishLocked();
}

common::Status Simulator::SetAlarm(std::string_view key, bool active) {
  if (!IsAlarmKey(key)) return common::Error("unsupported alarm key " + common::Quote(key));
  Outbox out;
  {
    std::unique_lock lock(mu_);
    // A trap is sent only when the active state changes. Raising EPO again still re-applies output
    // off.
    const bool was = alarms_.contains(key);
    if (active) {
      alarms_.emplace(key);
      // Emergency power off cuts the output; the alarm trap announces it.
      if (key == AlarmEPOActive) applyPowerModeLocked(PowerModeOutputOff);
    } else if (auto it = alarms_.find(key); it != alarms_.end()) {
      alarms_.erase(it);
    }
    const StateSnapshot snap = syncAndPublishLocked();
    if (was != active) out.traps.push_back(buildAlarmTrapLocked(key, active, snap));
  }
  deliver(out);
  return common::Ok();
}

void Simulator::ResetAllAlarms() {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    // Sends one Normal mode trap if any alarm was active or the mode was not normal; no per-alarm
    // clearing traps are sent.
    const bool due = !alarms_.empty() || powerMode_ != PowerModeNormal;
    alarms_.clear();
    applyPowerModeLocked(PowerModeNormal);
    const StateSnapshot snap = syncAndPublishLocked();
    if (due) out.traps.push_back(buildModeTrapLocked(PowerModeNormal, snap));
  }
  deliver(out);
}

common::Status Simulator::SetManualOIDOverride(std::string_view oidText, const common::Value& value, bool enabled) {
  // A parse error is returned before locking.
  auto oid = oidtree::ParseOID(oidText);
  if (!oid) return oid.error();
  std::unique_lock lock(mu_);
  if (!tree_) return common::Error("OID " + oid->String() + " does not exist in tree");
  if (auto st = tree_->SetManualOverride(*oid, value, enabled); !st) return st;
  // Enabling an override does not publish. Disabling one re-syncs so the tree is written from
  // current state again.
  if (!enabled) syncAndPublishLocked();
  return common::Ok();
}

std::vector<StoredSetting> Simulator::Pins() const {
  std::shared_lock lock(mu_);
  std::vector<StoredSetting> out;
  if (!tree_) return out;
  for (auto& p : tree_->Pinned()) out.push_back({std::move(p.Oid), std::move(p.ASNType), std::move(p.Value)});
  return out;
}

std::vector<std::string> Simulator::RestorePins(const std::vector<StoredSetting>& pins) {
  // Keeps going after failures and returns one message per failed pin. It does not publish.
  std::vector<std::string> failed;
  std::unique_lock lock(mu_);
  for (const auto& p : pins) {
    common::Status st = tree_ ? tree_->SetManualOverride(p.Oid, p.Value, true)
                              : common::Status(common::Error("no OID tree"));
    if (!st) failed.push_back(p.Oid.String() + ": " + st.error().Message());
  }
  return failed;
}

void Simulator::ReleaseAllPins() {
  std::unique_lock lock(mu_);
  if (!tree_) return;
  // Every pinned OID is released, and one sync follows.
  for (const auto& p : tree_->Pinned()) (void)tree_->SetManualOverride(p.Oid, common::Value{}, false);
  syncAndPublishLocked();
}

PlaybookState Simulator::GetPlaybookState() const {
  std::shared_lock lock(mu_);
  return playbookStateLocked();
}

// ---- time ----

void Simulator::StepTick(std::chrono::duration<double> elapsed) {
  const double dt = elapsed.count();
  // Zero, negative and NaN elapsed times are ignored, because the negated comparison also fails
  // for NaN.
  if (!(dt > 0)) return;
  Outbox out;
  {
    std::unique_lock lock(mu_);
    bool changed = false;
    // The agent started over (its sysUpTime went back): the alarm rows raised
    // before read 0 from now on, which takes a synchronisation.
    const uint32_t uptime = uptimeHundredthsLocked();
    if (uptime < lastUptime_ && !alarmRaisedAt_.empty()) changed = true;
    lastUptime_ = uptime;
    if (powerMode_ == PowerModeOnBattery) {
      // Fractional seconds accumulate. For example, 0.4 s ticks reach 0.4, 0.8 and then 1.2, which
      // adds 1 second and leaves 0.2.
      onBatteryAccumFrac_ += dt;
      const double whole = std::floor(onBatteryAccumFrac_);
      if (whole > 0) {
        onBatteryAccumFrac_ -= whole;
        liveTelemetry_.SecondsOnBattery += static_cast<int64_t>(whole);
        baseTelemetry_.SecondsOnBattery += static_cast<int64_t>(whole);
        changed = true;
      }
    } else if (liveTelemetry_.SecondsOnBattery != 0) {
      liveTelemetry_.SecondsOnBattery = 0;
      baseTelemetry_.SecondsOnBattery = 0;
      onBatteryAccumFrac_ = 0;
      changed = true;
    }
    // A playbook message takes the tick's one log line over a chaos message.
    Outbox chaos;
    // Each step is evaluated before the OR, so every enabled step runs even after an earlier one
    // reported a change.
    if (playbookScenario_ && playbookPlaying_) changed = playbookTimerLocked(dt, out) || changed;
    if (physics_.AutoBatteryDischarge) changed = batteryPhysicsStepLocked(dt, out) || changed;
    if (physics_.GridAndLoadJitter) changed = jitterStepLocked() || changed;
    if (physics_.ChaosMode) changed = chaosStepLocked(dt, chaos) || changed;
    changed = controlsStepLocked(dt, out) || changed;
    for (queuedTrap& t : chaos.traps) out.traps.push_back(std::move(t));
    if (!out.log && chaos.log) {
      out.log = std::move(chaos.log);
      out.logCategory = std::move(chaos.logCategory);
    }
    // At most one phase rebuild and publish happen per tick, and only when something changed.
    if (changed) {
      rebuildLivePhasesLocked();
      syncAndPublishLocked();
    }
  }
  deliver(out);
}

bool Simulator::Running() const {
  std::shared_lock lock(mu_);
  return running_;
}

void Simulator::Start() {
  std::jthread retired;
  {
    std::unique_lock lock(mu_);
    // Calling Start while already running is a no-op. A ticker retired by an earlier Stop is
    // joined outside the lock.
    if (running_) return;
    retired = std::move(retiredTicker_);
    running_ = true;
    ticker_ = std::jthread([this](std::stop_token stop) { tickLoop(stop); });
  }
  joinOrDetach(retired);
}

void Simulator::Stop() {
  std::jthread ticker;
  {
    std::unique_lock lock(mu_);
    // The ticker is taken out under the lock and joined outside it, so a tick in progress, which
    // needs mu_, can finish.
    if (!running_) return;
    running_ = false;
    ticker = std::move(ticker_);
  }
  ticker.request_stop();
  // A thread cannot join itself, so on the tick thread the ticker is parked in retiredTicker_
  // instead.
  if (ticker.get_id() != std::this_thread::get_id()) {
    if (ticker.joinable()) ticker.join();
    return;
  }
  // Stopped from a hook running on the tick task itself: the task ends when
  // this tick returns and is joined later.
  std::jthread older;
  {
    std::unique_lock lock(mu_);
    older = std::exchange(retiredTicker_, std::move(ticker));
  }
  joinOrDetach(older);
}

void Simulator::joinOrDetach(std::jthread& t) {
  if (!t.joinable()) return;
  // A stopped tick task touches nothing of the simulator once its last tick
  // returned, so one that is still unwinding on this very thread may go.
  if (t.get_id() == std::this_thread::get_id()) t.detach();
  else t.join();
}

void Simulator::tickLoop(std::stop_token stop) {
  // Each tick passes exactly one simulated second whatever the period. For example, a 250 ms
  // period runs simulated time four times faster.
  const auto period = tickPeriod_;
  std::mutex m;
  std::condition_variable_any cv;
  auto next = std::chrono::steady_clock::now() + period;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(m);
      // The predicate is never true, so only a stop request or the deadline ends the wait, and
      // request_stop wakes it at once.
      cv.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) break;
    StepTick(std::chrono::seconds(1));
    // Nothing of the simulator is touched after a tick once stopped: a hook
    // may have stopped and released it.
    if (stop.stop_requested()) break;
    next += period;
    // A late tick is not made up for: the next one comes a period from now.
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;
  }
}

}  // namespace simulator
