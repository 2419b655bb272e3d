// Instances: adding, cloning, deleting, renaming, the selection, capacity,
// MIB switches, and starting and stopping the rack and its instances.
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "rack_test_support.h"

namespace {

using racktest::StateDir;

// Every test in this fixture calls racktest::World::Get() in SetUp, before it builds any manager.
class RackManager : public testing::Test {
 protected:
  void SetUp() override { racktest::World::Get(); }
};

// The result points into `s`, so it is valid only while `s` lives; it is nullptr when no instance
// has that name.
const rack::InstanceView* byName(const rack::RackState& s, const std::string& name) {
  for (const auto& v : s.Instances) {
    if (v.Name == name) return &v;
  }
  return nullptr;
}

// A fresh state directory yields one instance, ups-01, selected, on port 1161 and not yet started.
TEST_F(RackManager, AddCloneDeleteRenameAndSelection) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  auto rs = m->GetRackState();
  ASSERT_EQ(rs.Instances.size(), 1u);
  EXPECT_EQ(rs.Instances[0].ID, "ups-01");
  EXPECT_EQ(rs.SelectedInstance, "ups-01");
  EXPECT_EQ(rs.Instances[0].SNMPConfig.Port, 1161);
  EXPECT_EQ(rs.Instances[0].SNMPState, "Stopped");  // wired, not started

  // Adding: names, modules, phases and endpoints the rack picks.
  const struct {
    // Each request gives {name, module, phases, port}. An empty name gets UPS-02 and the port
    // after 1161. " ups-01 " is trimmed, clashes with UPS-01 in another case and becomes UPS-03.
    // Pump Room asks for 2 phases and gets 1. An unknown module falls back to UPS-MIB. Port 0
    // after 25000 gets 25001.
    rack::CreateInstanceRequest req;
    std::string name, module;
    int64_t phases, port;
  } adds[] = {
      {{"", "", 0, 0}, "UPS-02", "UPS-MIB", 1, 1162},
      {{" ups-01 ", "", 3, 0}, "UPS-03", "UPS-MIB", 3, 1163},
      {{"  Pump Room ", "XUPS-MIB", 2, 25000}, "Pump Room", "XUPS-MIB", 1, 25000},
      {{"Odd", "NOPE-MIB", 3, 0}, "Odd", "UPS-MIB", 3, 25001},
  };
  for (const auto& a : adds) {
    auto v = m->AddInstance(a.req);
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(v->Name, a.name);
    EXPECT_EQ(v->MIBModule, a.module);
    EXPECT_EQ(v->Phases, a.phases);
    EXPECT_EQ(v->SNMPConfig.Port, a.port);
    EXPECT_EQ(v->SNMPConfig.BindMode, "ipv4_any");
    EXPECT_EQ(v->SNMPConfig.VersionMode, "all");
    EXPECT_EQ(v->SNMPConfig.InstanceName, a.name);
    EXPECT_EQ(v->MQTTConfig.ClientID, "tindelups-" + v->ID);
    // Only characters from index 4 onward are checked to be lowercase hex.
    EXPECT_EQ(v->ID.size(), 12u);
    EXPECT_EQ(v->ID.find_first_not_of("0123456789abcdef", 4), std::string::npos) << v->ID;
  }
  EXPECT_EQ(m->GetRackState().SelectedInstance, "ups-01");  // adding never moves a selection

