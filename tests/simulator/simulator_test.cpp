/*
 * Exercises the UPS simulator through its public controls: power modes, telemetry sliders,
 * per-phase sliders, alarms, physics settings, ticks, MIB rebinding and the background tick task.
 * Each test checks the published StateSnapshot, the values written into the OID tree, and the
 * traps collected by TrapRecorder. Most tests build a Harness, which drives time through a
 * FakeClock and StepTick so that results are deterministic. The threaded tests instead start the
 * tick task with a short TickPeriod and poll, with bounded waits, until the expected snapshots or
 * hook calls arrive.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "fixtures.h"
#include "mibcontainer/builder.h"
#include "simulator/simulator.h"

using namespace simulator;
using namespace simtest;

namespace {

// Wires one simulator to a fake clock, a seeded random source, a trap recorder and a log hook;
// tree and sim are shared so tests can read the tree directly while the simulator writes it.
struct Harness {
  FakeClock clock;
  TrapRecorder traps;
  std::mutex logMu;
  std::vector<LogLine> logs;
  std::shared_ptr<oidtree::Tree> tree;
  std::shared_ptr<Simulator> sim;

  // phases picks both the fixture node set and the simulator's phase count, so tree rows and
  // telemetry phases match; withTree=false passes a null tree to show the simulator runs without
  // one.
  explicit Harness(int phases = 1, mibcontainer::ProfilePtr profile = upsMibProfile(), bool withTree = true) {
    if (withTree) tree = treeOf(upsMibNodes(phases));
    Options o;
    o.Now = clock.fn();
    o.Random = NewRandomSource(1);
    sim = Simulator::New("ups-01", "UPS-01", "UPS-MIB", phases, tree, std::move(profile), traps.hook(),
                         [this](const std::string& c, const std::string& op, const std::string& m) {
                           // Appends go through logMu so the hook may be called from whichever
                           // thread runs it.
                           std::lock_guard lock(logMu);
                           logs.push_back({c, op, m});
                         },
                         std::move(o));
  }
  StateSnapshot snap() const { return sim->GetSnapshot(); }
};

// Reads an integer node, recording a test failure when the OID is absent and returning -999 then,
// so the caller's comparison fails visibly instead of dereferencing a missing node.
int64_t intAt(oidtree::Tree& t, const std::string& oid) {
  auto r = t.Get(O(oid));
  EXPECT_TRUE(r.Found()) << oid;
  return r.Found() ? *oidtree::toInt64(r.Node->Value) : -999;
}

}  // namespace

TEST(Simulator, NewPublishesDefaultsAndWritesThemIntoTheTree) {
  // Three phases, so the per-phase rows ending in .3 must already exist and be filled right after
  // construction, before any control call or tick.
  Harness h(3);
  const StateSnapshot s = h.snap();
  EXPECT_EQ(s.InstanceID, "ups-01");
  EXPECT_EQ(s.InstanceName, "UPS-01");
  EXPECT_EQ(s.MIBModule, "UPS-MIB");
  EXPECT_EQ(s.PhasesCount, 3);
  EXPECT_EQ(s.OperatingMode, "MANUAL");
  EXPECT_EQ(s.PowerMode, "NORMAL");
  EXPECT_EQ(s.BatteryStatus, "NORMAL");
  EXPECT_EQ(s.Telemetry, DefaultTelemetrySnapshot(3));
  EXPECT_TRUE(s.ActiveAlarms.empty());
  EXPECT_EQ(intAt(*h.tree, "1.3.6.1.2.1.33.1.2.5.0"), 545);
  EXPECT_EQ(intAt(*h.tree, "1.3.6.1.2.1.33.1.4.4.1.4.3"), 378);
  EXPECT_TRUE(h.traps.take().empty());
}

// Each call below runs once while the array is built, in order; the loop then checks that all of
// them failed and, where a message is given, its exact text. The malformed "1..3" OID only has to
// fail.
TEST(Simulator, ControlErrorsQuoteTheirArgumentAndChangeNothing) {
  Harness h;
  const StateSnapshot before = h.snap();
  const struct {
    common::Status st;
    const char* msg;
  } cases[] = {
      {h.sim->SetPowerMode("on_battery"), "invalid PowerMode \"on_battery\""},
      {h.sim->SetSlider("volts", 1), "unknown telemetry slider \"volts\""},
      {h.sim->ResetSlider("seconds_on_battery"), "unknown telemetry slider \"seconds_on_battery\""},
      {h.sim->SetAlarm("overload", true), "unsupported alarm key \"overload\""},
      {h.sim->SetManualOIDOverride("1..3", int64_t{1}, true), nullptr},
      {h.sim->SetManualOIDOverride("1.3.6.1.4.1.99.0", int64_t{1}, true),
       "OID 1.3.6.1.4.1.99.0 does not exist in tree"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.st.ok());
    if (c.msg) {
      EXPECT_EQ(c.st.error().Message(), c.msg);
    }
  }
  // Failed controls must leave the snapshot unchanged and send no trap.
  EXPECT_EQ(h.snap(), before);
  EXPECT_TRUE(h.traps.take().empty());
}

TEST(Simulator, SlidersFollowThePowerModeForZeroFrequencies) {
  Harness h;
  // In NORMAL a zero input frequency is not allowed and clamps up to the 45 Hz minimum; on battery
  // the same 0 is stored because the input is meant to be dead.
  ASSERT_TRUE(h.sim->SetSlider("input_frequency", 0).ok());
  EXPECT_EQ(h.snap().Telemetry.InputFrequencyHz, 45);
  ASSERT_TRUE(h.sim->SetPowerMode("ON_BATTERY").ok());
  ASSERT_TRUE(h.sim->SetSlider("input_frequency", 0).ok());
  EXPECT_EQ(h.snap().Telemetry.InputFrequencyHz, 0);
  // The output still runs on battery, so a zero output frequency clamps to 45 there; only
  // OUTPUT_OFF, further down, lets it stay 0.
  ASSERT_TRUE(h.sim->SetSlider("output_frequency", 0).ok());
  EXPECT_EQ(h.snap().Telemetry.OutputFrequencyHz, 45);
  // A slider shows its value while on battery, and the phases follow it.
  ASSERT_TRUE(h.sim->SetSlider("input_voltage", 221.5).ok());
  // 221.5 rounds to 222 and the per-phase bypass voltage follows the overall slider even while the
  // live input is held at 0.
  EXPECT_EQ(h.snap().Telemetry.InputVoltageV, 222);
  EXPECT_EQ(h.snap().Telemetry.Phases[0].BypassVoltageV, 222);
  ASSERT_TRUE(h.sim->SetPowerMode("OUTPUT_OFF").ok());
  ASSERT_TRUE(h.sim->SetSlider("output_frequency", 0).ok());
  EXPECT_EQ(h.snap().Telemetry.OutputFrequencyHz, 0);
  ASSERT_TRUE(h.sim->ResetSlider("output_frequency").ok());
  // Resetting returns the slider to its default of 50, even though OUTPUT_OFF would have allowed
  // the 0.
  EXPECT_EQ(h.snap().Telemetry.OutputFrequencyHz, 50);
}

TEST(Simulator, PowerModesAdjustTelemetry) {
  Harness h(3);
  ASSERT_TRUE(h.sim->SetSlider("output_load_pct", 60).ok());
  ASSERT_TRUE(h.sim->SetSlider("input_voltage", 240).ok());

  // On battery the input drops to 0 while the output stays at its 230 set-point, and the battery
  // status becomes DISCHARGING.
  ASSERT_TRUE(h.sim->SetPowerMode("ON_BATTERY").ok());
  auto t = h.snap().Telemetry;
  EXPECT_EQ(t.InputVoltageV, 0);
  EXPECT_EQ(t.InputFrequencyHz, 0);
  EXPECT_EQ(t.OutputVoltageV, 230);
  EXPECT_EQ(t.Phases[2].InputVoltageV, 0);
  EXPECT_EQ(h.snap().BatteryStatus, "DISCHARGING");

  // Bypass from battery: the live input is 0, so both input and base come back.
  ASSERT_TRUE(h.sim->SetPowerMode("BYPASS").ok());
  t = h.snap().Telemetry;
  EXPECT_EQ(t.InputVoltageV, 230);
  EXPECT_EQ(t.InputFrequencyHz, 50);
  EXPECT_EQ(t.OutputVoltageV, 230);

  ASSERT_TRUE(h.sim->SetPowerMode("OUTPUT_OFF").ok());
  t = h.snap().Telemetry;
  EXPECT_EQ(t.OutputVoltageV, 0);
  EXPECT_EQ(t.OutputFrequencyHz, 0);
  // OUTPUT_OFF zeros the overall load and every phase's load, not only the output voltage and
  // frequency.
  EXPECT_EQ(t.OutputLoadPct, 0);
  EXPECT_EQ(t.Phases[1].OutputLoadPct, 0);

  // Normal restores the set-points, including the load cut by OUTPUT_OFF.
  ASSERT_TRUE(h.sim->SetPowerMode("NORMAL").ok());
  t = h.snap().Telemetry;
  EXPECT_EQ(t.InputVoltageV, 230);  // the bypass step rewrote the base input voltage
  EXPECT_EQ(t.OutputVoltageV, 230);
  EXPECT_EQ(t.OutputFrequencyHz, 50);
  // The 60 % load set before ON_BATTERY survives two mode changes, while the 240 V input was
  // replaced by 230 during BYPASS.
  EXPECT_EQ(t.OutputLoadPct, 60);
}

TEST(Simulator, ResetAllTelemetryKeepsTheModesZerosAndTheBatteryClock) {
  Harness h;
  ASSERT_TRUE(h.sim->SetSlider("temperature_c", 40).ok());
  ASSERT_TRUE(h.sim->SetPowerMode("ON_BATTERY").ok());
  // Three one-second ticks on battery give SecondsOnBattery = 3, which the reset below must keep.
  for (int i = 0; i < 3; ++i) h.sim->StepTick(std::chrono::seconds(1));
  h.sim->ResetAllTelemetry();
  auto t = h.snap().Telemetry;
  EXPECT_EQ(t.InputVoltageV, 0);
  EXPECT_EQ(t.InputFrequencyHz, 0);
  // 40 °C goes back to the default 26, but the input stays 0 because the unit is still on battery.
  EXPECT_EQ(t.TemperatureC, 26);
  EXPECT_EQ(t.SecondsOnBattery, 3);

  ASSERT_TRUE(h.sim->SetPowerMode("OUTPUT_OFF").ok());
  h.sim->ResetAllTelemetry();
  t = h.snap().Telemetry;
  // Under OUTPUT_OFF the reset brings the input back to 230 while output and load remain forced to
  // 0.
  EXPECT_EQ(t.InputVoltageV, 230);
  EXPECT_EQ(t.OutputVoltageV, 0);
  EXPECT_EQ(t.OutputLoadPct, 0);
}

// Each case starts from a fresh Harness, sets mode, capacity and alarms, and checks the derived
// status. Capacity 20 or less reads LOW, 5 reads DEPLETED, and 21 on battery is still DISCHARGING.
// Alarms take precedence: BATTERY_DEPLETED beats BATTERY_LOW, and BATTERY_FAULT wins even at 3 %.
TEST(Simulator, BatteryStatusIsDerived) {
  const struct {
    const char* mode;
    double capacity;
    std::vector<const char*> alarms;
    const char* want;
  } cases[] = {
      {"NORMAL", 100, {}, "NORMAL"},
      {"ON_BATTERY", 100, {}, "DISCHARGING"},
      {"NORMAL", 19, {}, "LOW"},
      {"NORMAL", 20, {}, "LOW"},
      {"ON_BATTERY", 21, {}, "DISCHARGING"},
      {"NORMAL", 5, {}, "DEPLETED"},
      {"NORMAL", 100, {"BATTERY_LOW"}, "LOW"},
      {"NORMAL", 100, {"BATTERY_DEPLETED", "BATTERY_LOW"}, "DEPLETED"},
      {"NORMAL", 3, {"BATTERY_FAULT"}, "FAULT"},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_TRUE(h.sim->SetPowerMode(c.mode).ok());
    ASSERT_TRUE(h.sim->SetSlider("battery_capacity_pct", c.capacity).ok());
    for (const char* a : c.alarms) ASSERT_TRUE(h.sim->SetAlarm(a, true).ok());
    const StateSnapshot s = h.snap();
    EXPECT_EQ(s.BatteryStatus, c.want) << c.mode << " " << c.capacity;
    // Every alarm set here must also show up in ActiveAlarms, one entry per key.
    EXPECT_EQ(s.ActiveAlarms.size(), c.alarms.size());
  }
}

TEST(Simulator, EmergencyPowerOffSwitchesTheOutputOffAndStaysThere) {
  Harness h;
  // Raising EPO_ACTIVE forces OUTPUT_OFF, with output voltage and load at 0.
  ASSERT_TRUE(h.sim->SetAlarm("EPO_ACTIVE", true).ok());
  auto s = h.snap();
  EXPECT_EQ(s.PowerMode, "OUTPUT_OFF");
  EXPECT_EQ(s.Telemetry.OutputVoltageV, 0);
  EXPECT_EQ(s.Telemetry.OutputLoadPct, 0);
  ASSERT_TRUE(h.sim->SetAlarm("EPO_ACTIVE", false).ok());
  // Clearing the alarm does not restore the previous power mode.
  EXPECT_EQ(h.snap().PowerMode, "OUTPUT_OFF");
  auto traps = h.traps.take();
  // One trap for raising the alarm and one for clearing it, in that order.
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0].oid, "1.3.6.1.2.1.33.2.3");
  EXPECT_EQ(traps[1].oid, "1.3.6.1.2.1.33.2.4");
}

TEST(Simulator, PhysicsSettingsSetTheOperatingMode) {
  Harness h;
  PhysicsConfig c;
  c.GridAndLoadJitter = true;
  c.ChaosIntervalSec = 1;
  // Turning on any physics switch moves OperatingMode to RANDOM_PHYSICS, and the 1 s chaos
  // interval is clamped up to 5.
  ASSERT_TRUE(h.sim->SetPhysicsConfig(c).ok());
  EXPECT_EQ(h.snap().OperatingMode, "RANDOM_PHYSICS");
  EXPECT_EQ(h.sim->GetPhysicsConfig().ChaosIntervalSec, 5);
  // An all-off config returns to MANUAL and leaves the playbook state at its defaults.
  ASSERT_TRUE(h.sim->SetPhysicsConfig(PhysicsConfig{}).ok());
  EXPECT_EQ(h.snap().OperatingMode, "MANUAL");
  EXPECT_EQ(h.sim->GetPlaybookState(), PlaybookState{});
}

TEST(Simulator, TicksCountSecondsOnBatteryAndPublishOnlyOnChange) {
  Harness h;
  auto sub = h.sim->SubscribeSnapshots(64);
  // A new subscription starts with the current snapshot queued, so it is popped before counting.
  ASSERT_TRUE(sub.Queue->TryPop());
  h.sim->StepTick(std::chrono::seconds(1));
  // A one-second tick and a zero-length tick in NORMAL change nothing, so nothing is published.
  h.sim->StepTick(std::chrono::seconds(0));
  EXPECT_EQ(sub.Queue->Size(), 0u) << "an idle tick publishes nothing";

  ASSERT_TRUE(h.sim->SetPowerMode("ON_BATTERY").ok());
  // The mode change itself publishes one snapshot, which is drained so that each later pop belongs
  // to a tick.
  ASSERT_TRUE(sub.Queue->TryPop());
  for (int i = 1; i <= 3; ++i) {
    h.sim->StepTick(std::chrono::seconds(1));
    auto s = sub.Queue->TryPop();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Telemetry.SecondsOnBattery, i);
  }
  EXPECT_EQ(intAt(*h.tree, "1.3.6.1.2.1.33.1.2.2.0"), 3);
  // Fractions add up; only whole seconds are published.
  h.sim->StepTick(std::chrono::milliseconds(600));
  EXPECT_EQ(sub.Queue->Size(), 0u);
  h.sim->StepTick(std::chrono::milliseconds(600));
  EXPECT_EQ(sub.Queue->TryPop()->Telemetry.SecondsOnBattery, 4);

  // Output off keeps the count until the next tick clears it.
  ASSERT_TRUE(h.sim->SetPowerMode("OUTPUT_OFF").ok());
  // The mode change publishes a snapshot that still shows 4; the first tick after it resets the
  // count to 0, and the tick after that is idle.
  EXPECT_EQ(sub.Queue->TryPop()->Telemetry.SecondsOnBattery, 4);
  h.sim->StepTick(std::chrono::seconds(1));
  EXPECT_EQ(sub.Queue->TryPop()->Telemetry.SecondsOnBattery, 0);
  h.sim->StepTick(std::chrono::seconds(1));
  EXPECT_EQ(sub.Queue->Size(), 0u);
  sub.Cancel();
}

TEST(Simulator, WorksWithoutTreeOrProfileOrHooks) {
  // Null profile and no tree; the harness still supplies trap and log hooks.
  Harness h(1, nullptr, false);
  EXPECT_EQ(h.sim->Tree(), nullptr);
  ASSERT_TRUE(h.sim->SetPowerMode("BYPASS").ok());
  ASSERT_TRUE(h.sim->SetAlarm("OVERLOAD", true).ok());
  EXPECT_EQ(h.snap().PowerMode, "BYPASS");
  auto traps = h.traps.take();
  // Traps are still sent without a tree: one for the BYPASS mode change and one for the OVERLOAD
  // alarm, mode first.
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0].oid, "1.3.6.1.2.1.33.2.3");

  // No tree, profile or hooks at all; controls still succeed.
  auto bare = Simulator::New("ups-x", "X", "UPS-MIB", 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(bare->SetPowerMode("ON_BATTERY").ok());
  bare->ResetAllAlarms();
  // ResetAllAlarms also brings the power mode back from ON_BATTERY to NORMAL.
  EXPECT_EQ(bare->GetSnapshot().PowerMode, "NORMAL");
}

TEST(Simulator, RebindSwitchesTreeAndPhaseCountKeepingState) {
  Harness h(1);
  ASSERT_TRUE(h.sim->SetAlarm("OVERTEMP", true).ok());
  ASSERT_TRUE(h.sim->SetSlider("output_load_pct", 90).ok());
  auto tree3 = treeOf(upsMibNodes(3));
  // Rebinding to a three-phase tree keeps alarms and slider values; the 90 % load is spread to all
  // three new phases and written into tree3.
  h.sim->RebindMIB("XUPS-MIB", 3, tree3, upsMibProfile());
  const StateSnapshot s = h.snap();
  EXPECT_EQ(s.MIBModule, "XUPS-MIB");
  EXPECT_EQ(s.PhasesCount, 3);
  ASSERT_EQ(s.Telemetry.Phases.size(), 3u);
  EXPECT_EQ(s.Telemetry.Phases[2].OutputLoadPct, 90);
  EXPECT_EQ(s.ActiveAlarms, std::vector<std::string>{"OVERTEMP"});
  EXPECT_EQ(h.sim->Tree(), tree3);
  EXPECT_EQ(intAt(*tree3, "1.3.6.1.2.1.33.1.4.4.1.5.3"), 90);
  EXPECT_EQ(intAt(*tree3, "1.3.6.1.2.1.33.1.6.1.0"), 1);

  // Renaming shows up in the next snapshot.
  h.sim->SetInstanceName("Renamed");
  EXPECT_EQ(h.snap().InstanceName, "Renamed");
}

TEST(Simulator, TickTaskAdvancesOneSecondPerPeriodAndStops) {
  FakeClock clock;
  Options o;
  o.Now = clock.fn();
  // A real 5 ms tick period; each period still counts as one simulated second, so SecondsOnBattery
  // climbs quickly.
  o.TickPeriod = std::chrono::milliseconds(5);
  auto sim = Simulator::New("ups-01", "UPS-01", "UPS-MIB", 1, nullptr, nullptr, nullptr, nullptr, std::move(o));
  ASSERT_TRUE(sim->SetPowerMode("ON_BATTERY").ok());
  auto sub = sim->SubscribeSnapshots(4);
  sim->Stop();  // not running: nothing happens
  EXPECT_FALSE(sim->Running());
  // Two rounds show that a stopped simulator can be started again; the repeated Start must not
  // start a second task.
  for (int round = 0; round < 2; ++round) {
    sim->Start();
    sim->Start();
    EXPECT_TRUE(sim->Running());
    const int64_t from = sim->GetSnapshot().Telemetry.SecondsOnBattery;
    for (;;) {
      // Pop waits for the tick task; the loop reads snapshots until three more seconds on battery
      // have been counted.
      auto s = sub.Queue->Pop();
      ASSERT_TRUE(s);
      if (s->Telemetry.SecondsOnBattery >= from + 3) break;
    }
    sim->Stop();
    EXPECT_FALSE(sim->Running());
    const int64_t stoppedAt = sim->GetSnapshot().Telemetry.SecondsOnBattery;
    sim->StepTick(std::chrono::seconds(1));
    // After Stop, StepTick still advances the count by exactly one second.
    EXPECT_EQ(sim->GetSnapshot().Telemetry.SecondsOnBattery, stoppedAt + 1) << "controls work while stopped";
  }
  sub.Cancel();
}

// A trap or log hook runs on the tick task; one that stops its simulator (or
// drops the last reference to it) must neither deadlock nor leave the task
// touching a simulator that is gone.
TEST(Simulator, HookOnTheTickTaskMayStopOrReleaseItsOwnSimulator) {
  // The scenario runs twice: once the hook only stops the simulator, and once it also takes the
  // last reference to it.
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "stop and release" : "stop");
    FakeClock clock;
    // The hooks own what they touch: a released simulator's task may still be
    // delivering the rest of its last tick after this test has moved on.
    struct HookState {
      std::mutex mu;
      std::shared_ptr<Simulator> held;
      std::atomic<bool> stoppedFromTick{false};
      std::thread::id testThread = std::this_thread::get_id();
      bool release = false;
      // Ignores calls made on the test thread, such as hooks fired during SetPhysicsConfig, so
      // only the tick task stops the simulator. With release set, moving held out under mu makes
      // the local self the only owner, and the simulator is destroyed when the hook returns.
      void onTickThread() {
        if (std::this_thread::get_id() == testThread) return;
        std::shared_ptr<Simulator> self;
        {
          std::lock_guard lock(mu);
          self = release ? std::move(held) : held;
        }
        if (!self) return;
        self->Stop();
        stoppedFromTick = true;
      }
    };
    auto st = std::make_shared<HookState>();
    st->release = release;
    Options o;
    o.Now = clock.fn();
    o.Random = NewRandomSource(7);
    o.TickPeriod = std::chrono::milliseconds(5);
    // Both hooks capture st by shared_ptr so the state stays valid for as long as the simulator's
    // task can still call them.
    auto sim = Simulator::New(
        "ups-01", "UPS-01", "UPS-MIB", 1, treeOf(upsMibNodes(1)), upsMibProfile(),
        [st](const std::string&, const std::vector<oidtree::VarBind>&) { st->onTickThread(); },
        [st](const std::string&, const std::string&, const std::string&) { st->onTickThread(); }, std::move(o));
    // Chaos mode makes the tick task produce traps or logs, so a hook runs on the tick thread.
    PhysicsConfig chaos;
    chaos.ChaosMode = true;
    chaos.ChaosIntervalSec = 5;
    ASSERT_TRUE(sim->SetPhysicsConfig(chaos).ok());
    {
      std::lock_guard lock(st->mu);
      st->held = sim;
    }
    std::weak_ptr<Simulator> watch = sim;
    sim->Start();
    // After this reset, st->held is the only reference the test side keeps.
    sim.reset();
    // Polls for up to about 10 s (2000 × 5 ms) for a hook to stop the simulator from the tick
    // thread.
    for (int i = 0; i < 2000 && !st->stoppedFromTick; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(st->stoppedFromTick);
    if (release) {
      // The tick task ends by itself; the simulator went with the last reference.
      for (int i = 0; i < 200 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(watch.expired());
      continue;
    }
    std::shared_ptr<Simulator> again;
    {
      std::lock_guard lock(st->mu);
      again = st->held;
    }
    ASSERT_TRUE(again);
    // The hook's Stop must have taken effect when seen from the test thread.
    EXPECT_FALSE(again->Running());
    // Started again, the retired task is joined; stopped from here, all ends.
    st->stoppedFromTick = false;
    again->Start();
    for (int i = 0; i < 2000 && !st->stoppedFromTick; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(st->stoppedFromTick);
    again->Stop();
    {
      std::lock_guard lock(st->mu);
      st->held.reset();
    }
    // With the hook state and the local cleared, no reference remains, so the simulator must
    // already be gone.
    again.reset();
    EXPECT_TRUE(watch.expired());
  }
}

// Switching every physics switch off puts the live input voltage and load
// back to the operator's set-points, except where the power mode holds them
// at zero.
TEST(Simulator, PhysicsOffRestoresSetPoints) {
  // Expected values after physics is switched off: the 230 V and 42 % set-points, except 0 input
  // on battery and 0 load under OUTPUT_OFF.
  const struct {
    const char* mode;
    double wantInput, wantLoad;
  } cases[] = {
      {"NORMAL", 230, 42},
      {"BYPASS", 230, 42},
      {"ON_BATTERY", 0, 42},
      {"OUTPUT_OFF", 230, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Harness h;
    ASSERT_TRUE(h.sim->SetPowerMode(c.mode).ok());
    PhysicsConfig jitter;
    jitter.GridAndLoadJitter = true;
    jitter.InputVoltageJitterV = 15;
    jitter.LoadFluctuationPct = 20;
    ASSERT_TRUE(h.sim->SetPhysicsConfig(jitter).ok());
    // Ticks until the jitter has moved what this mode lets it move.
    for (int i = 0; i < 50; ++i) {
      h.sim->StepTick(std::chrono::seconds(1));
      const auto t = h.snap().Telemetry;
      // A zero expectation skips its check, since that mode holds the value at 0 and jitter cannot
      // move it.
      if ((c.wantInput == 0 || t.InputVoltageV != 230) && (c.wantLoad == 0 || t.OutputLoadPct != 42)) break;
    }
    const auto moved = h.snap().Telemetry;
    ASSERT_TRUE(c.wantInput == 0 || moved.InputVoltageV != 230);
    ASSERT_TRUE(c.wantLoad == 0 || moved.OutputLoadPct != 42);

    // The all-off config must restore the set-points at once, both in the snapshot and in the
    // phase-1 input and load rows of the tree.
    ASSERT_TRUE(h.sim->SetPhysicsConfig(PhysicsConfig{}).ok());
    const auto s = h.snap();
    EXPECT_EQ(s.OperatingMode, "MANUAL");
    EXPECT_EQ(s.Telemetry.InputVoltageV, c.wantInput);
    EXPECT_EQ(s.Telemetry.OutputLoadPct, c.wantLoad);
    EXPECT_EQ(intAt(*h.tree, "1.3.6.1.2.1.33.1.3.3.1.3.1"), static_cast<int64_t>(c.wantInput));
    EXPECT_EQ(intAt(*h.tree, "1.3.6.1.2.1.33.1.4.4.1.5.1"), static_cast<int64_t>(c.wantLoad));
  }
}

TEST(Simulator, SysNameCarriesTheInstanceNameUnlessSomethingElseNamedIt) {
  const oidtree::OID sysName = O("1.3.6.1.2.1.1.5.0");
  // Reads the sysName node as text; std::get throws if it is not a string.
  auto sysNameText = [&](oidtree::Tree& t) { return std::get<std::string>(t.Get(sysName).Node->Value); };
  auto makeTree = [&](const std::string& initial) {
    auto t = treeOf(upsMibNodes(1));
    EXPECT_TRUE(t->Upsert(node("1.3.6.1.2.1.1.5.0", "OctetString", initial, "sysName")).ok());
    return t;
  };
  // The placeholder value is what lets the simulator write its instance name into sysName.
  auto tree = makeTree(mibcontainer::kPlaceholderSysName);
  auto sim = Simulator::New("ups-01", "Rack A UPS 3", "UPS-MIB", 1, tree, upsMibProfile(), {}, {});
  EXPECT_EQ(sysNameText(*tree), "Rack A UPS 3");
  sim->SetInstanceName("Rack A UPS 4");
  EXPECT_EQ(sysNameText(*tree), "Rack A UPS 4");

  // A new tree (another module) gets the name too.
  auto other = makeTree(mibcontainer::kPlaceholderSysName);
  // Rebinding writes the current name into the new tree's placeholder.
  sim->RebindMIB("UPS-MIB", 1, other, upsMibProfile());
  EXPECT_EQ(sysNameText(*other), "Rack A UPS 4");

  // A name a manager SET (or a walk brought) stays through renames.
  ASSERT_TRUE(other->SetValue(sysName, std::string("nms-given"), "OctetString", false).ok());
  sim->SetInstanceName("Rack A UPS 5");
  EXPECT_EQ(sysNameText(*other), "nms-given");

  // So does an override, even of the current name.
  ASSERT_TRUE(other->SetValue(sysName, std::string("Rack A UPS 5"), "OctetString", false).ok());
  // A manual override pins sysName even when it equals the current name, so the next rename leaves
  // it alone.
  ASSERT_TRUE(sim->SetManualOIDOverride("1.3.6.1.2.1.1.5.0", std::string("Rack A UPS 5"), true).ok());
  sim->SetInstanceName("Rack A UPS 6");
  EXPECT_EQ(sysNameText(*other), "Rack A UPS 5");

  // And a profile's own sysName.
  auto profiled = makeTree("from-profile");
  // A tree that starts with a non-placeholder sysName keeps it from construction onward.
  auto sim2 = Simulator::New("ups-02", "UPS-02", "UPS-MIB", 1, profiled, upsMibProfile(), {}, {});
  EXPECT_EQ(sysNameText(*profiled), "from-profile");
}

// Unbalanced phases: each phase keeps its own difference from the overall
// value, the overall value is their mean, and every row of the RFC 1628
// tables comes from its own phase.
TEST(Simulator, EachPhaseKeepsItsOwnValueAndTheOverallIsTheirMean) {
  // Each step's act runs in order on the same simulator, and the expected values are cumulative.
  // Phase values are stored as offsets from the overall value, which is their mean. Setting L2 to
  // 200 gives 230, 200, 230 with a mean of 220, so the overall slider at 240 shifts every phase by
  // +20 to 250, 220, 250. L3 at 999 clamps to 280, and the mean becomes (250+220+280)/3 = 250.
  Harness h(3);
  using Act = std::function<common::Status(Simulator&)>;
  const std::string in = "1.3.6.1.2.1.33.1.3.3.1.3.", load = "1.3.6.1.2.1.33.1.4.4.1.5.",
                    watts = "1.3.6.1.2.1.33.1.4.4.1.4.", bypass = "1.3.6.1.2.1.33.1.5.3.1.2.";
  const struct {
    const char* what;
    Act act;
    double overallIn;
    std::array<double, 3> phaseIn;
    double overallLoad;
    std::array<double, 3> phaseLoad;
  } steps[] = {
      {"L2 input down on its own", [](Simulator& s) { return s.SetPhaseSlider(2, "input_voltage", 200); }, 220,
       {230, 200, 230}, 42, {42, 42, 42}},
      {"the overall slider moves every phase", [](Simulator& s) { return s.SetSlider("input_voltage", 240); }, 240,
       {250, 220, 250}, 42, {42, 42, 42}},
      {"L1 load up", [](Simulator& s) { return s.SetPhaseSlider(1, "output_load_pct", 90); }, 240, {250, 220, 250},
       58, {90, 42, 42}},
      {"a phase is clamped to the slider's range", [](Simulator& s) { return s.SetPhaseSlider(3, "input_voltage", 999); },
       250, {250, 220, 280}, 58, {90, 42, 42}},
      {"on battery no phase has input", [](Simulator& s) { return s.SetPowerMode("ON_BATTERY"); }, 0, {0, 0, 0}, 58,
       {90, 42, 42}},
      {"back on mains the differences return", [](Simulator& s) { return s.SetPowerMode("NORMAL"); }, 250,
       {250, 220, 280}, 58, {90, 42, 42}},
      {"a reset slider is balanced again", [](Simulator& s) { return s.ResetSlider("input_voltage"); }, 230,
       {230, 230, 230}, 58, {90, 42, 42}},
      {"reset all", [](Simulator& s) {
         s.ResetAllTelemetry();
         return common::Ok();
       }, 230, {230, 230, 230}, 42, {42, 42, 42}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.act(*h.sim).ok());
    const TelemetrySnapshot t = h.snap().Telemetry;
    EXPECT_EQ(t.InputVoltageV, step.overallIn);
    EXPECT_EQ(t.OutputLoadPct, step.overallLoad);
    ASSERT_EQ(t.Phases.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      const std::string row = std::to_string(k + 1);
      EXPECT_EQ(t.Phases[k].InputVoltageV, step.phaseIn[k]) << "L" << row;
      EXPECT_EQ(t.Phases[k].BypassVoltageV, step.phaseIn[k]) << "L" << row;
      EXPECT_EQ(t.Phases[k].OutputLoadPct, step.phaseLoad[k]) << "L" << row;
      EXPECT_EQ(intAt(*h.tree, in + row), step.phaseIn[k]) << "L" << row;
      EXPECT_EQ(intAt(*h.tree, bypass + row), step.phaseIn[k]) << "L" << row;
      EXPECT_EQ(intAt(*h.tree, load + row), step.phaseLoad[k]) << "L" << row;
      // 2700 W shared by three phases, each loaded its own way.
      EXPECT_EQ(intAt(*h.tree, watts + row), std::lround(step.phaseLoad[k] / 100 * 900)) << "L" << row;
    }
  }
}

TEST(Simulator, PhaseSettingsAreRefusedOutsideAThreePhaseUnitAndKeptAcrossARebind) {
  // A single-phase and a three-phase simulator, used to show which per-phase requests are refused.
  Harness one(1), three(3);
  const StateSnapshot before = one.snap();
  const struct {
    Harness* h;
    int phase;
    const char* key;
    const char* msg;
  } refusals[] = {
      {&three, 2, "input_frequency",
       "unknown per-phase telemetry key \"input_frequency\" (input_voltage, output_voltage or output_load_pct)"},
      {&three, 0, "input_voltage", "phase 0 is outside 1..3"},
      {&three, 4, "output_voltage", "phase 4 is outside 1..3"},
      {&one, 1, "input_voltage", "UPS-01 is a single-phase unit; per-phase values need 3 phases"},
  };
  for (const auto& r : refusals) {
    // Every refusal must fail with its exact message and leave the offsets balanced.
    const common::Status st = r.h->sim->SetPhaseSlider(r.phase, r.key, 200);
    ASSERT_FALSE(st.ok()) << r.msg;
    EXPECT_EQ(st.error().Message(), r.msg);
  }
  EXPECT_EQ(one.snap(), before);
  EXPECT_TRUE(three.sim->GetPhaseOffsets().Balanced());

  ASSERT_TRUE(three.sim->SetPhaseSlider(3, "output_voltage", 236).ok());
  const PhaseOffsets saved = three.sim->GetPhaseOffsets();
  // Setting L3 output to 236 gives a mean of 232, so the stored offsets are -2, -2 and +4.
  EXPECT_EQ(saved.OutputVoltageV, (std::array<double, 3>{-2, -2, 4}));
  // Another module with three phases keeps them; a single-phase one drops them.
  three.sim->RebindMIB("XUPS-MIB", 3, treeOf(upsMibNodes(3)), upsMibProfile());
  EXPECT_EQ(three.sim->GetPhaseOffsets(), saved);
  // Rebinding to one phase discards the offsets and leaves a single phase row.
  three.sim->RebindMIB("UPS-MIB", 1, treeOf(upsMibNodes(1)), upsMibProfile());
  EXPECT_TRUE(three.sim->GetPhaseOffsets().Balanced());
  EXPECT_EQ(three.snap().Telemetry.Phases.size(), 1u);
  // Restoring them (a restart, a clone) needs three phases too.
  one.sim->RestorePhaseOffsets(saved);
  EXPECT_TRUE(one.sim->GetPhaseOffsets().Balanced());
  Harness again(3);
  again.sim->RestorePhaseOffsets(saved);
  // On a fresh three-phase unit the restored +4 lands on L3 as 230 - 2 + 4... that is, overall 230
  // shifted by L3's offset relative to the mean, giving 234 in both the snapshot and its tree row.
  EXPECT_EQ(again.snap().Telemetry.Phases[2].OutputVoltageV, 234);
  EXPECT_EQ(intAt(*again.tree, "1.3.6.1.2.1.33.1.4.4.1.2.3"), 234);
}
