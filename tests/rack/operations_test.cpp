// The per-instance operations: what each forwards, when it saves, its errors;
// network reconfiguration, playbooks, the test trap, walk imports and the
// OID table.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "rack_test_support.h"

namespace {

// A UDP socket on a free loopback port that waits up to 5 s for each trap.
struct TrapReceiver {
  // The socket is created in the member initializer, before the constructor body runs. If it
  // cannot be created, fd starts below 0.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string address;
  // Binding port 0 lets the kernel pick a free loopback port, and getsockname reads back which
  // one. On any failure fd is set to -1 and address stays empty, which the tests catch with
  // ASSERT_GE(fd, 0).
  TrapReceiver() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) ::close(fd);
      fd = -1;
      return;
    }
    // Without this receive timeout, a trap that never arrives would block recv forever instead of
    // making it return -1 after 5 s.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // sin_port is in network byte order, so ntohs is needed before the port is printed.
    address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~TrapReceiver() {
    if (fd >= 0) ::close(fd);
  }
  // Copying is deleted so that exactly one object closes the descriptor.
  TrapReceiver(const TrapReceiver&) = delete;
  TrapReceiver& operator=(const TrapReceiver&) = delete;
};

using racktest::StateDir;

// Each test gets its own state directory and a manager built over it. racktest::World::Get() runs
// first, before the manager is made.
class RackOperations : public testing::Test {
 protected:
  void SetUp() override {
    racktest::World::Get();
    m = state.newManager();
    // A failed ASSERT in SetUp stops the test before its body runs.
    ASSERT_TRUE(m);
  }
  // Every save rewrites the protected passphrases with fresh nonces, so the
  // file's text changes exactly when the rack was saved.
  bool savedSince(const std::string& before) const { return state.read() != before; }

  // state is declared before m, so m is destroyed first and the manager never outlives its state
  // directory.
  StateDir state;
  std::unique_ptr<rack::Manager> m;
};