  // Cloning: names, a disabled publisher, a new engine ID, the source's state.
  const std::string pump = byName(m->GetRackState(), "Pump Room")->ID;
  // Alarm, power mode and load are set on the source so that the clone's snapshot can be compared
  // with them.
  ASSERT_TRUE(m->SetAlarm(pump, "OVERLOAD", true).ok());
  ASSERT_TRUE(m->SetPowerMode(pump, "BYPASS").ok());
  ASSERT_TRUE(m->SetTelemetrySlider(pump, "output_load_pct", 77).ok());
  mqttengine::Config mq = byName(m->GetRackState(), "Pump Room")->MQTTConfig;
  mq.Enabled = true;
  // The broker is a free loopback port with nothing listening, so enabling the publisher fails at
  // 617.
  mq.BrokerURL = "tls://127.0.0.1:" + std::to_string(racktest::freeUDPPort());  // nothing listens there
  // The inspector is cleared so that the scan below sees only events from this MQTT update.
  m->ClearInspectorEvents();
  EXPECT_FALSE(m->UpdateMQTTConfig(pump, mq).Err.ok());
  // The publisher's log line reaches the inspector as an MQTTS event of the instance.
  bool mqttEvent = false;
  // The match needs the instance's ID and current name, and a RemoteAddr equal to the broker URL.
  for (const auto& e : m->GetInspectorEvents()) {
    if (e.Category == "MQTTS" && e.Operation == "ERROR" && e.InstanceID == pump && e.InstanceName == "Pump Room" &&
        e.RemoteAddr == mq.BrokerURL) {
      mqttEvent = true;
    }
  }
  EXPECT_TRUE(mqttEvent);
  auto clone = m->CloneInstance(pump);
  ASSERT_TRUE(clone.ok()) << clone.error().Message();
  const auto afterClone = m->GetRackState();
  const auto& src = *byName(afterClone, "Pump Room");
  EXPECT_EQ(clone->Name, "Pump Room (Clone)");
  EXPECT_EQ(clone->MIBModule, "XUPS-MIB");
  EXPECT_FALSE(clone->MQTTConfig.Enabled);
  EXPECT_TRUE(src.MQTTConfig.Enabled);
  EXPECT_EQ(clone->MQTTConfig.BrokerURL, mq.BrokerURL);
  EXPECT_NE(clone->SNMPConfig.V3.EngineIDHex, src.SNMPConfig.V3.EngineIDHex);
  // 25002 is the port after 25001, which Odd holds.
  EXPECT_EQ(clone->SNMPConfig.Port, 25002);
  EXPECT_EQ(clone->Snapshot.ActiveAlarms, std::vector<std::string>{"OVERLOAD"});
  EXPECT_EQ(clone->Snapshot.PowerMode, "BYPASS");
  EXPECT_EQ(clone->Snapshot.Telemetry.OutputLoadPct, 77);
  // A second clone of the same source gets a numbered suffix; a clone of a clone appends a further
  // "(Clone)".
  EXPECT_EQ(m->CloneInstance(pump)->Name, "Pump Room (Clone 2)");
  EXPECT_EQ(m->CloneInstance(clone->ID)->Name, "Pump Room (Clone) (Clone)");
  EXPECT_EQ(m->CloneInstance("ups-nothere").error().Message(), "virtual UPS instance not found");

  // Renaming: blank, taken (any case) and over-long names are refused and change nothing.
  const struct {
    // Names are trimmed before checks, and the taken-name check ignores case. The last name is 33
    // ASCII characters plus 32 é, 65 characters but 97 UTF-8 bytes, so the limit counts
    // characters.
    std::string name;
    const char* error;
  } refused[] = {
      {"   ", "instance name cannot be empty"},
      {"  UPS-02 ", "instance name \"UPS-02\" is already used by another Virtual UPS"},
      {"ups-02", "instance name \"ups-02\" is already used by another Virtual UPS"},
      {std::string(65, 'x'), "instance name is 65 characters long; the limit is 64"},
      {std::string(33, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                     "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "instance name is 65 characters long; the limit is 64"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    auto res = m->RenameInstance(pump, r.name);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().Message(), r.error);
  }
  // Exactly 64 characters is accepted.
  EXPECT_TRUE(m->RenameInstance(pump, std::string(64, 'y')).ok());
  // The instance's own name in another case is not a clash.
  EXPECT_TRUE(m->RenameInstance(pump, "PUMP ROOM").ok());  // its own name in another case
  // The trimmed name also reaches the SNMP config and the snapshot.
  auto renamed = m->RenameInstance(pump, "  Pump Room 2 ");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->Name, "Pump Room 2");
  EXPECT_EQ(renamed->SNMPConfig.InstanceName, "Pump Room 2");
  EXPECT_EQ(renamed->Snapshot.InstanceName, "Pump Room 2");
  EXPECT_EQ(m->RenameInstance("nope", "x").error().Message(), "virtual UPS instance not found");

  // Deleting the selected instance selects the first remaining one.
  auto del = m->DeleteInstance("ups-01");
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(del->SelectedInstance, del->Instances[0].ID);
  EXPECT_EQ(del->Instances[0].Name, "UPS-02");
  EXPECT_EQ(m->DeleteInstance("ups-01").error().Message(), "virtual UPS instance not found");
  while (m->GetRackState().Instances.size() > 1) ASSERT_TRUE(m->DeleteInstance(m->GetRackState().Instances.back().ID).ok());
  // The last instance cannot be deleted.
  EXPECT_EQ(m->DeleteInstance(m->GetRackState().Instances[0].ID).error().Message(),
            "at least 1 virtual UPS must remain in the rack");

  // Capacity.
  while (m->GetRackState().Instances.size() < rack::kMaxInstances) ASSERT_TRUE(m->AddInstance({}).ok());
  // At kMaxInstances, adding fails with the count in the message, and cloning fails with a shorter
  // message.
  auto full = m->AddInstance({});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().Message(), "maximum number of virtual UPS instances reached (32 UPS)");
  EXPECT_EQ(m->CloneInstance(m->GetRackState().Instances[0].ID).error().Message(),
            "maximum number of virtual UPS instances reached");
  EXPECT_EQ(m->GetRackState().Instances.size(), rack::kMaxInstances);
}

