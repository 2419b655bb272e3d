#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures.h"
#include "simulator/simulator.h"

using namespace simulator;
using namespace simtest;

// Controls, ticks, tree readers and snapshot readers at once: no deadlock, and
// every reader sees one whole state (the tree's batch and the snapshot are
// never half-applied).
TEST(SimulatorConcurrency, ControlsTicksAndReadersDoNotTearState) {
  TrapRecorder rec;
  auto tree = treeOf(upsMibNodes(3));
  Options o;
  o.TickPeriod = std::chrono::milliseconds(1);
  auto sim = Simulator::New("ups-01", "UPS-01", "UPS-MIB", 3, tree, upsMibProfile(), rec.hook(), nullptr, std::move(o));
  sim->Start();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;

  threads.emplace_back([&] {
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(sim->SetPowerMode(i % 2 ? "OUTPUT_OFF" : "NORMAL").ok());
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 400; ++i) {
      ASSERT_TRUE(sim->SetSlider("input_voltage", 200 + i % 50).ok());
      ASSERT_TRUE(sim->SetAlarm(i % 3 ? "OVERTEMP" : "FAN_FAILURE", i % 2 == 0).ok());
      if (i % 50 == 0) sim->ResetAllAlarms();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 400; ++i) sim->StepTick(std::chrono::seconds(1));
  });
  // An SNMP-like reader: one read of several objects must agree with itself.
  threads.emplace_back([&] {
    oidtree::OIDList q;
    for (const char* o : {"1.3.6.1.2.1.33.1.4.1.0", "1.3.6.1.2.1.33.1.4.4.1.2.1", "1.3.6.1.2.1.33.1.4.4.1.5.3",
                          "1.3.6.1.2.1.33.1.4.2.0"}) {
      q.Add(O(o));
    }
    oidtree::VarBindList out;
    while (!stop) {
      out.clear();
      tree->GetVarBinds(q, out);
      const auto source = static_cast<int64_t>(out.Number(0));
      const auto volts = static_cast<int64_t>(out.Number(1));
      const auto load = static_cast<int64_t>(out.Number(2));
      const auto freq = static_cast<int64_t>(out.Number(3));
      const bool off = source == 2;
      if (off != (volts == 0) || off != (load == 0) || off != (freq == 0)) ++torn;
      auto bulk = tree->GetBulk({O("1.3.6.1.2.1.33.1.6")}, 0, 20, 0);
      ASSERT_FALSE(bulk.empty());
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      const StateSnapshot s = sim->GetSnapshot();
      const bool off = s.PowerMode == "OUTPUT_OFF";
      if (off != (s.Telemetry.OutputVoltageV == 0)) ++torn;
      for (const auto& p : s.Telemetry.Phases)
        if (p.InputVoltageV != s.Telemetry.InputVoltageV || p.OutputLoadPct != s.Telemetry.OutputLoadPct) ++torn;
      if (!std::is_sorted(s.ActiveAlarms.begin(), s.ActiveAlarms.end())) ++torn;
    }
  });
  for (size_t i = 0; i < 3; ++i) threads[i].join();
  stop = true;
  for (size_t i = 3; i < threads.size(); ++i) threads[i].join();
  sim->Stop();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_FALSE(rec.take().empty());
}

// A hook may call straight back into the simulator, from a control call or
// from the tick task, including stopping the tick task it runs on.
TEST(SimulatorConcurrency, HooksMayCallBackIntoTheSimulator) {
  std::shared_ptr<Simulator> sim;
  std::atomic<int> calls{0};
  std::atomic<bool> stopFromTick{false};
  TrapHook hook = [&](const std::string& oid, const std::vector<oidtree::VarBind>&) {
    ++calls;
    (void)sim->GetSnapshot();
    (void)sim->GetPhysicsConfig();
    ASSERT_TRUE(sim->SetSlider("temperature_c", 30).ok());
    // A nested change sends its own trap through this same hook.
    if (oid == "1.3.6.1.2.1.33.2.1") {
      ASSERT_TRUE(sim->SetAlarm("OVERTEMP", true).ok());
    }
    if (stopFromTick) sim->Stop();
  };
  Options o;
  o.TickPeriod = std::chrono::milliseconds(1);
  sim = Simulator::New("ups-01", "UPS-01", "UPS-MIB", 1, treeOf(upsMibNodes(1)), upsMibProfile(), hook, nullptr,
                       std::move(o));
  ASSERT_TRUE(sim->SetPowerMode("ON_BATTERY").ok());
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(sim->GetSnapshot().ActiveAlarms, std::vector<std::string>{"OVERTEMP"});

  // A hook stopping the running tick task returns and leaves it restartable.
  sim->Start();
  stopFromTick = true;
  ASSERT_TRUE(sim->SetPowerMode("NORMAL").ok());
  EXPECT_FALSE(sim->Running());
  sim->Start();
  EXPECT_TRUE(sim->Running());
  sim->Stop();
  stopFromTick = false;
}
