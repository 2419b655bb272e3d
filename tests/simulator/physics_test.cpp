/*
 * Drives the simulator's physics one simulated second at a time through LabelHarness and checks
 * the telemetry, alarms, traps and log lines that each tick should produce. The battery tests turn
 * on only discharge and follow the capacity across the alarm thresholds, first on battery and then
 * on mains. The jitter tests queue scripted floats, and the chaos tests queue scripted ints, so
 * every draw is known in advance. A day-long soak run uses a real seeded source and checks only
 * ranges and counts. Traps and logs pile up in the harness until they are taken, so each check
 * first drains whatever setup produced.
 */
#include <gtest/gtest.h>

#include "mibcontainer/scenario.h"
#include "physics_fixtures.h"

using namespace simulator;
using namespace simtest;

namespace {

// Sets only the three on/off switches. Rates, amplitudes and intervals keep the PhysicsConfig
// defaults, and tests that need other values change the returned copy.
PhysicsConfig only(bool battery, bool jitter, bool chaos) {
  PhysicsConfig c;
  c.AutoBatteryDischarge = battery;
  c.GridAndLoadJitter = jitter;
  c.ChaosMode = chaos;
  return c;
}

}  // namespace

TEST(BatteryPhysicsTest, DischargeOnBatteryWithAlarmHysteresis) {
  LabelHarness h;
  ASSERT_TRUE(h.sim->SetPowerMode("ON_BATTERY").ok());
  ASSERT_TRUE(h.sim->SetPhysicsConfig(only(true, false, false)).ok());
  // Drains the mode trap from setup, so the emptiness checks below see only what ticking sends.
  h.takeTraps();

  h.tick();  // 99.9096 %
  StateSnapshot s = h.snap();
  // Capacity is reported rounded, so 99.9096 reads as 100. Voltage and runtime still show the
  // full-battery values.
  EXPECT_EQ(s.Telemetry.BatteryCapacityPct, 100);
  EXPECT_EQ(s.Telemetry.BatteryVoltageV, 54.5);
  EXPECT_EQ(s.Telemetry.BatteryRuntimeMin, 45);
  // 0.0904 % a second: 99.548 after 5 ticks still rounds to 100, 99.4576 after 6 to 99.
  h.tick(4);
  EXPECT_EQ(h.snap().Telemetry.BatteryCapacityPct, 100);
  h.tick();
  EXPECT_EQ(h.snap().Telemetry.BatteryCapacityPct, 99);

  // 20.0864 after 884 ticks, 19.996 after 885: the low alarm comes exactly then, once.
  h.tick(884 - 6);
  EXPECT_TRUE(h.takeTraps().empty());
  h.tick();
  EXPECT_EQ(h.takeTraps(), (std::vector<std::string>{"+BATTERY_LOW"}));
  EXPECT_EQ(h.snap().BatteryStatus, "LOW");
  // 5.08 after 1050 ticks, 4.9896 after 1051.
  h.tick(1050 - 885);
  EXPECT_TRUE(h.takeTraps().empty());
  h.tick();
  EXPECT_EQ(h.takeTraps(), (std::vector<std::string>{"+BATTERY_DEPLETED"}));
  s = h.snap();
  EXPECT_EQ(s.PowerMode, "ON_BATTERY");  // a depleted battery does not switch anything off
  // Alarms are listed in name order. BATTERY_LOW stays active alongside BATTERY_DEPLETED.
  EXPECT_EQ(s.ActiveAlarms, (std::vector<std::string>{"BATTERY_DEPLETED", "BATTERY_LOW"}));
  // Empty: 42 V, runtime at least a minute, nothing raised again.
  h.tick(200);
  s = h.snap();
  EXPECT_EQ(s.Telemetry.BatteryCapacityPct, 0);
  EXPECT_EQ(s.Telemetry.BatteryVoltageV, 42.0);
  EXPECT_EQ(s.Telemetry.BatteryRuntimeMin, 1);
  EXPECT_TRUE(h.takeTraps().empty());

  // Recharging at 0.06 % a second from 0: depleted clears silently at 10
  // (tick 167), low clears at 25 (tick 417) with one trap.
  ASSERT_TRUE(h.sim->SetPowerMode("NORMAL").ok());
  h.takeTraps();
  // After 166 ticks the charge is 9.96, and tick 167 gives 10.02. After 416 ticks it is 24.96, and
  // tick 417 gives 25.02.
  h.tick(166);
  EXPECT_EQ(h.snap().ActiveAlarms, (std::vector<std::string>{"BATTERY_DEPLETED", "BATTERY_LOW"}));
  h.tick();
  EXPECT_EQ(h.snap().ActiveAlarms, (std::vector<std::string>{"BATTERY_LOW"}));
  EXPECT_TRUE(h.takeTraps().empty());
  h.tick(416 - 167);
  EXPECT_TRUE(h.takeTraps().empty());
  EXPECT_EQ(h.snap().ActiveAlarms, (std::vector<std::string>{"BATTERY_LOW"}));
  h.tick();
  EXPECT_EQ(h.takeTraps(), (std::vector<std::string>{"-BATTERY_LOW"}));
  EXPECT_TRUE(h.snap().ActiveAlarms.empty());
}

