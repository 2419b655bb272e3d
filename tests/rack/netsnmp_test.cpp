// A full rack answering Net-SNMP: 32 instances on their own loopback ports
// queried side by side, and the loopback fleet on the standard port.
#include <unistd.h>

#include <set>
#include <sstream>

#include "rack_test_support.h"

namespace {

using racktest::StateDir;

constexpr const char* kInputVoltage1 = "1.3.6.1.2.1.33.1.3.3.1.3.1";  // upsInputVoltage.1

class RackNetSNMP : public testing::Test {
 protected:
  void SetUp() override { racktest::World::Get(); }
};

TEST_F(RackNetSNMP, ThirtyTwoInstancesAnswerConcurrently) {
  StateDir state;
  std::atomic<int> ticks{0};
  auto m = state.newManager([&](const rack::RackTickPayload& p) {
    if (p.Instances.size() == rack::kMaxInstances) ++ticks;
  });
  ASSERT_TRUE(m);
  const auto ports = racktest::freeUDPPorts(rack::kMaxInstances);
  snmpengine::Config first = m->GetRackState().Instances[0].SNMPConfig;
  first.BindMode = snmpengine::kBindSpecificIPv4;
  first.Port = ports[0];
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", first).Err.ok());
  for (size_t i = 1; i < rack::kMaxInstances; ++i) ASSERT_TRUE(m->AddInstance({"", "", 1, ports[i]}).ok());
  const auto rs = m->GetRackState();
  ASSERT_EQ(rs.Instances.size(), rack::kMaxInstances);
  // Each instance shows its own input voltage, so every answer proves which
  // instance gave it.
  for (size_t i = 0; i < rs.Instances.size(); ++i) {
    ASSERT_TRUE(m->SetTelemetrySlider(rs.Instances[i].ID, "input_voltage", 200 + static_cast<double>(i)).ok());
  }
  m->Start();
  for (const auto& v : m->GetRackState().Instances) ASSERT_EQ(v.SNMPState, "Running") << v.Name << " " << v.SNMPError;
  ASSERT_TRUE(m->RenameInstance(rs.Instances[5].ID, "Renamed Five").ok());
  m->ClearInspectorEvents();

  std::vector<std::string> commands;
  for (size_t i = 0; i < ports.size(); ++i) {
    commands.push_back(racktest::netsnmpCommand(
        "snmpget", "-v2c -c qorvix -Oqv 127.0.0.1:" + std::to_string(ports[i]) + " " + kInputVoltage1));
  }
  const auto runs = racktest::runConcurrently(commands);
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].exitCode, 0) << "port " << ports[i] << ": " << runs[i].out;
    EXPECT_EQ(runs[i].out, std::to_string(200 + i) + "\n") << "port " << ports[i];
  }

  // Every request became an inspector event of its instance, under its current name.
  std::set<std::string> answered;
  bool renamedSeen = false;
  for (const auto& e : m->GetInspectorEvents()) {
    if (e.Category != "SNMP" || e.Operation != "GET") continue;
    answered.insert(e.InstanceID);
    EXPECT_EQ(e.Version, "v2c");
    EXPECT_EQ(e.PrimaryOID, kInputVoltage1);
    if (e.InstanceID == rs.Instances[5].ID) renamedSeen = e.InstanceName == "Renamed Five";
  }
  EXPECT_EQ(answered.size(), rack::kMaxInstances);
  EXPECT_TRUE(renamedSeen);
  for (int i = 0; i < 400 && ticks.load() == 0; ++i) usleep(25000);
  EXPECT_GT(ticks.load(), 0);
  m->Stop();
}

// upsAlarmTime is the sysUpTime at which the alarm was raised: it stays put
// while sysUpTime runs on, and never exceeds it, also after the agent
// restarted (sysUpTime starts over; the alarm predates it and reads 0).
TEST_F(RackNetSNMP, AlarmTimeIsTheSysUpTimeOfItsRaise) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  const int port = racktest::freeUDPPort();
  snmpengine::Config cfg = m->GetRackState().Instances[0].SNMPConfig;
  cfg.BindMode = snmpengine::kBindSpecificIPv4;
  cfg.Port = port;
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", cfg).Err.ok());
  m->Start();
  // sysUpTime.0 and upsAlarmTime.1, as a manager reads them (hundredths).
  auto read = [&] {
    const auto r = racktest::runConcurrently({racktest::netsnmpCommand(
        "snmpget", "-v2c -c qorvix -Oqvt 127.0.0.1:" + std::to_string(port) +
                       " 1.3.6.1.2.1.1.3.0 1.3.6.1.2.1.33.1.6.2.1.3.1")})[0];
    std::istringstream in(r.out);
    std::pair<long, long> upAndAlarm{-1, -1};
    in >> upAndAlarm.first >> upAndAlarm.second;
    return upAndAlarm;
  };
  usleep(1200000);
  ASSERT_TRUE(m->SetAlarm("ups-01", "OVERLOAD", true).ok());
  const auto [up1, raised] = read();
  ASSERT_GE(raised, 100) << "raised after more than a second of uptime";
  EXPECT_LE(raised, up1);
  usleep(1500000);  // more ticks: the row is synchronised again
  const auto [up2, still] = read();
  EXPECT_EQ(still, raised);
  EXPECT_GE(up2, raised + 100);

  ASSERT_TRUE(m->StopInstance("ups-01").ok());
  ASSERT_TRUE(m->StartInstance("ups-01").Err.ok());
  usleep(1200000);
  const auto [up3, after] = read();
  EXPECT_LT(up3, up2) << "sysUpTime started over";
  EXPECT_LE(after, up3);
  EXPECT_EQ(after, 0);
  m->Stop();
}

// The fleet binds 127.0.0.N port 161, which needs the right to bind a
// privileged port.
TEST_F(RackNetSNMP, LoopbackFleetOnPort161) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding port 161 needs root";
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->AddInstance({"", "", 1, 0}).ok());
  ASSERT_TRUE(m->AddInstance({"", "", 1, 0}).ok());
  auto fleet = m->BindLoopbackFleetPort161();
  if (!fleet.Err.ok() && fleet.Err.error().Message().find("in use") != std::string::npos) {
    (void)m->StopAllInstances();
    GTEST_SKIP() << "port 161 on the loopback addresses is taken: " << fleet.Err.error().Message();
  }
  ASSERT_TRUE(fleet.Err.ok()) << fleet.Err.error().Message();
  std::vector<std::string> commands;
  for (size_t i = 0; i < fleet.State.Instances.size(); ++i) {
    const auto& v = fleet.State.Instances[i];
    EXPECT_EQ(v.SNMPState, "Running");
    EXPECT_EQ(v.SNMPConfig.BindIP, "127.0.0." + std::to_string(i + 1));
    EXPECT_EQ(v.SNMPConfig.Port, 161);
    commands.push_back(racktest::netsnmpCommand("snmpget", "-v2c -c qorvix -Oqv 127.0.0." + std::to_string(i + 1) +
                                                               ":161 1.3.6.1.2.1.1.7.0"));
  }
  for (const auto& r : racktest::runConcurrently(commands)) EXPECT_EQ(r.exitCode, 0) << r.out;
  auto next = m->AddInstance({});
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->SNMPConfig.BindMode, "specific_ipv4");
  EXPECT_EQ(next->SNMPConfig.BindIP, "127.0.0.4");
  EXPECT_EQ(next->SNMPConfig.Port, 161);
  (void)m->StopAllInstances();
}

}  // namespace