TEST_F(RackManager, MIBSwitch) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  const auto before = m->GetRackState().Instances[0];
  // An unknown module is refused and leaves the instance on UPS-MIB.
  auto bad = m->SetInstanceMIB("ups-01", "NOPE-MIB", 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "MIB module \"NOPE-MIB\" not found in container");
  EXPECT_EQ(m->GetRackState().Instances[0].MIBModule, "UPS-MIB");

  // The inspector is cleared so that the switch event is the only one left.
  m->ClearInspectorEvents();
  auto v = m->SetInstanceMIB("ups-01", "XUPS-MIB", 3);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->MIBModule, "XUPS-MIB");
  EXPECT_EQ(v->Phases, 3);
  // XUPS-MIB gives this instance more OIDs than UPS-MIB did.
  EXPECT_GT(v->OIDCount, before.OIDCount);
  EXPECT_EQ(v->Snapshot.MIBModule, "XUPS-MIB");
  const auto events = m->GetInspectorEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Category, "MIB");
  EXPECT_EQ(events[0].Operation, "SWITCH");
  // The switch event has no InstanceID; the instance is named in the summary instead.
  EXPECT_EQ(events[0].InstanceID, "");
  EXPECT_EQ(events[0].Summary,
            "UPS-01 switched active MIB to XUPS-MIB (3P, " + std::to_string(v->OIDCount) + " OIDs)");
  // Back on UPS-MIB, a request for 2 phases gives 1.
  EXPECT_EQ(m->SetInstanceMIB("ups-01", "UPS-MIB", 2)->Phases, 1);
}

