// The controls that act, driven by Net-SNMP's snmpset through a real rack:
// the spin lock over every version, a self-test whose completion trap reaches
// snmptrapd, and countdowns that the page cancels and a restart drops.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../snmpengine/process_support.h"
#include "common/text.h"
#include "rack_test_support.h"

namespace {

using racktest::StateDir;

constexpr const char* kWrite = "rw-Tam3391";
const std::string kSpinLockAndTest =
    " 1.3.6.1.2.1.33.1.7.2.0 i %d 1.3.6.1.2.1.33.1.7.1.0 o 1.3.6.1.2.1.33.1.7.7.3";

class RackControls : public testing::Test {
 protected:
  void SetUp() override { racktest::World::Get(); }

  // ups-01 on a free loopback port; the write community and the v3 user may
  // write; traps go to `trapPort` when given.
  void configure(rack::Manager& m, int trapPort = 0) {
    snmpengine::Config c = m.GetRackState().Instances[0].SNMPConfig;
    c.BindMode = snmpengine::kBindSpecificIPv4;
    c.BindIP = "127.0.0.1";
    c.Port = racktest::freeUDPPort();
    c.WriteCommunity = kWrite;
    c.V3.WriteAccess = true;
    if (trapPort != 0) {
      c.TrapTargets = {"127.0.0.1:" + std::to_string(trapPort)};
      c.VersionMode = snmpengine::kVersionV1V2c;  // community traps, which snmptrapd takes without a user
    }
    ASSERT_TRUE(m.UpdateNetworkConfig("ups-01", c).Err.ok());
    cfg_ = c;
    target_ = " 127.0.0.1:" + std::to_string(c.Port);
  }
  std::string v3() const {
    return "-v3 -l authPriv -u " + cfg_.V3.Username + " -a SHA-256 -A '" + cfg_.V3.AuthPassphrase + "' -x AES -X '" +
           cfg_.V3.PrivPassphrase + "'";
  }
  racktest::ToolRun run(const std::string& tool, const std::string& args) const {
    return racktest::runConcurrently({racktest::netsnmpCommand(tool, args)})[0];
  }
  std::string get(const std::string& oids) const { return run("snmpget", "-v2c -c qorvix -Oqv" + target_ + oids).out; }
  std::string set(const std::string& auth, const std::string& bindings) const {
    return run("snmpset", auth + target_ + bindings).out;
  }
  // Whether the inspector holds an event of exactly this summary (and
  // category, when one is named).
  static bool inspected(const rack::Manager& m, const std::string& summary, const std::string& category = "") {
    for (const auto& e : m.GetInspectorEvents())
      if (e.Summary == summary && (category.empty() || e.Category == category)) return true;
    return false;
  }
  static std::string spinLockAndTest(int lock) {
    char buf[160];
    std::snprintf(buf, sizeof buf, kSpinLockAndTest.c_str(), lock);
    return buf;
  }

  // ups-01 as a unit of `module`, configured as above and started.
  std::unique_ptr<rack::Manager> startUnit(const StateDir& state, const std::string& module, int trapPort = 0) {
    auto m = state.newManager();
    if (!m || !m->SetInstanceMIB("ups-01", module, 1).ok()) {
      ADD_FAILURE() << "no " << module << " unit";
      return nullptr;
    }
    configure(*m, trapPort);
    m->Start();
    return m;
  }

  snmpengine::Config cfg_;
  std::string target_;
  const std::string apc = " 1.3.6.1.4.1.318.1.1.1.";
  const std::string rw = std::string("-v2c -c ") + kWrite;
};

TEST_F(RackControls, WrongSpinLockRefusesTheWholeSetOverEveryVersion) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  configure(*m);
  m->Start();
  const struct {
    const char* version;
    std::string auth;
    const char* reason;
  } cases[] = {
      {"v1", std::string("-v1 -c ") + kWrite, "badValue"},
      {"v2c", std::string("-v2c -c ") + kWrite, "Reason: inconsistentValue"},
      {"v3", v3(), "Reason: inconsistentValue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string out = set(c.auth, spinLockAndTest(9));
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_NE(out.find("Failed object: .1.3.6.1.2.1.33.1.7.2.0"), std::string::npos) << out;  // index 1
    // Neither binding took effect: the lock did not move, no test runs.
    EXPECT_EQ(get(" 1.3.6.1.2.1.33.1.7.2.0 1.3.6.1.2.1.33.1.7.3.0"), "1\n6\n");
  }
  bool refusalLogged = false;
  for (const auto& e : m->GetInspectorEvents())
    refusalLogged |= e.Summary.find("SET refused: inconsistentValue at 1 (upsTestSpinLock.0 is 1, not 9)") !=
                     std::string::npos;
  EXPECT_TRUE(refusalLogged);
  m->Stop();
}

// snmptrapd on a free loopback port, logging each trap on one line:
// "TRAP ~<binding>~<binding>..."; stopped by its process when it goes.
struct TrapReceiver {
  proctest::TempDir dir;
  int port = racktest::freeUDPPort();
  std::unique_ptr<proctest::Server> server;