// The cases run in order against the same instance, so later cases see the effects of earlier
// ones, and the checks after the loop read the combined result. Each case compares the error text
// and whether the rack file changed.
TEST_F(RackOperations, ForwardingAndSaveRules) {
  using Op = std::function<common::Status()>;
  // This generic lambda turns any result that offers ok() and error() into a plain Status, so
  // every operation fits the Op type.
  auto view = [](auto r) -> common::Status {
    if (r.ok()) return common::Ok();
    return r.error();
  };
  const std::string id = "ups-01";
  simulator::PhysicsConfig phys;
  // ChaosMode is set here so that the checks after the loop can see it kept, together with the
  // RANDOM_PHYSICS operating mode.
  phys.ChaosMode = true;
  const struct {
    const char* what;
    Op op;
    bool saved;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"power mode", [&] { return view(m->SetPowerMode(id, "ON_BATTERY")); }, true, ""},
      {"bad power mode", [&] { return view(m->SetPowerMode(id, "on_battery")); }, false,
       "invalid PowerMode \"on_battery\""},
      {"slider", [&] { return view(m->SetTelemetrySlider(id, "temperature_c", 33)); }, true, ""},
      {"bad slider", [&] { return view(m->SetTelemetrySlider(id, "humidity", 1)); }, false,
       "unknown telemetry slider \"humidity\""},
      {"reset slider", [&] { return view(m->ResetTelemetrySlider(id, "temperature_c")); }, true, ""},
      {"bad reset slider", [&] { return view(m->ResetTelemetrySlider(id, "x")); }, false,
       "unknown telemetry slider \"x\""},
      {"phase of a single-phase unit", [&] { return view(m->SetPhaseTelemetry(id, 2, "input_voltage", 200)); }, false,
       "UPS-01 is a single-phase unit; per-phase values need 3 phases"},
      {"phase outside 1..3", [&] { return view(m->SetPhaseTelemetry(id, 4, "input_voltage", 200)); }, false,
       "phase 4 is outside 1..3"},
      {"reset telemetry", [&] { return view(m->ResetAllTelemetry(id)); }, true, ""},
      {"alarm", [&] { return view(m->SetAlarm(id, "OVERTEMP", true)); }, true, ""},
      {"bad alarm", [&] { return view(m->SetAlarm(id, "SMOKE", true)); }, false, "unsupported alarm key \"SMOKE\""},
      {"reset alarms", [&] { return view(m->ResetAllAlarms(id)); }, true, ""},
      {"physics", [&] { return view(m->SetPhysicsConfig(id, phys)); }, true, ""},
      {"faults", [&] { return view(m->SetFaultConfig(id, {true, 0, 0})); }, true, ""},
      {"playbook unknown", [&] { return view(m->SelectPlaybook(id, "nothing")); }, false,
       "playbook scenario \"nothing\" not found"},
      {"test trap", [&] { return view(m->SendTestTrap(id)); }, false, ""},
      // Pins and imported walks last until cleared.
      {"manual override", [&] { return m->SetManualOIDOverride(id, "1.3.6.1.2.1.1.5.0", std::string("pinned"), true); },
       true, ""},
      {"walk import",
       [&] { return view(m->ImportSNMPWalkText(id, "SNMPv2-MIB::sysContact.0 = STRING: ops@example.com\n")); }, true,
       ""},
      {"clear overrides", [&] { return view(m->ClearManualOverrides(id)); }, true, ""},
      {"clear walk", [&] { return view(m->ClearImportedWalk(id)); }, true, ""},
      {"OID table", [&] { return view(m->GetOIDTable(id, "", 0, 0)); }, false, ""},
      {"unknown instance", [&] { return view(m->SetPowerMode("ups-99999999", "NORMAL")); }, false,
       "virtual UPS instance not found"},
      {"unknown instance (override)", [&] { return m->SetManualOIDOverride("x", "1.3", std::string(), false); }, false,
       "virtual UPS instance not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file text is read before each operation, so a save is judged per case, not per test.
    const std::string before = state.read();
    const common::Status st = c.op();
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    } else {
      // ASSERT stops the test here, so error() is never read on a success.
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.error);
    }
    // Failed operations, the test trap and reading the OID table must leave the file untouched.
    // Every case marked true must rewrite it.
    EXPECT_EQ(savedSince(before), c.saved);
  }
  // The power mode set to ON_BATTERY early in the cases reads NORMAL here. The CommLost flag from
  // SetFaultConfig({true, 0, 0}) is still set.
  const auto v = m->GetRackState().Instances[0];
  EXPECT_TRUE(v.SNMPConfig.Faults.CommLost);
  EXPECT_TRUE(v.PhysicsConfig.ChaosMode);
  EXPECT_EQ(v.Snapshot.OperatingMode, "RANDOM_PHYSICS");
  EXPECT_EQ(v.Snapshot.PowerMode, "NORMAL");  // ResetAllAlarms restores NORMAL
}