// Collects tick payloads.
struct TickSink {
  // mu guards ticks, because the emitter can run on another thread while waitFor reads the list.
  std::mutex mu;
  std::vector<rack::RackTickPayload> ticks;
  // The lambda captures `this`. Tests declare the sink before the manager, so the manager is
  // destroyed first.
  rack::TickEmitter emitter() {
    return [this](const rack::RackTickPayload& p) {
      std::lock_guard lock(mu);
      ticks.push_back(p);
    };
  }
  // Waits (up to a generous bound) for a tick that satisfies `pred`.
  template <typename Pred>
  bool waitFor(Pred pred) {
    // 400 tries at 25 ms is about 10 s. The lock is released before each sleep so the emitter can
    // append.
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mu);
        for (const auto& t : ticks) {
          if (pred(t)) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
};

TEST_F(RackManager, StartStopFollowsAutoStart) {
  StateDir state;
  TickSink sink;
  auto m = state.newManager(sink.emitter());
  ASSERT_TRUE(m);
  // One free port each for ups-01, B and C. Binding to a specific address makes the clash later in
  // this test fail.
  const auto ports = racktest::freeUDPPorts(3);
  snmpengine::Config cfg = m->GetRackState().Instances[0].SNMPConfig;
  cfg.Port = ports[0];
  cfg.BindMode = snmpengine::kBindSpecificIPv4;
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", cfg).Err.ok());
  // C is stopped before Start, so Start leaves it down; stopping it also makes it stay down after
  // the restart at 800 until it is started again.
  const std::string b = m->AddInstance({"B", "", 1, ports[1]})->ID;
  const std::string c = m->AddInstance({"C", "", 1, ports[2]})->ID;
  ASSERT_TRUE(m->StopInstance(c).ok());

  // Events raised while the rack is stopped wait for the first tick.
  m->LogSystemEvent("MIB", "REFRESH", "before start");
  // Returns false for an ID that is no longer in the rack.
  auto running = [&](const std::string& id) {
    for (const auto& v : m->GetRackState().Instances) {
      if (v.ID == id) return v.SNMPState == "Running";
    }
    return false;
  };
  m->Start();
  EXPECT_TRUE(running("ups-01"));
  EXPECT_TRUE(running(b));
  EXPECT_FALSE(running(c));
  // The event logged before Start arrives as the first event of a tick that lists all three
  // instances.
  EXPECT_TRUE(sink.waitFor([](const rack::RackTickPayload& p) {
    return p.Instances.size() == 3 && !p.Events.empty() && p.Events[0].Summary == "before start";
  }));

  // A port already in use: the agent's error, autoStart cleared.
  ASSERT_TRUE(m->StopInstance(b).ok());
  // Instances[1] is B. It is given ports[0], which ups-01 holds.
  snmpengine::Config clash = m->GetRackState().Instances[1].SNMPConfig;
  clash.Port = ports[0];
  clash.BindMode = snmpengine::kBindSpecificIPv4;
  auto moved = m->UpdateNetworkConfig(b, clash);
  // B is stopped, so the new config is only saved and no bind is tried.
  EXPECT_TRUE(moved.Err.ok());  // stopped: only stored
  EXPECT_EQ(moved.View.SNMPState, "Stopped");
  auto failed = m->StartInstance(b);
  ASSERT_FALSE(failed.Err.ok());
  EXPECT_EQ(failed.View.SNMPState, "Port Error");
  // rfind with position 0 tests that the message starts with this prefix.
  EXPECT_EQ(failed.Err.error().Message().rfind("Port Error on udp4 127.0.0.1:" + std::to_string(ports[0]), 0), 0u)
      << failed.Err.error().Message();
  // The failed start also saved AutoStart false for B.
  auto saved = rack::loadRackFile(state.rackFile());
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE((**saved).Instances[1].AutoStart);

  // Starting C sets it running, so the later restart brings it back.
  auto ok = m->StartInstance(c);
  EXPECT_TRUE(ok.Err.ok());
  EXPECT_EQ(ok.View.SNMPState, "Running");

  // Stop keeps the flags; Start brings back exactly the instances meant to run.
  m->Stop();
  for (const auto& v : m->GetRackState().Instances) EXPECT_EQ(v.SNMPState, "Stopped") << v.Name;
  m->Start();
  EXPECT_TRUE(running("ups-01"));
  EXPECT_FALSE(running(b));
  EXPECT_TRUE(running(c));

  // StopAllInstances clears AutoStart for every instance in the saved file, unlike Stop.
  auto all = m->StopAllInstances();
  for (const auto& v : all.Instances) EXPECT_EQ(v.SNMPState, "Stopped");
  auto afterStop = rack::loadRackFile(state.rackFile());
  ASSERT_TRUE(afterStop.ok());
  for (const auto& r : (**afterStop).Instances) EXPECT_FALSE(r.AutoStart);
  m->Stop();
}

// Every start of an instance's agent is a new engine boot, saved with the
// rack, so a restarted program goes on counting.
TEST_F(RackManager, EngineBootsRiseWithEveryStartAndAreSaved) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  snmpengine::Config cfg = m->GetRackState().Instances[0].SNMPConfig;
  cfg.Port = racktest::freeUDPPort();
  cfg.BindMode = snmpengine::kBindSpecificIPv4;
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", cfg).Err.ok());
  // Reads EngineBoots from the saved file, or 0 if the file fails to load or is absent.
  auto saved = [&] {
    auto f = rack::loadRackFile(state.rackFile());
    return f.ok() && f->has_value() ? (**f).Instances[0].SNMP.V3.EngineBoots : 0u;
  };
  const uint32_t first = saved();
  EXPECT_GE(first, 1u);
  m->Start();
  // Start boots ups-01 once, so the count rises by exactly one.
  EXPECT_EQ(saved(), first + 1);
  ASSERT_TRUE(m->StopInstance("ups-01").ok());
  ASSERT_TRUE(m->StartInstance("ups-01").Err.ok());
  EXPECT_EQ(saved(), first + 2);
  // The page sends the value it showed earlier: the running agent restarts
  // and boots still go up.
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", cfg).Err.ok());
  // Sending the same config to a running agent restarts it, which is the third boot.
  EXPECT_EQ(saved(), first + 3);
  EXPECT_EQ(m->GetRackState().Instances[0].SNMPConfig.V3.EngineBoots, first + 3);
  m->Stop();
  // The first manager is destroyed before a second is built on the same state directory, and the
  // second continues the saved count.
  m.reset();

