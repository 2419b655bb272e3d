/*
 * Holds the telemetry rules of a simulated UPS and the JSON forms of its state. The slider table
 * bounds each operator-set value: clampSliderValue moves a value into range, then
 * applySliderToTelemetry rounds it and stores it. RebuildPhases derives the per-phase list from
 * the scalar values, and TransferCauseFor classifies an input voltage. The to_json overloads nest,
 * with the state embedding the telemetry and the telemetry embedding its phases, while
 * PhysicsConfigFromJSON reads the page's settings back.
 */
#include "simulator/snapshot.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace simulator {

using nlohmann::json;

namespace {

// Columns are key, minimum, maximum, decimals and reset value; input_voltage, for instance, runs
// 0..280 in whole volts and resets to 230, matching the TelemetrySnapshot default.
constexpr SliderSpec kSliders[] = {
    {SliderInputVoltage, 0, 280, 0, 230},       {SliderInputFrequency, 45, 65, 1, 50},
    {SliderOutputVoltage, 0, 260, 0, 230},      {SliderOutputFrequency, 45, 65, 1, 50},
    {SliderOutputLoadPct, 0, 150, 0, 42},       {SliderBatteryCapacityPct, 0, 100, 0, 100},
    {SliderBatteryVoltage, 36, 60, 1, 54.5},    {SliderBatteryRuntimeMin, 1, 180, 0, 45},
    {SliderTemperatureC, 15, 75, 0, 26},
};

// Without this check std::max and std::min would pass NaN through unchanged; here clampTo(NaN, 0,
// 15) gives 0 and clampTo(20, 0, 15) gives 15.
double clampTo(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return std::min(std::max(v, lo), hi);
}

}  // namespace

StateSnapshot StateSnapshot::Clone() const {
  StateSnapshot c = *this;
  // Sorting again keeps the ascending-order rule even when the source list was filled out of
  // order.
  std::sort(c.ActiveAlarms.begin(), c.ActiveAlarms.end());
  return c;
}

bool StateSnapshot::HasAlarm(std::string_view key) const {
  return std::find(ActiveAlarms.begin(), ActiveAlarms.end(), key) != ActiveAlarms.end();
}

PhysicsConfig PhysicsConfig::Clamp() const {
  PhysicsConfig c = *this;
  c.InputVoltageJitterV = clampTo(c.InputVoltageJitterV, 0, 15);
  c.LoadFluctuationPct = clampTo(c.LoadFluctuationPct, 0, 20);
  c.BatteryDischargeRatePctPerMin = clampTo(c.BatteryDischargeRatePctPerMin, 1, 20);
  // The interval is an integer and uses the integer clamp, so 200 becomes 120 and 0 becomes 5; by
  // the line above, a discharge rate of 0.5 %/min reads as 1.
  c.ChaosIntervalSec = std::clamp<int64_t>(c.ChaosIntervalSec, 5, 120);
  return c;
}

void RebuildPhases(TelemetrySnapshot& t, int phases, const PhaseOffsets& offsets) {
  // Only a count of exactly kPhaseCount gives a multi-phase list. Any other count, 0 or 2
  // included, gives one phase built from the default kBalanced offsets, so a single-phase unit
  // ignores whatever offsets are passed.
  const int n = phases == kPhaseCount ? kPhaseCount : 1;
  static const PhaseOffsets kBalanced;
  const PhaseOffsets& o = n == kPhaseCount ? offsets : kBalanced;
  t.Phases.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    PhaseTelemetry& p = t.Phases[i];
    p.PhaseIndex = static_cast<int>(i) + 1;
    p.InputVoltageV = PhaseValue(SliderInputVoltage, t.InputVoltageV, o.InputVoltageV[i]);
    p.OutputVoltageV = PhaseValue(SliderOutputVoltage, t.OutputVoltageV, o.OutputVoltageV[i]);
    p.OutputLoadPct = PhaseValue(SliderOutputLoadPct, t.OutputLoadPct, o.OutputLoadPct[i]);
    // Each phase's bypass voltage always mirrors that phase's input voltage.
    p.BypassVoltageV = p.InputVoltageV;
  }
}

