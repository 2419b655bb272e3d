// The published state of one simulated UPS and its settings. Snapshots are
// values: once published nobody changes them, and every reader gets a copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "common/text.h"
#include "simulator/phases.h"
#include "simulator/vocab.h"

namespace simulator {

struct PhaseTelemetry {
  int PhaseIndex = 0;
  double InputVoltageV = 0;
  double OutputVoltageV = 0;
  double OutputLoadPct = 0;
  double BypassVoltageV = 0;
  bool operator==(const PhaseTelemetry&) const = default;
};

struct TelemetrySnapshot {
  double InputVoltageV = 230;
  double InputFrequencyHz = 50;
  double OutputVoltageV = 230;
  double OutputFrequencyHz = 50;
  double OutputLoadPct = 42;
  double BatteryCapacityPct = 100;
  double BatteryVoltageV = 54.5;
  int64_t BatteryRuntimeMin = 45;
  int64_t SecondsOnBattery = 0;
  double TemperatureC = 26;
  std::vector<PhaseTelemetry> Phases;
  bool operator==(const TelemetrySnapshot&) const = default;
};

struct StateSnapshot {
  std::string InstanceID;
  std::string InstanceName;
  std::string MIBModule;
  int PhasesCount = 1;
  common::SystemTime TimestampUTC{};  // the epoch counts as "not stamped"
  std::string OperatingMode{OperatingModeManual};
  std::string PowerMode{PowerModeNormal};
  std::string OutputOffAs;  // OUTPUT_OFF at a manager's request: an OutputOff* word, else empty
  std::string BatteryStatus{BatteryNormal};
  TelemetrySnapshot Telemetry;
  std::vector<AlarmKey> ActiveAlarms;  // ascending byte order
  std::string LastTransferCause;       // a Transfer* word, empty before the first transfer

  // A copy whose alarm list is sorted again.
  StateSnapshot Clone() const;
  bool HasAlarm(std::string_view key) const;
  bool operator==(const StateSnapshot&) const = default;
};

struct PhysicsConfig {
  bool AutoBatteryDischarge = false;
  bool GridAndLoadJitter = false;
  bool ChaosMode = false;
  double InputVoltageJitterV = 5;
  double LoadFluctuationPct = 3;
  double BatteryDischargeRatePctPerMin = 6;
  int64_t ChaosIntervalSec = 30;

  // A copy with every bounded setting moved into its range.
  PhysicsConfig Clamp() const;
  bool AnyOn() const { return AutoBatteryDischarge || GridAndLoadJitter || ChaosMode; }
  bool operator==(const PhysicsConfig&) const = default;
};

// Keys of PhysicsConfig in the rack file (the page uses the JSON keys).
namespace physics_yaml {
inline constexpr const char* AutoBatteryDischarge = "auto_battery_discharge";
inline constexpr const char* GridAndLoadJitter = "grid_and_load_jitter";
inline constexpr const char* ChaosMode = "chaos_mode";
inline constexpr const char* InputVoltageJitterV = "input_voltage_jitter_v";
inline constexpr const char* LoadFluctuationPct = "load_fluctuation_pct";
inline constexpr const char* BatteryDischargeRatePctPerMin = "battery_discharge_rate_pct_per_min";
inline constexpr const char* ChaosIntervalSec = "chaos_interval_sec";
}  // namespace physics_yaml

struct PlaybookState {
  std::string ScenarioID;
  std::string ScenarioName;
  int StepIndex = 0;
  int TotalSteps = 0;
  std::string CurrentStepName;
  int64_t StepRemainingSec = 0;
  bool Playing = false;
  // Played through to its last step's end (until it is played, stepped or
  // loaded again).
  bool Completed = false;
  bool operator==(const PlaybookState&) const = default;
};

// The telemetry of a fresh instance: the defaults with 3 phases when `phases`
// is 3 and one phase otherwise.
TelemetrySnapshot DefaultTelemetrySnapshot(int phases);

// The cause of a transfer to battery at this input voltage: outside the
// transfer window a high line or a brownout, within it (or with no input at
// all) a blackout.
std::string_view TransferCauseFor(double inputVoltageV);

// Replaces the phase list by `phases` (3 or 1) entries: the scalar values,
// each phase of three moved by its offsets.
void RebuildPhases(TelemetrySnapshot& t, int phases, const PhaseOffsets& offsets = {});

// One operator-settable telemetry value.
struct SliderSpec {
  std::string_view Key;
  double Min;
  double Max;
  int Decimals;  // 0: whole number; 1: one decimal
  double Reset;
};
// The slider's rules, or nothing for a key outside the vocabulary.
const SliderSpec* FindSlider(std::string_view key);

// The value moved into the slider's range; with `zeroAllowed` an exact 0
// stays 0. Unknown keys return the value unchanged.
double clampSliderValue(std::string_view key, bool zeroAllowed, double value);
// Stores the (already clamped) value, rounded the slider's way, into the
// field the key names. Unknown keys store nothing.
void applySliderToTelemetry(TelemetrySnapshot& t, std::string_view key, double value);

void to_json(nlohmann::json& j, const PhaseTelemetry& p);
void to_json(nlohmann::json& j, const TelemetrySnapshot& t);
void to_json(nlohmann::json& j, const StateSnapshot& s);
void to_json(nlohmann::json& j, const PhysicsConfig& c);
void to_json(nlohmann::json& j, const PlaybookState& p);
// Missing keys keep their defaults; a key of the wrong kind is an error.
common::Result<PhysicsConfig> PhysicsConfigFromJSON(const nlohmann::json& j);

}  // namespace simulator
