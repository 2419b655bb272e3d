/*
 * Plays scenarios through the simulator's playbook engine and checks step index, remaining time,
 * power mode, alarms, traps and log lines. The scenarios are either the shipped YAML seeds or
 * small ones built in the test. The shipped scenarios advance only by the timer, and each step is
 * checked on entry and at its last second. The other tests drive the engine with ControlPlaybook
 * commands, look at how a step's telemetry, alarm and mode fields are applied, and check timer
 * behaviour after completion and on reload. Traps from one step pass through normalised() before
 * comparison, so the order of alarm traps within a step does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "mibcontainer/scenario.h"
#include "physics_fixtures.h"

using namespace simulator;
using namespace simtest;

namespace {

// A failed load records a test failure and returns an empty Scenario. The caller's step-count
// assertion then stops that case.
mibcontainer::Scenario shipped(const std::string& file) {
  auto sc = mibcontainer::LoadScenario(std::string(CORVANE_SOURCE_DIR) + "/seeds/scenarios/" + file);
  EXPECT_TRUE(sc.ok()) << file;
  return sc.ok() ? *sc : mibcontainer::Scenario{};
}

// With the default arguments, the step changes nothing but its name and duration.
mibcontainer::ScenarioStep step(std::string name, int64_t dur, std::string mode = "",
                                std::map<std::string, double> tel = {}, std::map<std::string, bool> alarms = {},
                                bool clear = false) {
  mibcontainer::ScenarioStep s;
  s.Name = std::move(name);
  s.DurationSec = dur;
  s.PowerMode = std::move(mode);
  s.Telemetry = std::move(tel);
  s.SetAlarms = std::move(alarms);
  s.ClearAllAlarms = clear;
  return s;
}

mibcontainer::Scenario scenarioOf(std::vector<mibcontainer::ScenarioStep> steps) {
  mibcontainer::Scenario s;
  // Started, paused and reset messages quote this ID ("t-1"), while loaded and completed messages
  // quote the Name.
  s.ID = "t-1";
  s.Name = "Test Scenario";
  s.Steps = std::move(steps);
  return s;
}

// Mode trap first, then the alarm traps of the step in name order.
std::vector<std::string> normalised(std::vector<std::string> v) {
  // Only a leading mode label is kept in place. Everything after the first non-mode label is
  // treated as an alarm trap.
  auto firstAlarm = std::find_if(v.begin(), v.end(), [](const std::string& s) { return s.rfind("mode:", 0) != 0; });
  // Comparison skips the + or - sign, so "+BATTERY_FAULT" sorts before "-BATTERY_LOW" because
  // BATTERY_FAULT < BATTERY_LOW.
  std::sort(firstAlarm, v.end(), [](const std::string& a, const std::string& b) { return a.substr(1) < b.substr(1); });
  return v;
}

// Checked just after a step is entered. duration is the remaining time expected at that moment,
// and traps are those sent on entering.
struct ExpectedStep {
  int64_t duration;
  std::string mode;
  std::vector<std::string> alarms;  // active after the step, ascending
  std::vector<std::string> traps;   // normalised
  double capacity;                  // < 0: not checked
};

struct ShippedCase {
  std::string file;
  std::vector<ExpectedStep> steps;
};

}  // namespace

// Each shipped scenario played to its end by the timer: the power modes,
// alarms and traps of every step as the scenario file describes them.
TEST(PlaybookTest, ShippedScenariosPlayToTheirEnd) {
  const std::vector<ShippedCase> cases = {
      {"01-mains-fail-to-depleted.yaml",
       {
           {10, "NORMAL", {}, {}, 100},
           {15, "ON_BATTERY", {}, {"mode:ON_BATTERY"}, 85},
           {15, "ON_BATTERY", {}, {}, 45},
           {15, "ON_BATTERY", {"BATTERY_LOW"}, {"+BATTERY_LOW"}, 18},
           {15, "ON_BATTERY", {"BATTERY_DEPLETED", "BATTERY_LOW"}, {"+BATTERY_DEPLETED"}, 4},
           {15, "NORMAL", {}, {"mode:NORMAL"}, 25},
       }},
      {"02-all-alarms-one-by-one.yaml",
       {
           {10, "NORMAL", {}, {}, 100},
           {15, "ON_BATTERY", {}, {"mode:ON_BATTERY"}, -1},
           {15, "ON_BATTERY", {"BATTERY_LOW"}, {"+BATTERY_LOW"}, 18},
           {15, "NORMAL", {"BATTERY_FAULT"}, {"mode:NORMAL", "+BATTERY_FAULT", "-BATTERY_LOW"}, 65},
           {15, "NORMAL", {"OVERLOAD"}, {"-BATTERY_FAULT", "+OVERLOAD"}, -1},
           {15, "NORMAL", {"OVERTEMP"}, {"-OVERLOAD", "+OVERTEMP"}, -1},
           {15, "NORMAL", {"CHARGER_FAILURE"}, {"+CHARGER_FAILURE", "-OVERTEMP"}, -1},
           {15, "NORMAL", {"BYPASS_BAD"}, {"+BYPASS_BAD", "-CHARGER_FAILURE"}, -1},
           {15, "NORMAL", {"FAN_FAILURE"}, {"-BYPASS_BAD", "+FAN_FAILURE"}, -1},
           {15, "OUTPUT_OFF", {"EPO_ACTIVE"}, {"mode:OUTPUT_OFF", "+EPO_ACTIVE", "-FAN_FAILURE"}, -1},
           {10, "NORMAL", {}, {"mode:NORMAL"}, 100},
       }},
      {"03-overload-and-bypass.yaml",
       {
           {10, "NORMAL", {}, {}, 100},
           {12, "NORMAL", {"OVERLOAD"}, {"+OVERLOAD"}, -1},
           {15, "BYPASS", {"OVERLOAD", "OVERTEMP"}, {"mode:BYPASS", "+OVERTEMP"}, -1},
           {12, "BYPASS", {}, {"-OVERLOAD", "-OVERTEMP"}, -1},
           {10, "NORMAL", {}, {"mode:NORMAL"}, -1},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const mibcontainer::Scenario sc = shipped(c.file);
    ASSERT_EQ(sc.Steps.size(), c.steps.size());
    LabelHarness h;
    auto loaded = h.sim->LoadPlaybook(sc);
    ASSERT_TRUE(loaded.ok());
    // Loading leaves the playbook paused at step 0 with one LOAD log line.
    EXPECT_EQ(loaded->StepIndex, 0);
    EXPECT_EQ(loaded->TotalSteps, static_cast<int>(c.steps.size()));
    EXPECT_FALSE(loaded->Playing);
    auto logs = h.takeLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].operation, "LOAD");
    EXPECT_EQ(logs[0].message,
              "Loaded playbook " + common::Quote(sc.Name) + " (" + std::to_string(c.steps.size()) + " steps)");
    ASSERT_TRUE(h.sim->ControlPlaybook("play").ok());
    h.takeLogs();

    // Traps from loading and playing count as the first step's entry traps.
    std::vector<std::string> stepTraps = h.takeTraps();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const ExpectedStep& e = c.steps[i];
      const StateSnapshot s = h.snap();
      EXPECT_EQ(h.sim->GetPlaybookState().StepIndex, static_cast<int>(i));
      EXPECT_EQ(h.sim->GetPlaybookState().StepRemainingSec, e.duration);
      EXPECT_EQ(s.PowerMode, e.mode);
      EXPECT_EQ(s.OperatingMode, "PLAYBOOK");
      EXPECT_EQ(s.ActiveAlarms, e.alarms);
      EXPECT_EQ(normalised(stepTraps), e.traps);
      if (e.capacity >= 0) {
        EXPECT_EQ(s.Telemetry.BatteryCapacityPct, e.capacity);
      }
      // A 15 s step stays put for 14 ticks and advances on the 15th. The traps of that tick belong
      // to the next step.
      h.tick(static_cast<int>(e.duration) - 1);
      EXPECT_EQ(h.sim->GetPlaybookState().StepIndex, static_cast<int>(i)) << "advanced early";
      EXPECT_TRUE(h.takeTraps().empty());
      h.tick();
      stepTraps = h.takeTraps();
      logs = h.takeLogs();
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].category, "PLAYBOOK");
      EXPECT_EQ(logs[0].operation, "AUTO");
      if (i + 1 < c.steps.size()) {
        EXPECT_EQ(logs[0].message, "Auto-advanced playbook to step " + std::to_string(i + 2) + "/" +
                                       std::to_string(c.steps.size()) + ": " + sc.Steps[i + 1].Name);
      } else {
        // The last step's final tick logs completion instead of an advance.
        EXPECT_EQ(logs[0].message, "Completed playbook " + common::Quote(sc.Name));
      }
    }
    const PlaybookState end = h.sim->GetPlaybookState();
    EXPECT_FALSE(end.Playing);
    // It says so, and the engine is back in its mode without a playbook.
    EXPECT_TRUE(end.Completed);
    EXPECT_EQ(h.snap().OperatingMode, "MANUAL");
    // After completion, the index stays on the last step rather than going past it.
    EXPECT_EQ(end.StepIndex, static_cast<int>(c.steps.size()) - 1);
    EXPECT_LE(end.StepRemainingSec, 0);
    EXPECT_TRUE(stepTraps.empty());
    // Nothing more happens once completed.
    h.tick(30);
    EXPECT_TRUE(h.takeTraps().empty());
    EXPECT_TRUE(h.takeLogs().empty());
  }
}

TEST(PlaybookTest, CommandsAndTheirMessages) {
  LabelHarness h;
  // No scenario: even an unknown command reports the missing scenario.
  for (const char* cmd : {"play", "stop"}) {
    auto r = h.sim->ControlPlaybook(cmd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "no playbook scenario selected");
  }
  EXPECT_FALSE(h.sim->LoadPlaybook(mibcontainer::Scenario{}).ok());
  EXPECT_EQ(h.sim->LoadPlaybook(mibcontainer::Scenario{}).error().Message(), "scenario has no steps");
  // A null scenario pointer is rejected as well. None of the failed loads change the default
  // state.
  EXPECT_FALSE(h.sim->LoadPlaybook(std::shared_ptr<const mibcontainer::Scenario>()).ok());
  EXPECT_EQ(h.sim->GetPlaybookState(), PlaybookState{});

  // Step B's mode "on_battery " is accepted and applied as ON_BATTERY, as the trap on "Next"
  // shows.
  ASSERT_TRUE(h.sim->LoadPlaybook(scenarioOf({step("A", 0, "NORMAL"), step("B", 3, "on_battery "),
                                               step("C", 5, "OFF")}))
                  .ok());
  EXPECT_EQ(h.sim->GetPlaybookState().StepRemainingSec, 10);  // duration 0 lasts 10 s
  h.takeLogs();

  struct Case {
    std::string cmd;
    bool ok;
    int idx;
    bool playing;
    std::string op, message;
    std::vector<std::string> traps;
  };
  // Commands are trimmed and case-insensitive, and the log operation is upper case. A rejected
  // command changes nothing and logs nothing. "prev" at step 1 re-applies it, but sends no trap
  // because the mode is already NORMAL. "next" and "prev" while paused move without starting.
  const std::vector<Case> cases = {
      {"  PLAY\t", true, 0, true, "PLAY", "Started timed playbook \"t-1\" at step 1/3", {}},
      {"stop", false, 0, true, "", "unsupported playbook command \"stop\"", {}},
      {"Next", true, 1, true, "NEXT", "Playbook step 2/3: B", {"mode:ON_BATTERY"}},
      {"next", true, 2, true, "NEXT", "Playbook step 3/3: C", {}},  // "OFF" keeps the mode
      {"next", true, 2, false, "NEXT", "Playbook step 3/3: C", {}},  // past the end: re-applied, stopped
      {"pause", true, 2, false, "PAUSE", "Paused playbook \"t-1\" at step 3/3", {}},
      {"prev", true, 1, false, "PREV", "Playbook step 2/3: B", {}},
      {"prev", true, 0, false, "PREV", "Playbook step 1/3: A", {"mode:NORMAL"}},
      {"prev", true, 0, false, "PREV", "Playbook step 1/3: A", {}},
      {"next", true, 1, false, "NEXT", "Playbook step 2/3: B", {"mode:ON_BATTERY"}},
      {" Reset ", true, 0, false, "RESET", "Reset playbook \"t-1\" to step 1", {"mode:NORMAL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto r = h.sim->ControlPlaybook(c.cmd);
    ASSERT_EQ(r.ok(), c.ok);
    const PlaybookState st = h.sim->GetPlaybookState();
    EXPECT_EQ(st.StepIndex, c.idx);
    EXPECT_EQ(st.Playing, c.playing);
    auto logs = h.takeLogs();
    if (c.ok) {
      // A successful command returns the same state that GetPlaybookState reports afterwards.
      EXPECT_EQ(*r, st);
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].category, "PLAYBOOK");
      EXPECT_EQ(logs[0].operation, c.op);
      EXPECT_EQ(logs[0].message, c.message);
    } else {
      EXPECT_EQ(r.error().Message(), c.message);
      EXPECT_TRUE(logs.empty());
    }
    EXPECT_EQ(h.takeTraps(), c.traps);
  }
}

TEST(PlaybookTest, StepContents) {
  LabelHarness h;
  // OVERLOAD is already active, so the step's " overload " entry, which is trimmed and matched
  // case-insensitively, sends nothing.
  ASSERT_TRUE(h.sim->SetAlarm("OVERLOAD", true).ok());
  h.takeTraps();
  ASSERT_TRUE(h.sim->LoadPlaybook(scenarioOf({
                  step("freq on battery", 5, "ON_BATTERY", {{"input_frequency", 0}, {"seconds_on_battery", 12.5},
                                                            {"battery_capacity_pct", 130}, {"bogus", 7}},
                       {{"battery_low", true}, {" overload ", true}, {"NOT_AN_ALARM", true}}),
                  step("freq on mains", 5, "NORMAL", {{"input_frequency", 0}}, {{"EPO_ACTIVE", true}}),
                  step("cleared", 5, "", {}, {{"BATTERY_LOW", false}}, true),
              }))
                  .ok());
  // The alarm already active sends nothing; unknown keys are skipped.
  EXPECT_EQ(h.takeTraps(), (std::vector<std::string>{"mode:ON_BATTERY", "+BATTERY_LOW"}));
  StateSnapshot s = h.snap();
  EXPECT_EQ(s.Telemetry.InputFrequencyHz, 0);
  // The values read back show that 12.5 seconds are rounded to 13 and a capacity of 130 is clamped
  // to 100.
  EXPECT_EQ(s.Telemetry.SecondsOnBattery, 13);
  EXPECT_EQ(s.Telemetry.BatteryCapacityPct, 100);
  EXPECT_EQ(s.ActiveAlarms, (std::vector<std::string>{"BATTERY_LOW", "OVERLOAD"}));

  ASSERT_TRUE(h.sim->ControlPlaybook("next").ok());
  s = h.snap();
  // The same input_frequency of 0 reads as 45 Hz once the step sets the mode to NORMAL.
  EXPECT_EQ(s.Telemetry.InputFrequencyHz, 45);
  EXPECT_EQ(s.PowerMode, "NORMAL");  // no emergency-off interlock from a step
  EXPECT_EQ(h.takeTraps(), (std::vector<std::string>{"mode:NORMAL", "+EPO_ACTIVE"}));

  // Cleared wholesale without traps; the explicit clear then finds nothing to change.
  ASSERT_TRUE(h.sim->ControlPlaybook("next").ok());
  EXPECT_TRUE(h.snap().ActiveAlarms.empty());
  EXPECT_TRUE(h.takeTraps().empty());
}

TEST(PlaybookTest, TimerAfterCompletionAndReload) {
  LabelHarness h;
  ASSERT_TRUE(h.sim->LoadPlaybook(scenarioOf({step("A", 2, "NORMAL"), step("B", 3, "BYPASS")})).ok());
  ASSERT_TRUE(h.sim->ControlPlaybook("play").ok());
  // 2 + 3 seconds run both steps to the end, leaving 0 remaining.
  h.tick(5);
  EXPECT_FALSE(h.sim->GetPlaybookState().Playing);
  EXPECT_EQ(h.sim->GetPlaybookState().StepRemainingSec, 0);
  // "play" after completion runs the last step's full time again.
  ASSERT_TRUE(h.sim->ControlPlaybook("play").ok());
  EXPECT_EQ(h.sim->GetPlaybookState().StepRemainingSec, 3);
  h.tick(3);
  EXPECT_FALSE(h.sim->GetPlaybookState().Playing);
  h.takeLogs();

  // Loading while playing replaces the scenario and starts it paused.
  ASSERT_TRUE(h.sim->ControlPlaybook("reset").ok());
  ASSERT_TRUE(h.sim->ControlPlaybook("play").ok());
  ASSERT_TRUE(h.sim->LoadPlaybook(scenarioOf({step("X", 4, "OUTPUT_OFF")})).ok());
  const PlaybookState st = h.sim->GetPlaybookState();
  EXPECT_FALSE(st.Playing);
  EXPECT_EQ(st.TotalSteps, 1);
  EXPECT_EQ(st.CurrentStepName, "X");
  h.tick(10);
  // Paused, ten ticks use none of the 4 s.
  EXPECT_EQ(h.sim->GetPlaybookState().StepRemainingSec, 4);
  // Paused, the operating mode stays until physics settings change it.
  EXPECT_EQ(h.snap().OperatingMode, "PLAYBOOK");
  PhysicsConfig cfg;
  cfg.AutoBatteryDischarge = true;
  // Enabling one physics behaviour while paused switches OperatingMode to RANDOM_PHYSICS. While
  // playing, in the chaos test, it stayed PLAYBOOK.
  ASSERT_TRUE(h.sim->SetPhysicsConfig(cfg).ok());
  EXPECT_EQ(h.snap().OperatingMode, "RANDOM_PHYSICS");
}