// Each case uses a fresh harness, sets the sliders and then ticks once with only discharge on. The
// listed capacity and voltage are what a single tick yields from the slider values.
TEST(BatteryPhysicsTest, VoltageAndRuntimeFollowChargeAndLoad) {
  struct Case {
    std::string mode;
    double load, capacity;
    double wantCapacity, wantVoltage;
    int64_t wantRuntime;
  };
  const std::vector<Case> cases = {
      {"NORMAL", 150, 100, 100, 54.5, 13},     // round(45 / 3.571...)
      {"NORMAL", 10, 100, 100, 54.5, 180},     // clamped
      {"BYPASS", 42, 50, 50, 48.3, 23},        // 50.06 %: 48.2575 V, 22.5 min
      {"OUTPUT_OFF", 0, 60, 60, 49.5, 108},    // charge kept; load 0 counts as 10.5 %
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " load " + std::to_string(c.load));
    LabelHarness h;
    ASSERT_TRUE(h.sim->SetPowerMode(c.mode).ok());
    ASSERT_TRUE(h.sim->SetSlider("output_load_pct", c.load).ok());
    ASSERT_TRUE(h.sim->SetSlider("battery_capacity_pct", c.capacity).ok());
    // 37 V is below the 42 V floor of an empty battery. The expected voltages show that the tick
    // recomputes voltage from the charge rather than keeping the slider.
    ASSERT_TRUE(h.sim->SetSlider("battery_voltage", 37).ok());
    ASSERT_TRUE(h.sim->SetPhysicsConfig(only(true, false, false)).ok());
    h.tick();
    const StateSnapshot s = h.snap();
    EXPECT_EQ(s.Telemetry.BatteryCapacityPct, c.wantCapacity);
    // Voltage is compared as a double because it carries one decimal, for example 48.2575 shown as
    // 48.3.
    EXPECT_DOUBLE_EQ(s.Telemetry.BatteryVoltageV, c.wantVoltage);
    EXPECT_EQ(s.Telemetry.BatteryRuntimeMin, c.wantRuntime);
  }
}