TEST_F(RackOperations, NetworkReconfiguration) {
  const auto ports = racktest::freeUDPPorts(3);
  // The forged IDs and the blank engine ID check that UpdateNetworkConfig keeps the instance's own
  // ID, name and engine ID, whatever the caller sends.
  auto cfgWith = [&](int port) {
    snmpengine::Config c = m->GetRackState().Instances[0].SNMPConfig;
    c.BindMode = snmpengine::kBindSpecificIPv4;
    c.BindIP = "127.0.0.1";
    c.Port = port;
    c.V3.EngineIDHex = "";  // keeps the instance's engine ID
    c.InstanceID = "forged";
    c.InstanceName = "forged";
    return c;
  };
  // The engine ID is captured before any change, so that every later view can be compared with it.
  const std::string engineID = m->GetRackState().Instances[0].SNMPConfig.V3.EngineIDHex;

  // Stopped: the new endpoint is stored, nothing starts.
  auto stopped = m->UpdateNetworkConfig("ups-01", cfgWith(ports[0]));
  ASSERT_TRUE(stopped.Err.ok());
  // While the instance is stopped, the new port is only stored and the instance stays Stopped.
  EXPECT_EQ(stopped.View.SNMPState, "Stopped");
  EXPECT_EQ(stopped.View.SNMPConfig.Port, ports[0]);
  EXPECT_EQ(stopped.View.SNMPConfig.InstanceID, "ups-01");
  EXPECT_EQ(stopped.View.SNMPConfig.InstanceName, "UPS-01");
  EXPECT_EQ(stopped.View.SNMPConfig.V3.EngineIDHex, engineID);

  // Running: moves to the new endpoint.
  ASSERT_TRUE(m->StartInstance("ups-01").Err.ok());
  // The move happens while the instance is running, so the view must show it still Running and
  // bound to the new port.
  auto moved = m->UpdateNetworkConfig("ups-01", cfgWith(ports[1]));
  ASSERT_TRUE(moved.Err.ok());
  EXPECT_EQ(moved.View.SNMPState, "Running");
  EXPECT_EQ(moved.View.BoundPort, ports[1]);
  // A real snmpget proves that the agent answers on the new port, not just that the view says so.
  auto get = racktest::runConcurrently({racktest::netsnmpCommand(
      "snmpget", "-v2c -c qorvix 127.0.0.1:" + std::to_string(ports[1]) + " 1.3.6.1.2.1.1.7.0")});
  EXPECT_EQ(get[0].exitCode, 0) << get[0].out;

  // A taken port: the error, the port error state, and the configuration saved.
  const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The blocker holds ports[2] on loopback during the update, so the agent's bind must fail. It is
  // closed only after the call returns.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(ports[2]));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto clash = m->UpdateNetworkConfig("ups-01", cfgWith(ports[2]));
  ::close(blocker);
  ASSERT_FALSE(clash.Err.ok());
  EXPECT_EQ(clash.View.SNMPState, "Port Error");
  EXPECT_FALSE(clash.View.SNMPError.empty());
  // Reading the file back shows that even a move that failed to bind stores the new port, while
  // AutoStart keeps its value.
  auto saved = rack::loadRackFile(state.rackFile());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((**saved).Instances[0].SNMP.Port, ports[2]);
  EXPECT_TRUE((**saved).Instances[0].AutoStart);  // unchanged by a failed move

  // An invalid configuration changes nothing in the agent but is reported.
  snmpengine::Config bad = cfgWith(ports[0]);
  // A trap target with no host is rejected before anything is applied. The view still shows
  // ports[2], left by the failed move above.
  bad.TrapTargets = {":162"};
  auto rejected = m->UpdateNetworkConfig("ups-01", bad);
  ASSERT_FALSE(rejected.Err.ok());
  EXPECT_EQ(rejected.Err.error().Message(), "missing host in trap target \":162\"");
  EXPECT_EQ(rejected.View.SNMPConfig.Port, ports[2]);
  (void)m->StopInstance("ups-01");
}

