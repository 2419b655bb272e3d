// Behaviours that make a simulated UPS change on its own, run by the tick in
// this order: battery physics, grid and load jitter, chaos incidents. Each
// one that runs marks the tick as changed.
#include <algorithm>
#include <cmath>

#include "simulator/simulator.h"

namespace simulator {

namespace {

// The battery voltage runs from kBatteryEmptyV at 0% up to kBatteryEmptyV + kBatterySpanV at 100%.
// The low and depleted alarms each have an on and an off threshold.
constexpr double kBatteryEmptyV = 42.0;
constexpr double kBatterySpanV = 12.5;
constexpr double kFullRuntimeMin = 45;
constexpr double kNominalLoadPct = 42;
constexpr double kLowOnPct = 20, kLowOffPct = 25;
constexpr double kDepletedOnPct = 5, kDepletedOffPct = 10;
constexpr double kChaosOverloadPct = 116;
constexpr double kChaosOvertempC = 51;

double roundTenth(double v) { return std::round(v * 10) / 10; }

}  // namespace

bool Simulator::batteryPhysicsStepLocked(double dt, Outbox& out) {
  const double load = liveTelemetry_.OutputLoadPct;
  const double rate = physics_.BatteryDischargeRatePctPerMin;
  if (powerMode_ == PowerModeOnBattery) {
    // For example, rate 1 %/min, load 50% and dt 60 s give 60 × (0.4 + 0.6) × 1 / 60, a 1-point
    // drop per minute.
    battCapFloat_ -= dt * (0.4 + load / 100 * 1.2) * rate / 60;
  } else if (powerMode_ == PowerModeNormal || powerMode_ == PowerModeBypass) {
    // Charges at a minimum of 2 %/min; rate 5 gives 3 %/min. Other modes leave the charge
    // unchanged.
    battCapFloat_ += dt * std::max(2.0, 0.6 * rate) / 60;
  }
  battCapFloat_ = std::clamp(battCapFloat_, 0.0, 100.0);

  const double cap = std::round(battCapFloat_);
  liveTelemetry_.BatteryCapacityPct = baseTelemetry_.BatteryCapacityPct = cap;
  // 50% gives 42 + 6.25 = 48.25 V, which rounds to 48.3.
  liveTelemetry_.BatteryVoltageV = roundTenth(battCapFloat_ / 100 * kBatterySpanV + kBatteryEmptyV);
  // A full battery at 42% load gives 45 min, and at 84% it gives 23. Loads below 10.5% count as a
  // ratio of 0.25. The result is clamped to 1–180.
  const double runtime = std::round(battCapFloat_ / 100 * kFullRuntimeMin / std::max(0.25, load / kNominalLoadPct));
  liveTelemetry_.BatteryRuntimeMin = static_cast<int64_t>(std::clamp(runtime, 1.0, 180.0));

  // Raised and cleared at different charges, so a charge hovering around one
  // threshold does not make the alarm flap.
  if (battCapFloat_ <= kLowOnPct && !alarms_.contains(AlarmBatteryLow)) {
    alarms_.emplace(AlarmBatteryLow);
    out.traps.push_back(buildAlarmTrapLocked(AlarmBatteryLow, true, buildSnapshotLocked()));
  } else if (battCapFloat_ >= kLowOffPct && alarms_.contains(AlarmBatteryLow)) {
    alarms_.erase(alarms_.find(AlarmBatteryLow));
    out.traps.push_back(buildAlarmTrapLocked(AlarmBatteryLow, false, buildSnapshotLocked()));
  }
  if (battCapFloat_ <= kDepletedOnPct && !alarms_.contains(AlarmBatteryDepleted)) {
    alarms_.emplace(AlarmBatteryDepleted);
    out.traps.push_back(buildAlarmTrapLocked(AlarmBatteryDepleted, true, buildSnapshotLocked()));
  } else if (battCapFloat_ >= kDepletedOffPct && alarms_.contains(AlarmBatteryDepleted)) {
    alarms_.erase(alarms_.find(AlarmBatteryDepleted));
  }
  return true;
}

bool Simulator::jitterStepLocked() {
  const double vAmp = physics_.InputVoltageJitterV;
  if (powerMode_ != PowerModeOnBattery && vAmp > 0) {
    // The base value plus a uniform offset of up to ±vAmp, clamped to 0–280 and rounded. In
    // bypass, the output voltage follows it, capped at 260.
    const double v = std::round(std::clamp(baseTelemetry_.InputVoltageV + (2 * rng_->Float64() - 1) * vAmp, 0.0, 280.0));
    liveTelemetry_.InputVoltageV = v;
    if (powerMode_ == PowerModeBypass) liveTelemetry_.OutputVoltageV = std::clamp(v, 0.0, 260.0);
  }
  // With the output off, the load is left as it is.
  if (powerMode_ == PowerModeOutputOff) return true;
  const double lAmp = physics_.LoadFluctuationPct;
  if (lAmp > 0) {
    liveTelemetry_.OutputLoadPct =
        std::round(std::clamp(baseTelemetry_.OutputLoadPct + (2 * rng_->Float64() - 1) * lAmp, 0.0, 150.0));
  }
  return true;
}

bool Simulator::chaosStepLocked(double dt, Outbox& out) {
  chaosElapsedSec_ += dt;
  // Fires only after ChaosIntervalSec has accumulated. The reset to 0 discards any overshoot.
  if (chaosElapsedSec_ < static_cast<double>(physics_.ChaosIntervalSec)) return true;
  chaosElapsedSec_ = 0;

  std::string message;
  // Cases 0–2 pick blackout or restore, bypass, or an overload toggle. The default case toggles
  // overtemperature.
  switch (rng_->Intn(4)) {
    case 0: {
      const bool restore = powerMode_ == PowerModeOnBattery;
      const std::string_view mode = restore ? PowerModeNormal : PowerModeOnBattery;
      applyPowerModeLocked(mode);
      out.traps.push_back(buildModeTrapLocked(mode, buildSnapshotLocked()));
      message = restore ? "Chaos Incident: Utility mains restored (Normal Online)"
                        : "Chaos Incident: Utility blackout simulated (On Battery)";
      break;
    }
    case 1:
      applyPowerModeLocked(PowerModeBypass);
      out.traps.push_back(buildModeTrapLocked(PowerModeBypass, buildSnapshotLocked()));
      message = "Chaos Incident: Automatic transfer to Static Bypass";
      break;
    case 2: {
      const bool active = !alarms_.contains(AlarmOverload);
      if (active) {
        alarms_.emplace(AlarmOverload);
        liveTelemetry_.OutputLoadPct = kChaosOverloadPct;
      } else {
        alarms_.erase(alarms_.find(AlarmOverload));
        // Clearing restores the base load, and rebuildLivePhasesLocked then redistributes the
        // per-phase values.
        liveTelemetry_.OutputLoadPct = baseTelemetry_.OutputLoadPct;
      }
      rebuildLivePhasesLocked();
      out.traps.push_back(buildAlarmTrapLocked(AlarmOverload, active, buildSnapshotLocked()));
      message = std::string("Chaos Incident: Output Overload = ") + (active ? "true" : "false");
      break;
    }
    default: {
      const bool active = !alarms_.contains(AlarmOvertemp);
      if (active) {
        alarms_.emplace(AlarmOvertemp);
        liveTelemetry_.TemperatureC = kChaosOvertempC;
      } else {
        alarms_.erase(alarms_.find(AlarmOvertemp));
        liveTelemetry_.TemperatureC = baseTelemetry_.TemperatureC;
      }
      out.traps.push_back(buildAlarmTrapLocked(AlarmOvertemp, active, buildSnapshotLocked()));
      message = std::string("Chaos Incident: UPS Overtemperature = ") + (active ? "true" : "false");
      break;
    }
  }
  out.log = std::make_pair(std::string("AUTO"), std::move(message));
  out.logCategory = "CHAOS";
  return true;
}

}  // namespace simulator