std::string_view TransferCauseFor(double inputVoltageV) {
  // The transfer window of a 230 V unit: -10 %..+10 %.
  if (inputVoltageV > 253) return TransferHighLineVoltage;
  // A voltage below 1 V counts as no input and falls to blackout, along with anything from 207 to
  // 253. So 200 V gives BROWNOUT, 0.5 V and 230 V give BLACKOUT, and 260 V gives
  // HIGH_LINE_VOLTAGE.
  if (inputVoltageV >= 1 && inputVoltageV < 207) return TransferBrownout;
  return TransferBlackout;
}

TelemetrySnapshot DefaultTelemetrySnapshot(int phases) {
  TelemetrySnapshot t;
  // Starts from the struct's member defaults and adds the phase list with no offsets.
  RebuildPhases(t, phases);
  return t;
}

// Keys compare exactly; the returned pointer is into a static table and stays valid for the
// program's life.
const SliderSpec* FindSlider(std::string_view key) {
  for (const SliderSpec& s : kSliders)
    if (s.Key == key) return &s;
  return nullptr;
}

double clampSliderValue(std::string_view key, bool zeroAllowed, double value) {
  const SliderSpec* s = FindSlider(key);
  if (s == nullptr) return value;
  // Zero passes even when Min is above zero: input_frequency 0 stays 0 with zeroAllowed and
  // becomes 45 without it. An unknown key returns its value untouched, and NaN becomes Min.
  if (zeroAllowed && value == 0) return 0;
  return clampTo(value, s->Min, s->Max);
}

void applySliderToTelemetry(TelemetrySnapshot& t, std::string_view key, double value) {
  const SliderSpec* s = FindSlider(key);
  if (s == nullptr) return;
  // Rounding happens here, not in clamping: battery_voltage 54.46 is stored as 54.5, and
  // battery_runtime_min is rounded to a whole number before the integer cast.
  const double v = common::RoundHalfAway(value, s->Decimals);
  if (key == SliderInputVoltage) t.InputVoltageV = v;
  else if (key == SliderInputFrequency) t.InputFrequencyHz = v;
  else if (key == SliderOutputVoltage) t.OutputVoltageV = v;
  else if (key == SliderOutputFrequency) t.OutputFrequencyHz = v;
  else if (key == SliderOutputLoadPct) t.OutputLoadPct = v;
  else if (key == SliderBatteryCapacityPct) t.BatteryCapacityPct = v;
  else if (key == SliderBatteryVoltage) t.BatteryVoltageV = v;
  else if (key == SliderBatteryRuntimeMin) t.BatteryRuntimeMin = static_cast<int64_t>(v);
  else if (key == SliderTemperatureC) t.TemperatureC = v;
}

void to_json(json& j, const PhaseTelemetry& p) {
  j = json{{"phaseIndex", p.PhaseIndex},
           {"inputVoltageV", p.InputVoltageV},
           {"outputVoltageV", p.OutputVoltageV},
           {"outputLoadPct", p.OutputLoadPct},
           {"bypassVoltageV", p.BypassVoltageV}};
}

void to_json(json& j, const TelemetrySnapshot& t) {
  j = json{{"inputVoltageV", t.InputVoltageV},
           {"inputFrequencyHz", t.InputFrequencyHz},
           {"outputVoltageV", t.OutputVoltageV},
           {"outputFrequencyHz", t.OutputFrequencyHz},
           {"outputLoadPct", t.OutputLoadPct},
           {"batteryCapacityPct", t.BatteryCapacityPct},
           {"batteryVoltageV", t.BatteryVoltageV},
           {"batteryRuntimeMin", t.BatteryRuntimeMin},
           {"secondsOnBattery", t.SecondsOnBattery},
           {"temperatureC", t.TemperatureC}};
  // Telemetry with no phase entries leaves out the phases key instead of sending an empty array.
  if (!t.Phases.empty()) j["phases"] = t.Phases;
}