// Each case is a listener or trap change that must be refused. After every one, the agent keeps
// running on the good port with no trap targets, and the file keeps the same values.
TEST_F(RackOperations, RefusedListenerChangesKeepTheRunningAndSavedOne) {
  const int port = racktest::freeUDPPorts(1)[0];
  snmpengine::Config good = m->GetRackState().Instances[0].SNMPConfig;
  good.BindMode = snmpengine::kBindSpecificIPv4;
  good.BindIP = "127.0.0.1";
  good.Port = port;
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", good).Err.ok());
  ASSERT_TRUE(m->StartInstance("ups-01").Err.ok());
  const std::string savedBefore = state.read();
  const struct {
    int64_t port;
    std::vector<std::string> traps;
    const char* error;
  } cases[] = {
      {0, {}, "UDP port 0 is out of range (use 1-65535)"},
      {-5, {}, "UDP port -5 is out of range (use 1-65535)"},
      {70000, {}, "UDP port 70000 is out of range (use 1-65535)"},
      {port, {"127.0.0.1:162", "127.0.0.1:99999"},
       "invalid port \"99999\" in trap target \"127.0.0.1:99999\" (use 1-65535)"},
      {port, {"foo bar"}, "invalid host \"foo bar\" in trap target \"foo bar\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Every case starts from the good configuration, so only the one bad field differs.
    snmpengine::Config bad = good;
    bad.Port = c.port;
    bad.TrapTargets = c.traps;
    auto r = m->UpdateNetworkConfig("ups-01", bad);
    ASSERT_FALSE(r.Err.ok());
    EXPECT_EQ(r.Err.error().Message(), c.error);
    EXPECT_EQ(r.View.SNMPState, "Running");
    EXPECT_EQ(r.View.BoundPort, port);
    EXPECT_EQ(r.View.SNMPConfig.Port, port);
    EXPECT_TRUE(r.View.SNMPConfig.TrapTargets.empty());
  }
  // After all the refusals, the file still holds the port and the empty trap list stored before
  // the loop.
  auto saved = rack::loadRackFile(state.rackFile());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((**saved).Instances[0].SNMP.Port, port);
  EXPECT_TRUE((**saved).Instances[0].SNMP.TrapTargets.empty());
  (void)savedBefore;
  (void)m->StopInstance("ups-01");
}

TEST_F(RackOperations, PlaybookByIDOrFileName) {
  const std::string before = state.read();
  m->ClearInspectorEvents();
  // A playbook can be chosen by its scenario ID or by its file name with the .yaml extension.
  for (const std::string key : {"01-mains-fail-to-depleted", "03-overload-and-bypass.yaml"}) {
    auto v = m->SelectPlaybook("ups-01", key);
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_FALSE(v->PlaybookState.ScenarioID.empty());
  }
  // The lookup is case sensitive: the same ID in upper case is not found.
  EXPECT_FALSE(m->SelectPlaybook("ups-01", "01-MAINS-FAIL-TO-DEPLETED").ok());  // exact match only
  auto c = m->ControlPlaybook("ups-01", "play");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_TRUE(c->PlaybookState.Playing);
  // "play" is accepted, but "stop" is refused with its own message.
  auto bad = m->ControlPlaybook("ups-01", "stop");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "unsupported playbook command \"stop\"");
  // Neither selecting nor playing a playbook rewrites the rack file.
  EXPECT_FALSE(savedSince(before));  // playbooks are not kept across restarts
  // The simulator's log lines reach the inspector as events of the instance.
  bool loaded = false;
  for (const auto& e : m->GetInspectorEvents()) {
    if (e.Category == "PLAYBOOK" && e.Operation == "LOAD" && e.InstanceID == "ups-01" && e.InstanceName == "UPS-01") {
      loaded = true;
    }
  }
  EXPECT_TRUE(loaded);
}