// Every case fits set point + amplitude × (2·draw − 1), with set points of 230 V and 42 %. For
// example, 230 + 5 × 0.5 = 232.5 and 42 + 3 × (−0.5) = 40.5. The empty-queue and zero-extra checks
// prove that the tick took exactly the listed draws.
TEST(JitterTest, VariesAroundSetPointsPerPowerMode) {
  struct Case {
    std::string mode;
    std::vector<double> draws;
    double voltAmp, loadAmp;
    double wantInput, wantOutputV, wantLoad;
  };
  const std::vector<Case> cases = {
      {"NORMAL", {0.75, 0.25}, 5, 3, 233, 230, 41},       // 232.5 and 40.5 round away from zero
      {"NORMAL", {0.0, 0.0}, 5, 3, 225, 230, 39},
      {"BYPASS", {0.999, 0.5}, 15, 3, 245, 245, 42},       // output follows the input in bypass
      {"ON_BATTERY", {0.0}, 5, 20, 0, 230, 22},            // input untouched, only the load drawn
      {"OUTPUT_OFF", {1.0 - 1e-12}, 5, 3, 235, 0, 0},      // load untouched, only the voltage drawn
      {"NORMAL", {}, 0, 0, 230, 230, 42},                  // amplitude 0: nothing drawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.voltAmp));
    LabelHarness h;
    ASSERT_TRUE(h.sim->SetPowerMode(c.mode).ok());
    PhysicsConfig cfg = only(false, true, false);
    cfg.InputVoltageJitterV = c.voltAmp;
    cfg.LoadFluctuationPct = c.loadAmp;
    ASSERT_TRUE(h.sim->SetPhysicsConfig(cfg).ok());
    // In the first case, 0.75 feeds the input voltage and 0.25 feeds the load, so the voltage draw
    // comes first in each tick.
    h.script->floats.assign(c.draws.begin(), c.draws.end());
    h.tick();
    const StateSnapshot s = h.snap();
    EXPECT_EQ(s.Telemetry.InputVoltageV, c.wantInput);
    EXPECT_EQ(s.Telemetry.OutputVoltageV, c.wantOutputV);
    EXPECT_EQ(s.Telemetry.OutputLoadPct, c.wantLoad);
    EXPECT_TRUE(h.script->floats.empty());
    EXPECT_EQ(h.script->extraFloats, 0);
  }
}

// Each tick takes one voltage draw and one load draw. If jitter built on the previous value, three
// ticks of +4.99 V would drift to about 245. The expected 235 and 45 are a single offset from 230
// and 42.
TEST(JitterTest, NeverAccumulates) {
  LabelHarness h;
  ASSERT_TRUE(h.sim->SetPhysicsConfig(only(false, true, false)).ok());
  h.script->floats = {0.999, 0.999, 0.999, 0.999, 0.999, 0.999};
  h.tick(3);
  EXPECT_EQ(h.snap().Telemetry.InputVoltageV, 235);
  EXPECT_EQ(h.snap().Telemetry.OutputLoadPct, 45);
}