void to_json(json& j, const StateSnapshot& s) {
  j = json{{"instanceId", s.InstanceID},
           {"instanceName", s.InstanceName},
           {"mibModule", s.MIBModule},
           {"phasesCount", s.PhasesCount},
           {"timestampUtc", common::FormatRFC3339Nano(s.TimestampUTC)},
           {"operatingMode", s.OperatingMode},
           {"powerMode", s.PowerMode},
           {"batteryStatus", s.BatteryStatus},
           {"telemetry", s.Telemetry},
           {"activeAlarms", json::array()}};
  // activeAlarms is always an array, empty when nothing is active, and keeps the snapshot's order.
  for (const auto& a : s.ActiveAlarms) j["activeAlarms"].push_back(a);
}

void to_json(json& j, const PhysicsConfig& c) {
  j = json{{"autoBatteryDischarge", c.AutoBatteryDischarge},
           {"gridAndLoadJitter", c.GridAndLoadJitter},
           {"chaosMode", c.ChaosMode},
           {"inputVoltageJitterV", c.InputVoltageJitterV},
           {"loadFluctuationPct", c.LoadFluctuationPct},
           {"batteryDischargeRatePctPerMin", c.BatteryDischargeRatePctPerMin},
           {"chaosIntervalSec", c.ChaosIntervalSec}};
}

void to_json(json& j, const PlaybookState& p) {
  j = json{{"scenarioId", p.ScenarioID},           {"scenarioName", p.ScenarioName},
           {"stepIndex", p.StepIndex},             {"totalSteps", p.TotalSteps},
           {"currentStepName", p.CurrentStepName}, {"stepRemainingSec", p.StepRemainingSec},
           {"playing", p.Playing},                 {"completed", p.Completed}};
}

common::Result<PhysicsConfig> PhysicsConfigFromJSON(const json& j) {
  if (!j.is_object()) return common::Error("physics config must be a JSON object");
  PhysicsConfig c;
  auto boolean = [&](const char* key, bool& out) -> bool {
    auto it = j.find(key);
    // An absent or null key keeps the fresh PhysicsConfig's default; only a present value of
    // another JSON kind fails.
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  auto number = [&](const char* key, double& out) -> bool {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
  };
  // The interval is read as a double so that a fractional or very large number passes the type
  // check and is converted below.
  double interval = static_cast<double>(c.ChaosIntervalSec);
  const struct {
    const char* key;
    bool ok;
  } checks[] = {
      {"autoBatteryDischarge", boolean("autoBatteryDischarge", c.AutoBatteryDischarge)},
      {"gridAndLoadJitter", boolean("gridAndLoadJitter", c.GridAndLoadJitter)},
      {"chaosMode", boolean("chaosMode", c.ChaosMode)},
      {"inputVoltageJitterV", number("inputVoltageJitterV", c.InputVoltageJitterV)},
      {"loadFluctuationPct", number("loadFluctuationPct", c.LoadFluctuationPct)},
      {"batteryDischargeRatePctPerMin", number("batteryDischargeRatePctPerMin", c.BatteryDischargeRatePctPerMin)},
      {"chaosIntervalSec", number("chaosIntervalSec", interval)},
  };
  // Every lookup already ran, in order, while the table was built. The first key of the wrong kind
  // names the error, and the partly filled config is discarded.
  for (const auto& ch : checks)
    if (!ch.ok) return common::Error("physics config: " + common::Quote(ch.key) + " has the wrong type");
  if (std::isnan(interval)) interval = 0;
  // NaN maps to 0, and the ±1e12 bound keeps the integer cast in range. The cast truncates, so
  // 45.7 gives 45; no 5..120 limit is applied here.
  c.ChaosIntervalSec = static_cast<int64_t>(std::clamp(interval, -1e12, 1e12));
  return c;
}

}  // namespace simulator