TEST_F(RackOperations, TestTrap) {
  // With no trap targets nothing is sent. The result is dereferenced without an ok() check, so a
  // failure here would not be caught first.
  EXPECT_EQ(m->SendTestTrap("ups-01")->Total, 0);  // no receivers

  const TrapReceiver receiver;
  ASSERT_GE(receiver.fd, 0);
  const int rx = receiver.fd;

  snmpengine::Config cfg = m->GetRackState().Instances[0].SNMPConfig;
  cfg.VersionMode = "v2c";
  cfg.TrapTargets = {receiver.address};
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", cfg).Err.ok());
  // The instance is renamed so that the received datagram must carry the new name rather than the
  // default one.
  ASSERT_TRUE(m->RenameInstance("ups-01", "Trap Source").ok());
  m->ClearInspectorEvents();
  auto sent = m->SendTestTrap("ups-01");
  ASSERT_TRUE(sent.ok()) << sent.error().Message();
  EXPECT_EQ(sent->Sent, 1);
  EXPECT_EQ(sent->Total, 1);
  char buf[2048];
  // recv waits up to the receiver's 5 s timeout. n <= 0 means no trap arrived in that time.
  const ssize_t n = ::recv(rx, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  const std::string datagram(buf, static_cast<size_t>(n));
  // The search runs on the raw bytes of the datagram, so it only shows the name appears somewhere
  // in it.
  EXPECT_NE(datagram.find("Trap Source"), std::string::npos);  // sysName.0 carries the instance name
  // A state change of the simulator leaves as a trap through the agent.
  ASSERT_TRUE(m->SetPowerMode("ups-01", "ON_BATTERY").ok());
  const ssize_t n2 = ::recv(rx, buf, sizeof buf, 0);
  EXPECT_GT(n2, 0);
  const auto events = m->GetInspectorEvents();
  // Clearing the events at 533 means exactly these two remain: the test trap, then
  // upsTrapOnBattery.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Category, "TRAP");
  EXPECT_EQ(events[0].InstanceID, "ups-01");
  EXPECT_EQ(events[0].InstanceName, "Trap Source");
  EXPECT_EQ(events[0].PrimaryOID, "1.3.6.1.2.1.33.2.2");
  EXPECT_EQ(events[1].Category, "TRAP");
  EXPECT_EQ(events[1].PrimaryOID, "1.3.6.1.2.1.33.2.1");  // upsTrapOnBattery
}

// A receiver named by a host name is looked up in the background: the test
// trap's call does not wait for it, and a name that never resolves (RFC 6761's
// .invalid) is reported as an inspector event, then by the next test trap.
TEST_F(RackOperations, TestTrapToANameThatNeverResolves) {
  const TrapReceiver receiver;
  ASSERT_GE(receiver.fd, 0);
  const int rx = receiver.fd;
  const std::string& loopback = receiver.address;

  snmpengine::Config cfg = m->GetRackState().Instances[0].SNMPConfig;
  cfg.VersionMode = "v2c";
  // The host name has no port, so it is reported as "nothing.invalid:162", with port 162 filled
  // in.
  cfg.TrapTargets = {"nothing.invalid", loopback};
  ASSERT_TRUE(m->UpdateNetworkConfig("ups-01", cfg).Err.ok());
  m->ClearInspectorEvents();

  // The first call does not wait for the lookup. The loopback trap is sent, the name is listed as
  // pending, and no failure is known yet.
  auto first = m->SendTestTrap("ups-01");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->Sent, 1);
  EXPECT_EQ(first->Total, 2);
  EXPECT_TRUE(first->Failures.empty());
  EXPECT_EQ(first->Pending, std::vector<std::string>{"nothing.invalid:162"});
  char buf[2048];
  EXPECT_GT(::recv(rx, buf, sizeof buf, 0), 0);

  std::string dropped;
  // The loop polls for up to 1000 × 10 ms = 10 s for the DROP event that reports the failed
  // lookup.
  for (int i = 0; i < 1000 && dropped.empty(); ++i) {
    for (const auto& e : m->GetInspectorEvents()) {
      if (e.Category == "DROP" && e.Operation == "TRAP") dropped = e.Summary;
    }
    if (dropped.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // rfind(prefix, 0) == 0 tests for a prefix only, because the resolver's text after "(" is not
  // fixed.
  EXPECT_EQ(dropped.rfind("Trap 1.3.6.1.2.1.33.2.2 not sent: nothing.invalid:162: could not resolve nothing.invalid (",
                          0),
            0u)
      << dropped;

  // Now that the lookup has failed, the second call reports it under Failures instead of Pending.
  // The loopback trap still goes out.
  auto second = m->SendTestTrap("ups-01");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->Sent, 1);
  EXPECT_EQ(second->Total, 2);
  EXPECT_TRUE(second->Pending.empty());
  ASSERT_EQ(second->Failures.size(), 1u);
  EXPECT_EQ(second->Failures[0].rfind("nothing.invalid:162: could not resolve nothing.invalid (", 0), 0u)
      << second->Failures[0];
  EXPECT_GT(::recv(rx, buf, sizeof buf, 0), 0);
}

TEST_F(RackOperations, WalkImportAndItsEvent) {
  const std::string walk = state.dir() + "/dump.snmpwalk";
  // Only two of the three lines parse. The garbage line is skipped, so ImportedCount is 2.
  std::ofstream(walk) << "SNMPv2-MIB::sysDescr.0 = STRING: Lab UPS\n"
                         ".1.3.6.1.4.1.318.1.1.1.2.2.1.0 = Gauge32: 87\n"
                         "garbage line\n";
  m->ClearInspectorEvents();
  auto file = m->ImportSNMPWalkFile("ups-01", walk);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_EQ(file->ImportedCount, 2);
  auto text = m->ImportSNMPWalkText("ups-01", "iso.3.6.1.2.1.1.5.0 = STRING: \"walked\"\n");
  ASSERT_TRUE(text.ok());
  // A file the page read itself is a file import under its (base) name, never a pasted walk.
  auto picked = m->ImportSNMPWalkFileText("ups-01", "C:\\lab/rack 7\\pdu\x01.walk", "iso.3.6.1.2.1.1.6.0 = STRING: \"here\"\n");
  ASSERT_TRUE(picked.ok());
  // A missing file fails with a message that begins "open snmpwalk file ".
  auto missing = m->ImportSNMPWalkFile("ups-01", state.dir() + "/absent.walk");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message().rfind("open snmpwalk file ", 0), 0u);
  // An unknown instance also fails. No failed import adds an inspector event.
  EXPECT_FALSE(m->ImportSNMPWalkFileText("ups-99", "x.walk", "").ok());

  const auto events = m->GetInspectorEvents();
  ASSERT_EQ(events.size(), 3u);  // none for the failed imports
  EXPECT_EQ(events[0].Summary, "Imported 2 OIDs from .snmpwalk into UPS-01 (dump.snmpwalk)");
  EXPECT_EQ(events[1].Summary, "Imported 1 OIDs from pasted walk into UPS-01");
  EXPECT_EQ(events[2].Summary, "Imported 1 OIDs from .snmpwalk into UPS-01 (pdu.walk)");
  for (const auto& e : events) {
    EXPECT_EQ(e.Category, "MIB");
    EXPECT_EQ(e.Operation, "SNMPWALK_IMPORT");
  }
  // An OID taken from a walk is listed under the module SNMPWALK.
  auto page = m->GetOIDTable("ups-01", "1.3.6.1.4.1.318.1.1.1.2.2.1.0", 0, 0);
  ASSERT_EQ(page->Nodes.size(), 1u);
  EXPECT_EQ(page->Nodes[0].Module, "SNMPWALK");

  // Imported values are replayed at the next start, until cleared.
  auto reloaded = state.newManager();
  EXPECT_EQ(reloaded->GetOIDTable("ups-01", "1.3.6.1.4.1.318.1.1.1.2.2.1.0", 0, 0)->MatchedCount, 1);
  ASSERT_TRUE(reloaded->ClearImportedWalk("ups-01").ok());
  EXPECT_EQ(reloaded->GetOIDTable("ups-01", "1.3.6.1.4.1.318.1.1.1.2.2.1.0", 0, 0)->MatchedCount, 0);
}