TEST(ChaosTest, IncidentsEveryIntervalWithMessagesAndTraps) {
  LabelHarness h;
  PhysicsConfig cfg = only(false, false, true);
  cfg.ChaosIntervalSec = 5;
  ASSERT_TRUE(h.sim->SetPhysicsConfig(cfg).ok());
  // One int per incident. 0 goes to battery, or back to NORMAL when already on battery. 1
  // transfers to bypass, 2 toggles overload and 3 toggles overtemperature. extraInts staying 0
  // confirms nine draws for nine incidents.
  h.script->ints = {0, 0, 1, 1, 2, 2, 3, 3, 0};
  struct Incident {
    std::string mode;
    std::string trap, message;
    double load, temp;
  };
  const std::vector<Incident> want = {
      {"ON_BATTERY", "mode:ON_BATTERY", "Chaos Incident: Utility blackout simulated (On Battery)", 42, 26},
      {"NORMAL", "mode:NORMAL", "Chaos Incident: Utility mains restored (Normal Online)", 42, 26},
      {"BYPASS", "mode:BYPASS", "Chaos Incident: Automatic transfer to Static Bypass", 42, 26},
      {"BYPASS", "mode:BYPASS", "Chaos Incident: Automatic transfer to Static Bypass", 42, 26},  // sent unchanged
      {"BYPASS", "+OVERLOAD", "Chaos Incident: Output Overload = true", 116, 26},
      {"BYPASS", "-OVERLOAD", "Chaos Incident: Output Overload = false", 42, 26},
      {"BYPASS", "+OVERTEMP", "Chaos Incident: UPS Overtemperature = true", 42, 51},
      {"BYPASS", "-OVERTEMP", "Chaos Incident: UPS Overtemperature = false", 42, 26},
      {"ON_BATTERY", "mode:ON_BATTERY", "Chaos Incident: Utility blackout simulated (On Battery)", 42, 26},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("incident " + std::to_string(i + 1));
    // Four quiet ticks and then one that fires, so incidents land on every multiple of
    // ChaosIntervalSec counted from when chaos was enabled.
    h.tick(4);
    EXPECT_TRUE(h.takeTraps().empty());
    EXPECT_TRUE(h.takeLogs().empty());
    h.tick();  // ticks 5, 10, 15, ...
    EXPECT_EQ(h.takeTraps(), std::vector<std::string>{want[i].trap});
    const auto logs = h.takeLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].category, "CHAOS");
    EXPECT_EQ(logs[0].operation, "AUTO");
    EXPECT_EQ(logs[0].message, want[i].message);
    const StateSnapshot s = h.snap();
    EXPECT_EQ(s.PowerMode, want[i].mode);
    EXPECT_EQ(s.Telemetry.OutputLoadPct, want[i].load);
    EXPECT_EQ(s.Telemetry.TemperatureC, want[i].temp);
  }
  EXPECT_EQ(h.script->extraInts, 0);

  // The counter keeps its value while chaos is off.
  h.tick(3);
  ASSERT_TRUE(h.sim->SetPhysicsConfig(only(false, false, false)).ok());
  h.tick(20);
  ASSERT_TRUE(h.sim->SetPhysicsConfig(cfg).ok());
  h.script->ints = {1};
  h.tick();
  EXPECT_TRUE(h.takeTraps().empty());
  h.tick();
  EXPECT_EQ(h.takeTraps(), std::vector<std::string>{"mode:BYPASS"});
}

TEST(ChaosTest, PlaybookMessageTakesTheTickOverChaos) {
  LabelHarness h;
  mibcontainer::Scenario sc;
  sc.ID = "x";
  sc.Name = "X";
  mibcontainer::ScenarioStep a, b;
  a.Name = "A";
  a.DurationSec = 5;
  b.Name = "B";
  b.DurationSec = 5;
  b.SetAlarms = {{"FAN_FAILURE", true}};
  sc.Steps = {a, b};
  ASSERT_TRUE(h.sim->LoadPlaybook(sc).ok());
  ASSERT_TRUE(h.sim->ControlPlaybook("play").ok());
  PhysicsConfig cfg = only(false, false, true);
  cfg.ChaosIntervalSec = 5;
  ASSERT_TRUE(h.sim->SetPhysicsConfig(cfg).ok());
  EXPECT_EQ(h.snap().OperatingMode, "PLAYBOOK");  // unchanged while playing
  h.takeLogs();
  h.takeTraps();
  // Step A ends at tick 5, which is also the first chaos tick. The int 2 chooses overload, so one
  // tick carries both the step change and an incident, yet only the playbook's line is logged.
  h.script->ints = {2};
  h.tick(5);
  // Playbook traps come first, chaos traps after them.
  EXPECT_EQ(h.takeTraps(), (std::vector<std::string>{"+FAN_FAILURE", "+OVERLOAD"}));
  const auto logs = h.takeLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "Auto-advanced playbook to step 2/2: B");
}

