/*
 * Unit-tests the snapshot helpers without a running simulator. Slider values are clamped and
 * rounded per key before they are applied to a TelemetrySnapshot. Default telemetry is built for
 * one or three phases. StateSnapshot, PlaybookState and PhysicsConfig are serialized to JSON with
 * their published camel-case keys, and PhysicsConfig is clamped and parsed back from JSON. Results
 * are checked through the JSON form, so a key rename breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "simulator/snapshot.h"

using namespace simulator;
using nlohmann::json;

// zeroAllowed lets a frequency store an exact 0, but any other value is still clamped to the
// range: 10 Hz becomes 45. Voltages, loads, capacity and runtime round to whole numbers;
// frequencies and battery voltage keep one decimal. NaN temperature maps to 15.
TEST(Sliders, ClampAndStoreByTheSliderRules) {
  const struct {
    const char* key;
    bool zeroAllowed;
    double in;
    double stored;
  } cases[] = {
      {"input_voltage", false, -5, 0},          {"input_voltage", false, 300, 280},
      {"input_voltage", false, 229.5, 230},     {"input_frequency", false, 0, 45},
      {"input_frequency", true, 0, 0},          {"input_frequency", true, 10, 45},
      {"input_frequency", false, 50.25, 50.3},  {"output_voltage", false, 261, 260},
      {"output_frequency", true, 0, 0},         {"output_frequency", false, 70, 65},
      {"output_load_pct", false, 42.5, 43},     {"output_load_pct", false, 151, 150},
      {"battery_capacity_pct", false, 19.4, 19}, {"battery_capacity_pct", false, -1, 0},
      {"battery_voltage", false, 54.56, 54.6},  {"battery_voltage", false, 10, 36},
      {"battery_runtime_min", false, 0, 1},     {"battery_runtime_min", false, 44.5, 45},
      {"temperature_c", false, 80, 75},         {"temperature_c", false, NAN, 15},
  };
  for (const auto& c : cases) {
    TelemetrySnapshot t;
    applySliderToTelemetry(t, c.key, clampSliderValue(c.key, c.zeroAllowed, c.in));
    // The stored field is read back through its JSON key, so the key chosen below must match the
    // serializer.
    const json j = t;
    const std::string k = c.key;
    const char* field = k == "input_voltage"          ? "inputVoltageV"
                        : k == "input_frequency"      ? "inputFrequencyHz"
                        : k == "output_voltage"       ? "outputVoltageV"
                        : k == "output_frequency"     ? "outputFrequencyHz"
                        : k == "output_load_pct"      ? "outputLoadPct"
                        : k == "battery_capacity_pct" ? "batteryCapacityPct"
                        : k == "battery_voltage"      ? "batteryVoltageV"
                        : k == "battery_runtime_min"  ? "batteryRuntimeMin"
                                                      : "temperatureC";
    EXPECT_DOUBLE_EQ(j[field].get<double>(), c.stored) << c.key << " " << c.in;
  }
  // Keys outside the vocabulary pass through and store nothing.
  EXPECT_EQ(clampSliderValue("seconds_on_battery", false, 1e9), 1e9);
  TelemetrySnapshot t;
  applySliderToTelemetry(t, "seconds_on_battery", 7);
  EXPECT_EQ(t, TelemetrySnapshot{});
}

TEST(Snapshot, DefaultTelemetryHasOneOrThreePhases) {
  // Only a phase count of exactly 3 yields three phases; 0, 1, 2 and 4 all give one, and each
  // phase is numbered from 1 with the 230 V, 42 % defaults.
  for (int phases : {0, 1, 2, 3, 4}) {
    const TelemetrySnapshot t = DefaultTelemetrySnapshot(phases);
    ASSERT_EQ(t.Phases.size(), phases == 3 ? 3u : 1u);
    for (size_t i = 0; i < t.Phases.size(); ++i)
      EXPECT_EQ(t.Phases[i], (PhaseTelemetry{static_cast<int>(i) + 1, 230, 230, 42, 230}));
    EXPECT_EQ(t.BatteryRuntimeMin, 45);
    EXPECT_DOUBLE_EQ(t.BatteryVoltageV, 54.5);
  }
}

TEST(Snapshot, JSONUsesThePublishedKeys) {
  StateSnapshot s;
  s.InstanceID = "ups-01";
  s.InstanceName = "UPS-01";
  s.MIBModule = "UPS-MIB";
  s.PhasesCount = 1;
  s.TimestampUTC = common::SystemTime(std::chrono::seconds(1767225600) + std::chrono::nanoseconds(5000));
  s.Telemetry = DefaultTelemetrySnapshot(1);
  json j = s;
  EXPECT_EQ(j["instanceId"], "ups-01");
  EXPECT_EQ(j["instanceName"], "UPS-01");
  EXPECT_EQ(j["mibModule"], "UPS-MIB");
  EXPECT_EQ(j["phasesCount"], 1);
  // The nanosecond part is written as a six-digit fraction of a second with a trailing Z.
  EXPECT_EQ(j["timestampUtc"], "2026-01-01T00:00:00.000005Z");
  EXPECT_EQ(j["operatingMode"], "MANUAL");
  EXPECT_EQ(j["powerMode"], "NORMAL");
  EXPECT_EQ(j["batteryStatus"], "NORMAL");
  EXPECT_EQ(j["activeAlarms"], json::array());
  const json& t = j["telemetry"];
  for (const char* k : {"inputVoltageV", "inputFrequencyHz", "outputVoltageV", "outputFrequencyHz", "outputLoadPct",
                        "batteryCapacityPct", "batteryVoltageV", "batteryRuntimeMin", "secondsOnBattery",
                        "temperatureC", "phases"})
    EXPECT_TRUE(t.contains(k)) << k;
  // The runtime is serialized as an integer even though the other telemetry values are doubles.
  EXPECT_TRUE(t["batteryRuntimeMin"].is_number_integer());
  EXPECT_EQ(t["phases"][0], (json{{"phaseIndex", 1},
                                  {"inputVoltageV", 230.0},
                                  {"outputVoltageV", 230.0},
                                  {"outputLoadPct", 42.0},
                                  {"bypassVoltageV", 230.0}}));
  // With no phases the key is left out entirely; after Clone and serialization the alarms come out
  // sorted.
  s.Telemetry.Phases.clear();
  s.ActiveAlarms = {"OVERTEMP", "BATTERY_LOW"};
  j = s.Clone();
  EXPECT_FALSE(j["telemetry"].contains("phases"));
  EXPECT_EQ(j["activeAlarms"], (json{"BATTERY_LOW", "OVERTEMP"}));

  EXPECT_EQ(json(PlaybookState{}), (json{{"scenarioId", ""},
                                         {"scenarioName", ""},
                                         {"stepIndex", 0},
                                         {"totalSteps", 0},
                                         {"currentStepName", ""},
                                         {"stepRemainingSec", 0},
                                         {"playing", false},
                                         {"completed", false}}));
}

TEST(PhysicsConfig, ClampsBoundsAndRoundTripsThroughJSON) {
  PhysicsConfig c;
  c.ChaosMode = true;
  c.InputVoltageJitterV = 99;
  c.LoadFluctuationPct = -1;
  c.BatteryDischargeRatePctPerMin = 0;
  c.ChaosIntervalSec = 1000;
  // Out-of-range values are pulled into bounds: jitter to at most 15, load fluctuation to at least
  // 0, discharge rate to at least 1, and interval to at most 120. A default config is unchanged by
  // Clamp.
  const PhysicsConfig k = c.Clamp();
  EXPECT_TRUE(k.ChaosMode);
  EXPECT_EQ(k.InputVoltageJitterV, 15);
  EXPECT_EQ(k.LoadFluctuationPct, 0);
  EXPECT_EQ(k.BatteryDischargeRatePctPerMin, 1);
  EXPECT_EQ(k.ChaosIntervalSec, 120);
  EXPECT_EQ(PhysicsConfig{}.Clamp(), PhysicsConfig{});

  const json j = k;
  EXPECT_EQ(j, (json{{"autoBatteryDischarge", false},
                     {"gridAndLoadJitter", false},
                     {"chaosMode", true},
                     {"inputVoltageJitterV", 15.0},
                     {"loadFluctuationPct", 0.0},
                     {"batteryDischargeRatePctPerMin", 1.0},
                     {"chaosIntervalSec", 120}}));
  // Serializing and parsing the clamped config gives back an equal value.
  auto back = PhysicsConfigFromJSON(j);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, k);

  // Missing keys keep their defaults, such as the 30 s chaos interval; a wrong value type or a
  // non-object input is rejected.
  auto partial = PhysicsConfigFromJSON(json{{"gridAndLoadJitter", true}});
  ASSERT_TRUE(partial.ok());
  EXPECT_TRUE(partial->GridAndLoadJitter);
  EXPECT_EQ(partial->ChaosIntervalSec, 30);
  EXPECT_FALSE(PhysicsConfigFromJSON(json{{"chaosMode", "yes"}}).ok());
  EXPECT_FALSE(PhysicsConfigFromJSON(json::array()).ok());
}