TEST_F(RackOperations, OIDTablePaging) {
  // Offset 0 with limit 0 returns every node, which serves as the reference listing for the pages
  // below.
  auto all = m->GetOIDTable("ups-01", "", 0, 0);
  ASSERT_TRUE(all.ok());
  const int64_t total = all->TotalCount;
  ASSERT_GT(total, 20);
  EXPECT_EQ(all->MatchedCount, total);
  EXPECT_EQ(static_cast<int64_t>(all->Nodes.size()), total);
  EXPECT_EQ(total, m->GetRackState().Instances[0].OIDCount);

  // Each row is offset, limit, expected first index and expected count. Offset total-2 with limit
  // 5 yields the last 2 nodes. A negative offset starts at 0. An offset past the end is empty. A
  // limit of 0 or -1 returns everything from the offset on.
  const struct {
    int64_t offset, limit;
    int64_t firstIndex, count;
  } pages[] = {
      {total - 2, 5, total - 2, 2}, {-4, 3, 0, 3}, {total + 50, 5, 0, 0}, {5, 0, 5, total - 5}, {0, -1, 0, total},
  };
  for (const auto& p : pages) {
    auto page = m->GetOIDTable("ups-01", "", p.offset, p.limit);
    SCOPED_TRACE(std::to_string(p.offset) + "/" + std::to_string(p.limit));
    EXPECT_EQ(page->TotalCount, total);
    EXPECT_EQ(page->MatchedCount, total);
    ASSERT_EQ(static_cast<int64_t>(page->Nodes.size()), p.count);
    if (p.count > 0) {
      // The page's first node must be the node at that index in the full listing, so the order is
      // the same on every call.
      EXPECT_EQ(page->Nodes[0].OIDStr, all->Nodes[static_cast<size_t>(p.firstIndex)].OIDStr);
    }
  }

  // Filters: any letter case, by OID text, name, module or value text.
  auto lower = [](std::string s) { return common::ToLower(s); };
  // Filters are trimmed and compared in any letter case, so "  UPSINPUT  " must match like
  // "upsinput".
  for (const std::string filter : {"ups", "  UPSINPUT  ", "1.3.6.1.2.1.33", "SNMPv2-MIB"}) {
    auto page = m->GetOIDTable("ups-01", filter, 0, 0);
    SCOPED_TRACE(filter);
    EXPECT_GT(page->MatchedCount, 0);
    EXPECT_LT(page->MatchedCount, total);
    EXPECT_EQ(static_cast<int64_t>(page->Nodes.size()), page->MatchedCount);
    const std::string f = lower(std::string(common::TrimSpace(filter)));
    for (const auto& n : page->Nodes) {
      // Every returned node must contain the filter in its OID text, name, module or the text form
      // of its value.
      const bool hit = lower(n.OIDStr).find(f) != std::string::npos || lower(n.Name).find(f) != std::string::npos ||
                       lower(n.Module).find(f) != std::string::npos ||
                       lower(common::TextForm(n.Value)).find(f) != std::string::npos;
      EXPECT_TRUE(hit) << n.OIDStr;
    }
  }
  // An OID with a leading dot finds what the same OID without it finds.
  for (const char* dotted : {".1.3.6.1.2.1.33.1.3.3.1", ".1.3.6.1.2.1.1.5.0"}) {
    SCOPED_TRACE(dotted);
    const auto withDot = m->GetOIDTable("ups-01", dotted, 0, 0);
    const auto without = m->GetOIDTable("ups-01", dotted + 1, 0, 0);
    EXPECT_GT(withDot->MatchedCount, 0);
    EXPECT_EQ(withDot->MatchedCount, without->MatchedCount);
  }
  // A filter that matches nothing gives an empty page, even with a nonzero offset and limit.
  auto none = m->GetOIDTable("ups-01", "no-such-text-anywhere", 3, 10);
  EXPECT_EQ(none->MatchedCount, 0);
  EXPECT_TRUE(none->Nodes.empty());
  // An unknown instance returns an error, which is read directly without an ok() check.
  EXPECT_EQ(m->GetOIDTable("gone", "", 0, 0).error().Message(), "virtual UPS instance not found");
}

}  // namespace