// A simulated day with every behaviour on and a playbook replayed whenever it
// completes: values stay in their ranges, the playbook keeps advancing and
// the alarm set only ever holds known alarms.
TEST(SoakTest, OneSimulatedDayStaysInBounds) {
  // A real seeded source replaces the script, so exact values are unpredictable and only bounds,
  // counts and known labels are checked.
  LabelHarness h(20261214);
  auto sc = mibcontainer::LoadScenario(std::string(CORVANE_SOURCE_DIR) + "/seeds/scenarios/01-mains-fail-to-depleted.yaml");
  ASSERT_TRUE(sc.ok());
  ASSERT_TRUE(h.sim->LoadPlaybook(*sc).ok());
  ASSERT_TRUE(h.sim->ControlPlaybook("play").ok());
  PhysicsConfig cfg = only(true, true, true);
  cfg.InputVoltageJitterV = 15;
  cfg.LoadFluctuationPct = 20;
  // The raised discharge rate lets the battery reach the low threshold during the day, which the
  // lowRaised check requires.
  cfg.BatteryDischargeRatePctPerMin = 20;
  cfg.ChaosIntervalSec = 5;
  ASSERT_TRUE(h.sim->SetPhysicsConfig(cfg).ok());

  int completions = 0;
  int lowRaised = 0;
  for (int t = 0; t < 24 * 3600; ++t) {
    h.tick();
    const StateSnapshot s = h.snap();
    const TelemetrySnapshot& x = s.Telemetry;
    ASSERT_TRUE(x.BatteryCapacityPct >= 0 && x.BatteryCapacityPct <= 100) << t;
    ASSERT_TRUE(x.BatteryVoltageV >= 42 && x.BatteryVoltageV <= 54.5) << t;
    ASSERT_TRUE(x.BatteryRuntimeMin >= 1 && x.BatteryRuntimeMin <= 180) << t;
    ASSERT_TRUE(x.InputVoltageV >= 0 && x.InputVoltageV <= 280) << t;
    ASSERT_TRUE(x.OutputVoltageV >= 0 && x.OutputVoltageV <= 260) << t;
    ASSERT_TRUE(x.OutputLoadPct >= 0 && x.OutputLoadPct <= 150) << t;
    ASSERT_GE(x.SecondsOnBattery, 0) << t;
    ASSERT_TRUE(IsPowerMode(s.PowerMode)) << t;
    for (const auto& a : s.ActiveAlarms) ASSERT_TRUE(IsAlarmKey(a)) << a;
    const PlaybookState st = h.sim->GetPlaybookState();
    ASSERT_TRUE(st.StepIndex >= 0 && st.StepIndex < st.TotalSteps) << t;
    // After a run completes, Playing is false. Reset and play restart it from step 1, and each
    // restart is counted.
    if (!st.Playing) {
      ++completions;
      ASSERT_TRUE(h.sim->ControlPlaybook("reset").ok());
      ASSERT_TRUE(h.sim->ControlPlaybook("play").ok());
    }
    for (const auto& tr : h.takeTraps()) {
      ASSERT_NE(tr[0], '?') << tr;
      if (tr == "+BATTERY_LOW") ++lowRaised;
    }
    // Logs are never inspected here. They are dropped every 1000 ticks so the vector does not grow
    // all day.
    if (t % 1000 == 0) h.takeLogs();
  }
  // 85 s per run.
  EXPECT_GE(completions, 24 * 3600 / 86);
  EXPECT_GT(lowRaised, 0);

  // Afterwards, on mains with only the battery running, everything settles.
  ASSERT_TRUE(h.sim->ControlPlaybook("pause").ok());
  // With only discharge on and the mode at NORMAL, 3600 s at the 0.06 % a second recharge seen
  // above adds 216 points. That is enough to refill from any level and clear both battery alarms.
  ASSERT_TRUE(h.sim->SetPhysicsConfig(only(true, false, false)).ok());
  ASSERT_TRUE(h.sim->SetPowerMode("NORMAL").ok());
  h.tick(3600);
  const StateSnapshot s = h.snap();
  EXPECT_EQ(s.Telemetry.BatteryCapacityPct, 100);
  EXPECT_FALSE(s.HasAlarm("BATTERY_LOW"));
  EXPECT_FALSE(s.HasAlarm("BATTERY_DEPLETED"));
}