  static bool available() { return proctest::haveTool("/usr/sbin/snmptrapd"); }
  TrapReceiver() {
    std::ofstream(dir.path() + "/trapd.conf") << "disableAuthorization yes\n";
    server = std::make_unique<proctest::Server>(
        std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-Lo", "-C", "-c", dir.path() + "/trapd.conf", "-n",
                                 "-On", "-F", "TRAP %V~%v\n", "udp:127.0.0.1:" + std::to_string(port)},
        proctest::netsnmpEnv(dir.path()), dir.path() + "/trapd.log");
  }
  bool ready() { return server->ok() && server->WaitForLog("NET-SNMP version"); }
};

TEST_F(RackControls, SelfTestUnderTheSpinLockCompletesAndTrapReachesSnmptrapd) {
  if (!TrapReceiver::available()) GTEST_SKIP() << "snmptrapd not installed";
  TrapReceiver trapd;
  proctest::Server& receiver = *trapd.server;
  const int trapPort = trapd.port;
  ASSERT_TRUE(trapd.ready()) << receiver.Log();

  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  configure(*m, trapPort);
  m->Start();
  const std::string out = set(std::string("-v2c -c ") + kWrite, spinLockAndTest(1));
  ASSERT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_EQ(get(" 1.3.6.1.2.1.33.1.7.2.0 1.3.6.1.2.1.33.1.7.3.0"), "2\n5\n");  // moved by one; inProgress
  auto view = m->GetRackState().Instances[0];
  ASSERT_TRUE(view.Controls.SelfTest);
  // The completion trap carries the whole test group, passed.
  ASSERT_TRUE(receiver.WaitForLog("OID: .1.3.6.1.2.1.33.2.2~", std::chrono::seconds(40))) << receiver.Log();
  EXPECT_TRUE(receiver.WaitForLog("~.1.3.6.1.2.1.33.1.7.3.0 = INTEGER: 1~")) << receiver.Log();
  EXPECT_EQ(get(" 1.3.6.1.2.1.33.1.7.1.0 1.3.6.1.2.1.33.1.7.2.0 1.3.6.1.2.1.33.1.7.3.0 1.3.6.1.2.1.33.1.7.4.0"),
            ".1.3.6.1.2.1.33.1.7.7.3\n2\n1\n\"Passed\"\n");
  m->Stop();
  receiver.Stop();
}

TEST_F(RackControls, ACountdownStartedBySetIsCancelledOnThePage) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  configure(*m);
  m->Start();
  ASSERT_EQ(set(std::string("-v2c -c ") + kWrite, " 1.3.6.1.2.1.33.1.8.2.0 i 600").find("Error"), std::string::npos);
  auto view = m->GetRackState().Instances[0];
  ASSERT_TRUE(view.Controls.Countdown);
  EXPECT_EQ(view.Controls.Countdown->Kind, "shutdown");
  auto cancelled = m->CancelCountdown("ups-01");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled->Controls.Countdown);
  EXPECT_EQ(cancelled->Snapshot.PowerMode, "NORMAL");
  EXPECT_EQ(get(" 1.3.6.1.2.1.33.1.8.2.0"), "-1\n");
  m->Stop();
}

// Settings are the unit's configuration and last; a countdown is an action
// under way, which a restart aborts.
TEST_F(RackControls, ARunningCountdownDoesNotSurviveARestartButASettingDoes) {
  StateDir state;
  {
    auto m = state.newManager();
    ASSERT_TRUE(m);
    configure(*m);
    m->Start();
    const std::string out =
        set(std::string("-v2c -c ") + kWrite, " 1.3.6.1.2.1.33.1.8.2.0 i 600 1.3.6.1.2.1.33.1.9.7.0 i 9");
    ASSERT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(get(" 1.3.6.1.2.1.33.1.8.2.0"), "600\n");
    m->Stop();
  }
  auto m = state.newManager();
  ASSERT_TRUE(m);
  m->Start();
  EXPECT_FALSE(m->GetRackState().Instances[0].Controls.Countdown);
  EXPECT_EQ(get(" 1.3.6.1.2.1.33.1.8.2.0 1.3.6.1.2.1.33.1.9.7.0"), "-1\n9\n");
  m->Stop();
}