  auto again = state.newManager();
  ASSERT_TRUE(again);
  again->Start();
  EXPECT_EQ(saved(), first + 4);
  again->Stop();
}

// Page calls from several threads at once while the tick reads the rack:
// instances come and go under running operations.
TEST_F(RackManager, ConcurrentOperationsWhileTicking) {
  StateDir state;
  std::atomic<int> ticks{0};
  // Each tick is converted to JSON while other threads change the instances.
  auto m = state.newManager([&](const rack::RackTickPayload& p) {
    nlohmann::json j = p;
    if (j["instances"].size() >= 1) ++ticks;
  });
  ASSERT_TRUE(m);
  // ports[0] is for ups-01; the other 12 serve the 12 adds of the first thread.
  const auto ports = racktest::freeUDPPorts(13);
  snmpengine::Config cfg = m->GetRackState().Instances[0].SNMPConfig;
  cfg.Port = ports[0];
  cfg.BindMode = snmpengine::kBindSpecificIPv4;
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", cfg).Err.ok());
  m->Start();

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (size_t i = 1; i < ports.size(); ++i) {
      // Phases alternate, 3 for odd i and 1 for even. The results are ignored; only the final
      // state is checked.
      auto v = m->AddInstance({"", "", static_cast<int64_t>(i % 2 ? 3 : 1), ports[i]});
      if (v.ok()) (void)m->DeleteInstance(v->ID);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 12; ++i) {
      auto c = m->CloneInstance("ups-01");
      if (!c.ok()) continue;
      (void)m->RenameInstance(c->ID, "Clone " + std::to_string(i));
      (void)m->SetAlarm(c->ID, "OVERLOAD", true);
      (void)m->DeleteInstance(c->ID);
    }
  });
  threads.emplace_back([&] {
    // Only this thread renames ups-01, so its last name, Main 59, must survive.
    for (int i = 0; i < 60; ++i) {
      (void)m->SetTelemetrySlider("ups-01", "output_load_pct", i);
      (void)m->SetAlarm("ups-01", "OVERTEMP", i % 2 == 0);
      (void)m->GetOIDTable("ups-01", "ups", i, 10);
      (void)m->RenameInstance("ups-01", "Main " + std::to_string(i));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 60; ++i) {
      for (const auto& v : m->GetRackState().Instances) (void)m->SetPowerMode(v.ID, i % 2 ? "BYPASS" : "NORMAL");
    }
  });
  for (auto& t : threads) t.join();
  // Waits up to 10 s for at least one tick with an instance.
  for (int i = 0; i < 400 && ticks.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_GT(ticks.load(), 0);
  m->Stop();

  // Every added or cloned instance was deleted by its own thread, so only ups-01 is left and still
  // selected.
  const auto rs = m->GetRackState();
  ASSERT_EQ(rs.Instances.size(), 1u);
  EXPECT_EQ(rs.Instances[0].Name, "Main 59");
  EXPECT_EQ(rs.SelectedInstance, "ups-01");
  // The file ends with the state of the last save.
  auto saved = rack::loadRackFile(state.rackFile());
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ((**saved).Instances.size(), 1u);
  EXPECT_EQ((**saved).Instances[0].Name, "Main 59");
}

}  // namespace