// The vendors' commands as shutdown software sends them, module by module:
// each acts through the power modes, and the module's own status object and
// countdown objects read what the MIB says. XUPS-MIB goes over v1, as NUT's
// `pw` mapping drives it.
TEST_F(RackControls, VendorCommandsActThroughThePowerModes) {
  const std::string xups = " 1.3.6.1.4.1.534.1.", cps = " 1.3.6.1.4.1.3808.1.1.1.",
                    socomec = " 1.3.6.1.4.1.4555.1.1.7.1.";
  const struct {
    const char* module;
    const char* version;
    const char* command;
    std::string bindings;
    const char* mode;  // reached at once, or within seconds for a countdown or test
    std::string read;  // and these objects read
    const char* reads;
  } steps[] = {
      {"PowerNet-MIB", "-v2c", "off now", apc + "6.2.1.0 i 2", "OUTPUT_OFF", apc + "4.1.1.0", "7\n"},
      {"PowerNet-MIB", "-v2c", "on", apc + "6.2.6.0 i 2", "NORMAL", apc + "4.1.1.0", "2\n"},
      {"PowerNet-MIB", "-v2c", "simulated power failure", apc + "6.2.4.0 i 2", "ON_BATTERY", apc + "4.1.1.0", "3\n"},
      // NUT's load.off and load.on: 1 s countdowns; xupsOutputSource none(2) / normal(3).
      {"XUPS-MIB", "-v1", "load.off", xups + "9.1.0 i 1", "OUTPUT_OFF", xups + "4.5.0" + xups + "9.1.0", "2\n0\n"},
      {"XUPS-MIB", "-v1", "load.on", xups + "9.2.0 i 1", "NORMAL", xups + "4.5.0" + xups + "9.2.0", "3\n0\n"},
      {"XUPS-MIB", "-v1", "off countdown", xups + "9.1.0 i 600", "NORMAL", xups + "9.1.0", "600\n"},
      {"XUPS-MIB", "-v1", "0 cancels it", xups + "9.1.0 i 0", "NORMAL", xups + "9.1.0", "0\n"},
      {"XUPS-MIB", "-v1", "to bypass", xups + "9.5.0 i 1", "BYPASS", xups + "4.5.0", "4\n"},
      // xupsTestStart reads the last test requested, xupsTestBatteryStatus its result.
      {"XUPS-MIB", "-v1", "battery test passes", xups + "8.1.0 i 1", "BYPASS", xups + "8.1.0" + xups + "8.2.0", "1\n2\n"},
      // upsBaseOutputStatus off(6) / onLine(2).
      {"CPS-MIB", "-v2c", "off now", cps + "6.2.1.0 i 2", "OUTPUT_OFF", cps + "4.1.1.0", "6\n"},
      {"CPS-MIB", "-v2c", "on", cps + "6.2.6.0 i 2", "NORMAL", cps + "4.1.1.0", "2\n"},
      {"CPS-MIB", "-v2c", "sleep countdown", cps + "6.2.7.0 i 600", "NORMAL", cps + "6.2.7.0", "600\n"},
      {"CPS-MIB", "-v2c", "-1 cancels it", cps + "6.2.7.0 i -1", "NORMAL", cps + "6.2.7.0", "-1\n"},
      {"CPS-MIB", "-v2c", "diagnostics", cps + "7.2.2.0 i 2", "NORMAL", cps + "7.2.3.0" + cps + "6.2.1.0", "4\n1\n"},
      // upsOutputSource onBypass(6) / onInverter(3) / off(8).
      {"SOCOMECUPS-MIB", "-v2c", "on bypass", socomec + "7.1.0 i 6", "BYPASS", socomec + "4.1.0", "6\n"},
      {"SOCOMECUPS-MIB", "-v2c", "on inverter", socomec + "7.1.0 i 7", "NORMAL", socomec + "4.1.0", "3\n"},
      {"SOCOMECUPS-MIB", "-v2c", "standby off", socomec + "7.1.0 i 2", "OUTPUT_OFF", socomec + "4.1.0", "8\n"},
      {"SOCOMECUPS-MIB", "-v2c", "normal", socomec + "7.1.0 i 4", "NORMAL", socomec + "4.1.0", "3\n"},
      {"SOCOMECUPS-MIB", "-v2c", "alarm reset", socomec + "7.1.0 i 5", "NORMAL", socomec + "4.1.0" + socomec + "7.1.0", "3\n5\n"},
  };
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  configure(*m);
  m->Start();
  std::string module = "UPS-MIB";
  auto mode = [&] { return m->GetRackState().Instances[0].Snapshot.PowerMode; };
  for (const auto& s : steps) {
    if (s.module != module) {
      module = s.module;
      ASSERT_TRUE(m->SetInstanceMIB("ups-01", module, 1).ok()) << module;
    }
    SCOPED_TRACE(module + " " + s.command);
    const std::string out = set(std::string(s.version) + " -c " + kWrite, s.bindings);
    ASSERT_EQ(out.find("Error"), std::string::npos) << out;
    std::string reads;
    for (int i = 0; i < 80 && (mode() != s.mode || (reads = get(s.read)) != s.reads); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(mode(), s.mode);
    EXPECT_EQ(reads, s.reads);
  }
  // SOCOMEC's standby off waits upsShutdownDelay; normal mode calls it off.
  ASSERT_EQ(set(rw, socomec + "7.2.0 i 600" + socomec + "7.1.0 i 2").find("Error"), std::string::npos);
  auto countdown = m->GetRackState().Instances[0].Controls.Countdown;
  ASSERT_TRUE(countdown);
  EXPECT_EQ(countdown->Kind, "shutdown");
  EXPECT_EQ(countdown->Remaining, 600);
  ASSERT_EQ(set(rw, socomec + "7.1.0 i 4").find("Error"), std::string::npos);
  EXPECT_FALSE(m->GetRackState().Instances[0].Controls.Countdown);
  EXPECT_EQ(mode(), "NORMAL");
  EXPECT_TRUE(inspected(*m, "load on bypass (SET upsControlStatusControl.0 = 6 from 127.0.0.1)", "CONTROL"));
  m->Stop();
}

// PowerNet-MIB's commands read back their no-op value, refuse what the
// unit's state forbids, and run the diagnostics.
TEST_F(RackControls, PowerNetCommandsSwitchTheOutputAndRunDiagnostics) {
  StateDir state;
  auto m = startUnit(state, "PowerNet-MIB");
  ASSERT_TRUE(m);
  for (const std::string& command : {apc + "6.2.1.0 i 2", apc + "6.2.6.0 i 2", apc + "6.2.4.0 i 2"})
    ASSERT_EQ(set(rw, command).find("Error"), std::string::npos) << command;
  // The commands read their no-op value back.
  EXPECT_EQ(get(apc + "6.2.1.0" + apc + "6.2.6.0" + apc + "6.2.4.0"), "1\n1\n1\n");
  EXPECT_TRUE(inspected(*m, "output off (SET upsAdvControlUpsOff.0 = 2 from 127.0.0.1)", "CONTROL"));

  // Conserving the battery only means something on battery.
  ASSERT_TRUE(m->SetPowerMode("ups-01", "NORMAL").ok());
  std::string out = set(rw, apc + "6.1.1.0 i 2");
  EXPECT_NE(out.find("Reason: inconsistentValue"), std::string::npos) << out;
  out = set(rw, apc + "6.2.1.0 i 5");  // a synchronized group, which this unit is not in
  EXPECT_NE(out.find("Reason: inconsistentValue"), std::string::npos) << out;
  // On battery it switches off, and the output returns with the utility.
  ASSERT_TRUE(m->SetPowerMode("ups-01", "ON_BATTERY").ok());
  ASSERT_EQ(set(rw, apc + "6.1.1.0 i 2").find("Error"), std::string::npos);
  EXPECT_EQ(m->GetRackState().Instances[0].Snapshot.PowerMode, "OUTPUT_OFF");
  ASSERT_TRUE(m->SetUtilityPresent("ups-01", true).ok());
  EXPECT_EQ(m->GetRackState().Instances[0].Snapshot.PowerMode, "NORMAL");

  // Diagnostics: in progress, then ok.
  ASSERT_EQ(set(rw, apc + "7.2.2.0 i 2").find("Error"), std::string::npos);
  EXPECT_EQ(get(apc + "7.2.3.0"), "4\n");
  std::string result;
  for (int i = 0; i < 80 && (result = get(apc + "7.2.3.0")) == "4\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(result, "1\n");
  // upsAdvTestLastDiagnosticsDate: today, in the MIB's mm/dd/yy.
  EXPECT_EQ(get(apc + "7.2.4.0"), "\"" + common::FormatMonthDayYear(std::chrono::system_clock::now()) + "\"\n");
  m->Stop();
}

// CPS-MIB's runtime estimation: on battery with the result in progress, and
// cancelled back to mains with invalidEstimation and upsEstimationAbort; only
// a completed one is dated.
TEST_F(RackControls, CPSRuntimeEstimationRunsAndIsCancelled) {
  if (!TrapReceiver::available()) GTEST_SKIP() << "snmptrapd not installed";
  TrapReceiver trapd;
  ASSERT_TRUE(trapd.ready()) << trapd.server->Log();
  StateDir state;
  auto m = startUnit(state, "CPS-MIB", trapd.port);
  ASSERT_TRUE(m);
  const std::string cps = " 1.3.6.1.4.1.3808.1.1.1.", command = cps + "7.2.6.0",
                    readBack = cps + "7.2.7.0" + cps + "7.2.8.0";
  EXPECT_EQ(get(readBack), "1\n\"\"\n");
  ASSERT_TRUE(m->SetTelemetrySlider("ups-01", "battery_capacity_pct", 100).ok());
  ASSERT_EQ(set(rw, command + " i 2").find("Error"), std::string::npos);
  EXPECT_EQ(m->GetRackState().Instances[0].Snapshot.PowerMode, "ON_BATTERY");
  EXPECT_EQ(get(readBack), "3\n\"\"\n");  // estimationInProgress
  ASSERT_EQ(set(rw, command + " i 3").find("Error"), std::string::npos);
  EXPECT_EQ(m->GetRackState().Instances[0].Snapshot.PowerMode, "NORMAL");
  EXPECT_EQ(get(readBack + command), "2\n\"\"\n1\n");  // invalidEstimation; the command reads its no-op value
  EXPECT_TRUE(trapd.server->WaitForLog("OID: .1.3.6.1.4.1.3808.0.37~", std::chrono::seconds(10))) << trapd.server->Log();
  EXPECT_TRUE(inspected(*m, "runtime calibration aborted (SET upsAdvanceTestRuntimeEstimation.0 = 3 from 127.0.0.1)"));
  m->Stop();
}

// The vendor's own traps and status go with the power modes: upsTurnedOff and
// upsTurnedOn around an off command, upsSleeping and upsWokeUp around a sleep,
// while upsBasicOutputStatus reads off(7) and timedSleeping(5).
TEST_F(RackControls, PowerNetOffAndSleepSendTheirTrapsAndStatus) {
  if (!TrapReceiver::available()) GTEST_SKIP() << "snmptrapd not installed";
  TrapReceiver trapd;
  ASSERT_TRUE(trapd.ready()) << trapd.server->Log();
  StateDir state;
  auto m = startUnit(state, "PowerNet-MIB", trapd.port);
  ASSERT_TRUE(m);
  const struct {
    const char* command;
    std::string bindings;
    const char* outputStatus;  // upsBasicOutputStatus
    const char* trap;          // snmpTrapOID.0 as snmptrapd logs it
  } steps[] = {
      {"off now", apc + "6.2.1.0 i 2", "7\n", "OID: .1.3.6.1.4.1.318.0.12~"},     // upsTurnedOff
      {"on", apc + "6.2.6.0 i 2", "2\n", "OID: .1.3.6.1.4.1.318.0.30~"},          // upsTurnedOn
      {"sleep", apc + "6.2.3.0 i 2", "5\n", "OID: .1.3.6.1.4.1.318.0.13~"},       // upsSleeping
      {"woken up", apc + "6.2.6.0 i 2", "2\n", "OID: .1.3.6.1.4.1.318.0.14~"},    // upsWokeUp
      {"reboot", apc + "6.2.2.0 i 2", "8\n", "OID: .1.3.6.1.4.1.318.0.15~"},      // upsRebootStarted
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    const std::string out = set(rw, s.bindings);
    ASSERT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(get(apc + "4.1.1.0"), s.outputStatus);
    EXPECT_TRUE(trapd.server->WaitForLog(s.trap, std::chrono::seconds(10))) << trapd.server->Log();
  }
  m->Stop();
}

}  // namespace
