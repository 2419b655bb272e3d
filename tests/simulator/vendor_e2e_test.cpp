// Each shipped vendor module with its shipped profile, seen from outside: a
// simulator over the tree the catalogue builds, served by the SNMP agent on
// loopback, driven through power modes, sliders and alarms, and read back
// with Net-SNMP's snmpget. Traps travel through the agent to snmptrapd.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "../snmpengine/process_support.h"
#include "mibcontainer/container.h"
#include "simulator/simulator.h"
#include "snmpengine/agent.h"

using namespace simulator;

namespace {

// Fixed install paths; tests that need a tool skip when haveTool does not find it.
const std::string kSnmpGet = "/usr/bin/snmpget";
const std::string kSnmpTrapd = "/usr/sbin/snmptrapd";

// Resolves a path under the source tree named by the CORVANE_SOURCE_DIR macro, so the seeds are
// found whatever the working directory.
std::string source(const std::string& rel) { return std::string(CORVANE_SOURCE_DIR) + "/" + rel; }

// A loopback port (UDP or TCP) that nothing holds at the moment of asking.
int freeLoopbackPort(int type) {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. The socket
  // is closed before returning, so the caller binds the port afterwards.
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // sin_port is in network byte order.
  return ntohs(a.sin_port);
}

// The shipped catalogue, scanned once per test program (the APC module alone
// takes seconds to parse).
const mibcontainer::Container& catalogue() {
  // A function-local static set by a lambda runs the scan only on the first call, and every later
  // call reuses it; the container is allocated once and kept for the rest of the program.
  static const mibcontainer::Container* c = [] {
    mibcontainer::ScanOptions o;
    o.WorkerPath = std::string(CORVANE_BINARY_DIR) + "/corvane-mibscan";
    auto* cat = new mibcontainer::Container(
        mibcontainer::ContainerPaths{source("seeds/mibs_base"), source("seeds/mibs_vendors"),
                                     source("seeds/profiles"), source("seeds/scenarios")},
        o);
    auto r = cat->RefreshContainer();
    // A failed refresh adds one test failure and still returns the container.
    if (!r.ok()) ADD_FAILURE() << "catalogue refresh (is corvane-mibscan built?): " << r.error().Message();
    return cat;
  }();
  return *c;
}

// One simulated UPS served on 127.0.0.1 at a port of the system's choosing,
// its traps going out through the agent.
struct Instance {
  // The same tree object goes to the agent and to the simulator, so simulator writes show up in
  // the agent's replies.
  std::shared_ptr<oidtree::Tree> tree;
  std::unique_ptr<snmpengine::Agent> agent;
  std::shared_ptr<Simulator> sim;
  int port = 0;

  // Every setup error adds a failure and returns early, leaving sim null; callers test inst.sim
  // before use.
  Instance(const std::string& module, int phases, std::vector<std::string> trapTargets = {}) {
    auto built = catalogue().BuildTree(module, phases);
    if (!built.ok()) {
      ADD_FAILURE() << module << ": " << built.error().Message();
      return;
    }
    tree = *built;
    snmpengine::Config cfg = snmpengine::DefaultConfig("ups-e2e", "UPS-E2E", 0);
    cfg.BindMode = snmpengine::kBindSpecificIP;
    cfg.BindIP = "127.0.0.1";
    // snmpget and snmptable below query with community public.
    cfg.ReadCommunity = "public";
    // Entries are "host:port" strings; the default is empty, so only the snmptrapd test sends
    // traps out.
    cfg.TrapTargets = std::move(trapTargets);
    auto a = snmpengine::NewAgent(tree, nullptr, cfg);
    if (!a.ok()) {
      ADD_FAILURE() << a.error().Message();
      return;
    }
    agent = std::move(*a);
    auto st = agent->Start();
    if (!st.ok()) {
      ADD_FAILURE() << st.error().Message();
      return;
    }
    // Read after Start, since the port is the one the agent actually bound.
    port = agent->BoundPort();
    // The trap hook holds a raw Agent pointer and ignores SendTrap's result; the destructor drops
    // the simulator reference before stopping the agent for that reason.
    snmpengine::Agent* ag = agent.get();
    sim = Simulator::New("ups-e2e", "UPS-E2E", module, phases, tree, catalogue().GetProfile(module),
                         [ag](const std::string& oid, const std::vector<oidtree::VarBind>& vbs) {
                           (void)ag->SendTrap(oid, vbs);
                         },
                         nullptr);
  }
  ~Instance() {
    sim.reset();
    if (agent) (void)agent->Stop();
  }
};

// "OID = TYPE: value" lines of one snmpget call, keyed by OID.
std::map<std::string, std::string> snmpget(int port, const std::vector<std::string>& oids, std::string& raw) {
  // A fresh temporary directory per call is handed to netsnmpEnv for the child's environment.
  proctest::TempDir dir;
  // -On prints numeric OIDs with a leading dot, -Oe prints enum values as numbers, and -Ot prints
  // TimeTicks as raw hundredths. Timeout is 2 s with one retry.
  std::vector<std::string> argv = {kSnmpGet, "-v2c", "-c", "public", "-t", "2", "-r", "1", "-On", "-Oe", "-Ot",
                                   "127.0.0.1:" + std::to_string(port)};
  for (const auto& o : oids) argv.push_back(o);
  const proctest::Output out = proctest::run(argv, proctest::netsnmpEnv(dir.path()));
  // Both streams are kept for failure messages only; parsing uses stdout.
  raw = out.out + out.err;
  std::map<std::string, std::string> m;
  std::istringstream in(out.out);
  for (std::string line; std::getline(in, line);) {
    // Lines without " = " are skipped. ".1.3.6.1.2.1.33.1.4.1.0 = INTEGER: 3" maps that OID, dot
    // included, to "INTEGER: 3".
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    m[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return m;
}

// What a check expects: the exact "TYPE: value" text, kAbsent for an
// instance the agent does not have, kTicks, or a prefix ending in '*'.
const std::string kAbsent = "<absent>";
// Any TimeTicks value (the uptime of the last synchronisation).
const std::string kTicks = "<ticks>";

// One OID without its leading dot, and its expected text in one of the forms runVendor
// understands.
struct Check {
  std::string oid;
  std::string want;
};

// act may be null, as in every defaults step, and then only the checks run.
struct Step {
  std::string what;
  std::function<void(Simulator&)> act;
  std::vector<Check> checks;
};

struct VendorCase {
  std::string module;
  int phases;
  std::vector<Step> steps;
};

// One Instance lives through all steps of a case, so each step sees the state every earlier act
// left. All of a step's OIDs go into a single snmpget call.
void runVendor(const VendorCase& vc) {
  // GTEST_SKIP in a void helper returns from it and marks the test skipped.
  if (!proctest::haveTool(kSnmpGet)) GTEST_SKIP() << "snmpget not installed";
  Instance inst(vc.module, vc.phases);
  ASSERT_TRUE(inst.sim) << vc.module;
  for (const Step& step : vc.steps) {
    SCOPED_TRACE(vc.module + ": " + step.what);
    if (step.act) step.act(*inst.sim);
    std::vector<std::string> oids;
    // The leading dot matches the keys snmpget -On prints.
    for (const Check& c : step.checks) oids.push_back("." + c.oid);
    std::string raw;
    const auto got = snmpget(inst.port, oids, raw);
    for (const Check& c : step.checks) {
      auto it = got.find("." + c.oid);
      // A missing key means snmpget printed nothing for that OID, for instance on a timeout; the
      // raw output is shown.
      ASSERT_NE(it, got.end()) << c.oid << "\n" << raw;
      if (c.want == kAbsent) {
        // v2c reports a missing instance as an exception value, which snmpget prints starting "No
        // Such Instance" or "No Such Object".
        EXPECT_TRUE(it->second.rfind("No Such Instance", 0) == 0 || it->second.rfind("No Such Object", 0) == 0)
            << c.oid << " = " << it->second;
      } else if (c.want == kTicks) {
        // With -Ot, TimeTicks print as bare digits, so any non-empty all-digit value passes; an
        // INTEGER keeps its "INTEGER: " prefix and fails.
        EXPECT_TRUE(!it->second.empty() && it->second.find_first_not_of("0123456789") == std::string::npos)
            << c.oid << " = " << it->second;
      } else if (!c.want.empty() && c.want.back() == '*') {
        // A trailing '*' turns the rest into a prefix: "INTEGER: *" accepts "INTEGER: 1234".
        EXPECT_EQ(it->second.rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << c.oid << " = " << it->second;
      } else {
        EXPECT_EQ(it->second, c.want) << c.oid;
      }
    }
  }
}

// Each builder returns a step action. An ASSERT inside the lambda ends only the lambda, so a
// rejected value is reported and the step's checks still run.
auto mode(const char* m) {
  return [m](Simulator& s) { ASSERT_TRUE(s.SetPowerMode(m).ok()); };
}
auto alarm(const char* k, bool on) {
  return [k, on](Simulator& s) { ASSERT_TRUE(s.SetAlarm(k, on).ok()); };
}
auto slider(const char* k, double v) {
  return [k, v](Simulator& s) { ASSERT_TRUE(s.SetSlider(k, v).ok()); };
}
// The comma fold runs the actions left to right, so all(mode(...), slider(...)) sets the mode
// before the slider.
template <typename... F>
std::function<void(Simulator&)> all(F... fs) {
  return [=](Simulator& s) { (fs(s), ...); };
}
// Steps the clock one second at a time, n times; ticks(2) after ON_BATTERY makes the
// seconds-on-battery value read 2.
auto ticks(int n) {
  return [n](Simulator& s) {
    for (int i = 0; i < n; ++i) s.StepTick(std::chrono::seconds(1));
  };
}
auto resetAlarms() {
  return [](Simulator& s) { s.ResetAllAlarms(); };
}

// Expected text in snmpget's -Oe form, e.g. I(3) is "INTEGER: 3" and G(0) is "Gauge32: 0".
std::string I(int64_t v) { return "INTEGER: " + std::to_string(v); }
std::string G(int64_t v) { return "Gauge32: " + std::to_string(v); }
// snmpget -Ot prints TimeTicks as a bare number of hundredths.
std::string T(int64_t v) { return std::to_string(v); }
// The leading dot matches -On output.
std::string OIDv(const std::string& v) { return "OID: ." + v; }
// A PowerNet state-flag string with '1' at the given positions (1 = leftmost).
std::string flags(std::initializer_list<int> ones) {
  // 64 '0' characters with '1' at the given 1-based positions, quoted as snmpget prints a string;
  // flags({4, 6, 19}) sets indices 3, 5 and 18.
  std::string f(64, '0');
  for (int p : ones) f[static_cast<size_t>(p - 1)] = '1';
  return "STRING: \"" + f + "\"";
}

const std::string U = "1.3.6.1.2.1.33.1.";

}  // namespace

TEST(VendorEndToEnd, UPSMIB) {
  // Three phases, so phase-table rows .1 to .3 exist. Sliders show up scaled and rounded: 47.4 V
  // reads 474 and 40.4 °C reads 40. ResetAllAlarms also leaves OUTPUT_OFF, restoring 230 V output
  // and 0 seconds on battery.
  runVendor({"UPS-MIB", 3, {
      {"defaults", nullptr, {
          {U + "1.1.0", "STRING: \"Generic IETF UPS\""}, {U + "4.1.0", I(3)}, {U + "4.2.0", I(500)},
          {U + "2.5.0", I(545)}, {U + "2.3.0", I(45)}, {U + "2.1.0", I(2)}, {U + "4.4.1.4.3", I(378)},
          {U + "4.4.1.3.2", I(16)}, {U + "3.3.1.3.3", I(230)}, {U + "3.3.1.5.1", I(378)}, {U + "6.1.0", G(0)},
          {U + "6.2.1.2.1", kAbsent}, {U + "6.2.1.2.3", kAbsent}}},
      {"on battery", mode("ON_BATTERY"), {
          {U + "4.1.0", I(5)}, {U + "3.3.1.3.1", I(0)}, {U + "3.3.1.3.3", I(0)}, {U + "3.3.1.2.2", I(0)},
          {U + "4.4.1.2.3", I(230)}, {U + "4.4.1.3.1", I(16)}, {U + "3.3.1.4.2", I(16)}, {U + "2.1.0", I(2)},
          {U + "5.1.0", I(0)}, {U + "5.3.1.2.2", I(0)}, {U + "2.2.0", I(0)}}},
      {"two seconds on battery", ticks(2), {{U + "2.2.0", I(2)}}},
      {"sliders", all(slider("battery_capacity_pct", 19), slider("temperature_c", 40.4),
                      slider("battery_voltage", 47.4), slider("output_load_pct", 60)), {
          {U + "2.1.0", I(3)}, {U + "2.4.0", I(19)}, {U + "2.7.0", I(40)}, {U + "2.5.0", I(474)},
          {U + "4.4.1.5.2", I(60)}, {U + "4.4.1.4.1", I(540)}}},
      {"two alarms", all(alarm("OVERTEMP", true), alarm("OVERLOAD", true)), {
          {U + "6.1.0", G(2)}, {U + "6.2.1.2.1", OIDv(U + "6.3.8")}, {U + "6.2.1.2.2", OIDv(U + "6.3.5")},
          {U + "6.2.1.3.1", kTicks}, {U + "6.2.1.2.3", kAbsent}}},
      {"one cleared", alarm("OVERLOAD", false), {
          {U + "6.1.0", G(1)}, {U + "6.2.1.2.1", OIDv(U + "6.3.5")}, {U + "6.2.1.2.2", kAbsent}}},
      {"output off", mode("OUTPUT_OFF"), {
          {U + "4.1.0", I(2)}, {U + "4.4.1.2.1", I(0)}, {U + "4.4.1.3.3", I(0)}, {U + "4.4.1.5.2", I(0)},
          {U + "4.2.0", I(0)}}},
      {"reset all alarms", resetAlarms(), {
          {U + "4.1.0", I(3)}, {U + "6.1.0", G(0)}, {U + "6.2.1.2.1", kAbsent}, {U + "4.4.1.2.1", I(230)},
          {U + "4.4.1.5.1", I(60)}, {U + "2.2.0", I(0)}, {U + "3.3.1.3.2", I(230)}}},
  }});
}

TEST(VendorEndToEnd, XUPSMIB) {
  // The XUPS-MIB subtree; checks under U confirm the UPS-MIB objects are served beside it.
  const std::string X = "1.3.6.1.4.1.534.1.";
  // One phase. Runtime at 2.1.0 reads 2700 for 45 minutes and 600 after the slider sets 10, so it
  // is in seconds. ON_BATTERY at 18 % fills two rows of the X alarm table, 7.3 and 7.4, with no
  // UPS-MIB alarm. BATTERY_FAULT puts 7.23 in the second row and adds one UPS-MIB alarm row.
  runVendor({"XUPS-MIB", 1, {
      {"defaults", nullptr, {
          {X + "2.1.0", I(2700)}, {X + "2.2.0", I(55)}, {X + "2.4.0", I(100)}, {X + "3.1.0", I(500)},
          {X + "3.4.1.2.1", I(230)}, {X + "4.1.0", I(42)}, {X + "4.5.0", I(3)}, {X + "2.5.0", I(3)},
          {X + "6.1.0", I(26)}, {X + "2.7.0", I(2)}, {X + "7.1.0", G(0)}, {U + "4.1.0", I(3)},
          {X + "4.4.1.3.1", I(5)}, {X + "3.4.1.3.1", I(5)}}},
      {"on battery at 18 %", all(mode("ON_BATTERY"), slider("battery_capacity_pct", 18)), {
          {X + "4.5.0", I(5)}, {U + "4.1.0", I(5)}, {X + "2.5.0", I(2)}, {X + "7.1.0", G(2)},
          {X + "7.2.1.1.1", I(1)}, {X + "7.2.1.1.2", I(2)}, {X + "7.2.1.2.1", OIDv(X + "7.3")},
          {X + "7.2.1.2.2", OIDv(X + "7.4")}, {X + "7.2.1.3.2", kTicks}, {U + "6.1.0", G(0)},
          {X + "2.4.0", I(18)}, {X + "3.4.1.2.1", I(0)}}},
      {"battery fault", alarm("BATTERY_FAULT", true), {
          {X + "2.7.0", I(1)}, {X + "2.5.0", I(8)}, {X + "7.1.0", G(2)}, {X + "7.2.1.2.1", OIDv(X + "7.3")},
          {X + "7.2.1.2.2", OIDv(X + "7.23")}, {U + "6.1.0", G(1)}, {U + "6.2.1.2.1", OIDv(U + "6.3.1")}}},
      {"back to normal", all(alarm("BATTERY_FAULT", false), mode("NORMAL"), slider("battery_capacity_pct", 100)), {
          {X + "2.7.0", I(2)}, {X + "7.1.0", G(0)}, {X + "7.2.1.2.1", kAbsent}, {X + "4.5.0", I(3)},
          {X + "2.5.0", I(3)}}},
      {"bypass and runtime", all(mode("BYPASS"), slider("battery_runtime_min", 10)), {
          {X + "4.5.0", I(4)}, {U + "4.1.0", I(4)}, {X + "2.1.0", I(600)}, {U + "2.3.0", I(10)}}},
  }});
}

TEST(VendorEndToEnd, CPSMIB) {
  const std::string C = "1.3.6.1.4.1.3808.1.1.1.";
  runVendor({"CPS-MIB", 1, {
      {"defaults", nullptr, {
          {C + "4.1.1.0", I(2)}, {C + "2.2.4.0", T(270000)}, {C + "3.2.1.0", G(2300)}, {C + "2.2.2.0", I(545)},
          {C + "2.2.1.0", G(100)}, {C + "2.1.1.0", I(2)}, {C + "2.2.5.0", I(1)}, {C + "10.2.0", G(26)},
          {C + "2.2.3.0", G(26)}, {U + "4.1.0", I(3)}}},
      {"overload while online", alarm("OVERLOAD", true), {
          {C + "4.1.1.0", I(11)}, {U + "6.1.0", G(1)}, {U + "6.2.1.2.1", OIDv(U + "6.3.8")}}},
      {"on battery for three seconds", all(mode("ON_BATTERY"), ticks(3)), {
          {C + "4.1.1.0", I(3)}, {U + "4.1.0", I(5)}, {C + "2.1.2.0", T(300)}, {C + "3.2.1.0", G(0)},
          {C + "3.2.4.0", G(0)}, {U + "2.2.0", I(3)}, {C + "3.2.5.0", I(3)}}},
      {"overload cleared, back online", all(alarm("OVERLOAD", false), mode("NORMAL")), {
          {C + "4.1.1.0", I(2)}, {C + "2.1.2.0", T(0)}, {U + "6.1.0", G(0)}, {C + "3.2.5.0", I(3)},
          // 1134 W at 230 V: 4.9 A.
          {U + "4.4.1.3.1", I(49)}, {C + "4.2.4.0", G(49)}}},
      {"battery needs replacing", alarm("BATTERY_FAULT", true), {
          {C + "2.2.5.0", I(2)}, {C + "2.1.1.0", I(2)}, {U + "2.1.0", I(1)}}},
      {"output off", mode("OUTPUT_OFF"), {{C + "4.1.1.0", I(6)}, {C + "4.2.1.0", G(0)}, {C + "4.2.3.0", G(0)}}},
  }});
}

TEST(VendorEndToEnd, PowerNetMIB) {
  const std::string P = "1.3.6.1.4.1.318.1.1.1.";
  // The 64-character flag string changes with each step. ON_BATTERY plus BATTERY_LOW sets 1, 2 and
  // 3 and clears 4, BATTERY_FAULT adds 5, and the reset returns to {4, 6, 19}. OUTPUT_OFF leaves 6
  // and 58. Per-phase current goes from 16 to 31 tenths at 80 % load.
  runVendor({"PowerNet-MIB", 3, {
      {"defaults", nullptr, {
          {P + "11.1.1.0", flags({4, 6, 19})}, {P + "4.1.1.0", I(2)}, {P + "2.2.3.0", T(270000)},
          {P + "2.3.1.0", G(1000)}, {P + "3.2.1.0", G(230)}, {P + "3.3.1.0", G(2300)}, {P + "2.3.4.0", I(545)},
          {P + "2.2.8.0", I(55)}, {P + "2.1.1.0", I(2)}, {P + "2.2.4.0", I(1)},
          {P + "9.3.3.1.10.1.1.1", I(42)}, {U + "4.4.1.4.2", I(378)}, {U + "4.1.0", I(3)},
          // 378 W a phase at 230 V: 1.6 A on every MIB that reports it.
          {U + "4.4.1.3.3", I(16)}, {P + "4.3.4.0", G(16)}, {P + "4.2.4.0", G(2)}, {P + "9.3.3.1.4.1.1.3", I(16)},
          {P + "9.2.3.1.6.1.1.2", I(16)}, {P + "3.2.5.0", I(1)}}},
      {"on battery with low battery", all(mode("ON_BATTERY"), alarm("BATTERY_LOW", true)), {
          {P + "11.1.1.0", flags({1, 2, 3, 6, 19})}, {P + "4.1.1.0", I(3)}, {P + "2.1.1.0", I(3)},
          {P + "3.2.1.0", G(0)}, {U + "4.1.0", I(5)}, {U + "2.1.0", I(3)}, {P + "3.2.5.0", I(4)}}},
      {"battery needs replacing", alarm("BATTERY_FAULT", true), {
          {P + "11.1.1.0", flags({1, 2, 3, 5, 6, 19})}, {P + "2.2.4.0", I(2)}, {P + "2.1.1.0", I(2)},
          {U + "6.1.0", G(2)}}},
      {"reset all alarms", resetAlarms(), {
          {P + "11.1.1.0", flags({4, 6, 19})}, {P + "2.2.4.0", I(1)}, {P + "4.1.1.0", I(2)}, {P + "3.2.5.0", I(4)}}},
      {"load 80 %", slider("output_load_pct", 80), {
          {U + "4.4.1.3.1", I(31)}, {P + "4.3.4.0", G(31)}, {P + "9.3.3.1.4.1.1.2", I(31)}}},
      {"output off", mode("OUTPUT_OFF"), {
          {P + "11.1.1.0", flags({6, 58})}, {P + "4.1.1.0", I(7)}, {P + "4.2.1.0", G(0)}, {P + "4.3.3.0", G(0)}}},
      {"bypass with overload", all(mode("BYPASS"), alarm("OVERLOAD", true)), {
          {P + "11.1.1.0", flags({1, 6, 9, 12, 19})}, {P + "4.1.1.0", I(9)}, {U + "4.1.0", I(4)}}},
  }});
}

TEST(VendorEndToEnd, RIELLOUPSMIB) {
  const std::string R = "1.3.6.1.4.1.5491.10.1.";
  // The alarm time column here is an INTEGER, not TimeTicks, so only the type is checked.
  // BATTERY_DEPLETED raises the count to 3 with 6.3.4 in row 1, and the reset empties the table.
  runVendor({"RIELLOUPS-MIB", 1, {
      {"defaults", nullptr, {
          {R + "4.1.0", I(3)}, {R + "2.1.0", I(2)}, {R + "2.12.0", I(1)}, {R + "3.3.1.3.1", I(230)},
          {R + "4.2.0", I(500)}, {R + "2.5.0", I(545)}, {R + "10.1.0", I(26)}, {R + "6.1.0", G(0)},
          {U + "4.1.0", I(3)}, {U + "4.4.1.3.1", I(49)}, {R + "4.4.1.3.1", I(49)}}},
      {"on battery at 15 %", all(mode("ON_BATTERY"), slider("battery_capacity_pct", 15), ticks(2)), {
          {R + "4.1.0", I(5)}, {R + "2.1.0", I(3)}, {R + "2.12.0", I(0)}, {R + "2.4.0", I(15)},
          {R + "2.2.0", I(2)}, {U + "4.1.0", I(5)}}},
      {"overload and fan failure", all(alarm("OVERLOAD", true), alarm("FAN_FAILURE", true)), {
          {R + "6.1.0", G(2)}, {R + "6.2.1.2.1", OIDv(R + "6.3.7")}, {R + "6.2.1.2.2", OIDv(R + "6.3.8")},
          {R + "6.2.1.3.1", "INTEGER: *"}, {R + "6.2.1.2.3", kAbsent}}},
      {"depleted", alarm("BATTERY_DEPLETED", true), {
          {R + "2.1.0", I(4)}, {R + "2.12.0", I(0)}, {R + "6.1.0", G(3)}, {R + "6.2.1.2.1", OIDv(R + "6.3.4")}}},
      {"reset all alarms", resetAlarms(), {
          {R + "6.1.0", G(0)}, {R + "6.2.1.2.1", kAbsent}, {R + "4.1.0", I(3)}, {R + "2.1.0", I(3)}}},
  }});
}

TEST(VendorEndToEnd, SOCOMECUPSMIB) {
  const std::string S = "1.3.6.1.4.1.4555.1.1.7.1.";
  runVendor({"SOCOMECUPS-MIB", 1, {
      {"defaults", nullptr, {
          {S + "4.1.0", I(3)}, {S + "2.1.0", I(2)}, {S + "3.3.1.2.1", I(2300)}, {S + "2.6.0", I(260)},
          {S + "2.5.0", I(545)}, {S + "4.7.0", I(42)}, {S + "6.1.0", I(0)}, {S + "6.3.2.0", I(0)},
          {S + "6.2.1.4.1", kAbsent}, {U + "4.4.1.3.1", I(49)}, {S + "4.4.1.3.1", I(49)}}},
      {"on battery", mode("ON_BATTERY"), {{S + "4.1.0", I(3)}, {S + "2.1.0", I(5)}, {U + "4.1.0", I(5)}}},
      {"overload and low battery", all(alarm("OVERLOAD", true), alarm("BATTERY_LOW", true)), {
          {S + "6.3.2.0", I(1)}, {S + "6.3.14.0", I(1)}, {S + "6.1.0", I(2)}, {S + "2.1.0", I(6)},
          {S + "6.2.1.1.1", I(1)}, {S + "6.2.1.1.2", I(2)}, {S + "6.2.1.2.1", OIDv(S + "6.3.14")},
          {S + "6.2.1.2.2", OIDv(S + "6.3.2")}, {S + "6.2.1.3.2", kTicks}}},
      {"overload cleared", alarm("OVERLOAD", false), {
          {S + "6.3.2.0", I(0)}, {S + "6.1.0", I(1)}, {S + "6.2.1.2.2", kAbsent}, {S + "6.2.1.1.2", kAbsent}}},
      {"bypass", mode("BYPASS"), {{S + "4.1.0", I(6)}}},
      {"emergency power off", alarm("EPO_ACTIVE", true), {
          {S + "4.1.0", I(8)}, {S + "6.3.1.0", I(1)}, {S + "6.1.0", I(2)}, {S + "4.4.1.2.1", I(0)}}},
  }});
}

// A mode change reaches a real trap receiver through the agent.
TEST(VendorEndToEnd, ModeChangeTrapReachesSnmptrapd) {
  if (!proctest::haveTool(kSnmpTrapd)) GTEST_SKIP() << "snmptrapd not installed";
  proctest::TempDir dir;
  // UDP port for snmptrapd; the agent sends to it as a trap target.
  const int port = freeLoopbackPort(SOCK_DGRAM);
  // authCommunity log public lets snmptrapd log traps sent with community public.
  std::ofstream(dir.path() + "/trapd.conf") << "authCommunity log public\n";
  // -f stays in the foreground, -Lo logs to stdout, -C skips default config files, -n skips name
  // lookups and -On prints numeric OIDs. The -F format makes '~' the varbind separator, so one
  // trap is one line and can be matched as a substring.
  proctest::Server trapd({kSnmpTrapd, "-f", "-Lo", "-C", "-c", dir.path() + "/trapd.conf", "-n", "-On", "-F",
                          "TRAP %V~%v\n", "udp:127.0.0.1:" + std::to_string(port)},
                         proctest::netsnmpEnv(dir.path()), dir.path() + "/trapd.log");
  ASSERT_TRUE(trapd.ok());
  // Waiting for the startup banner means the receiver is listening before any trap is sent.
  ASSERT_TRUE(trapd.WaitForLog("NET-SNMP version")) << trapd.Log();

  Instance inst("UPS-MIB", 1, {"127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(inst.sim);
  ASSERT_TRUE(inst.sim->SetPowerMode("ON_BATTERY").ok());
  // The seconds-on-battery varbind is the last of the mode trap, so once it is logged the whole
  // trap is.
  ASSERT_TRUE(trapd.WaitForLog("~.1.3.6.1.2.1.33.1.2.2.0")) << trapd.Log();
  const std::string log = trapd.Log();
  // snmpTrapOID.0 first, then the mode trap's varbinds with mode 5, runtime 45 and 0 seconds, the
  // same values as the first step of the recorder test.
  EXPECT_NE(log.find("~.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.2.1.33.2.1~.1.3.6.1.2.1.33.1.4.1.0 = INTEGER: 5"
                     "~.1.3.6.1.2.1.33.1.2.3.0 = INTEGER: 45~.1.3.6.1.2.1.33.1.2.2.0 = INTEGER: 0"),
            std::string::npos)
      << log;
  trapd.Stop();
}

namespace {

// getline keeps empty fields in between but adds none for a trailing separator: "a,,b" gives three
// parts and "a,b\n" split on '\n' gives one.
std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

// A 3-phase PowerNet unit with input and output voltages off their defaults.
// Unbalanced phases, as 3-phase monitoring is tested; their means are 221 V
// and 228 V.
using PhaseVolts = std::array<double, 3>;
constexpr PhaseVolts kInputV{221, 214, 228}, kOutputV{228, 233, 223};

// After setting both voltages on each phase, the snapshot must hold each phase's own value and,
// for the unit as a whole, the phase means, 221 and 228.
void setPhaseVoltages(Simulator& s) {
  for (int k = 1; k <= 3; ++k) {
    // Phases are 1-based for SetPhaseSlider; the arrays are 0-based.
    ASSERT_TRUE(s.SetPhaseSlider(k, "input_voltage", kInputV[static_cast<size_t>(k - 1)]).ok());
    ASSERT_TRUE(s.SetPhaseSlider(k, "output_voltage", kOutputV[static_cast<size_t>(k - 1)]).ok());
  }
  const TelemetrySnapshot t = s.GetSnapshot().Telemetry;
  ASSERT_EQ(t.InputVoltageV, 221);
  ASSERT_EQ(t.OutputVoltageV, 228);
  ASSERT_EQ(t.Phases.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(t.Phases[k].InputVoltageV, kInputV[k]);
    ASSERT_EQ(t.Phases[k].OutputVoltageV, kOutputV[k]);
  }
}

}  // namespace

// Net-SNMP's snmptable groups a table's cells into rows by their suffix: the
// PowerNet phase tables show one row per phase, each with the phase's voltage.
TEST(VendorEndToEnd, SnmptableShowsThePowerNetPhases) {
  const std::string snmptable = "/usr/bin/snmptable";
  if (!proctest::haveTool(snmptable)) GTEST_SKIP() << "snmptable not installed";
  Instance inst("PowerNet-MIB", 3);
  ASSERT_TRUE(inst.sim);
  setPhaseVoltages(*inst.sim);
  proctest::TempDir dir;
  struct Table {
    const char* name;
    PhaseVolts volts;
  };
  // Tables are named, so snmptable needs the PowerNet-MIB text, loaded from the shipped folders
  // through -M and -m.
  for (const Table& t : {Table{"upsPhaseInputPhaseTable", kInputV}, Table{"upsPhaseOutputPhaseTable", kOutputV}}) {
    SCOPED_TRACE(t.name);
    // -Cf "," separates columns with commas, -CH drops the header line and -Ci adds the index as
    // the first column.
    const proctest::Output out = proctest::run(
        {snmptable, "-v2c", "-c", "public", "-t", "2", "-r", "1", "-M",
         source("seeds/mibs_base") + ":" + source("seeds/mibs_vendors"), "-m", "PowerNet-MIB", "-Cf", ",", "-CH",
         "-Ci", "127.0.0.1:" + std::to_string(inst.port), std::string("PowerNet-MIB::") + t.name},
        proctest::netsnmpEnv(dir.path()));
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : splitOn(out.out, '\n')) {
      // Skips blank lines and the "SNMP table" title line snmptable prints.
      if (line.empty() || line.rfind("SNMP table", 0) == 0) continue;
      rows.push_back(splitOn(line, ','));
    }
    ASSERT_EQ(rows.size(), 3u) << out.out;
    for (size_t k = 0; k < rows.size(); ++k) {
      // index, table index, phase index, voltage, ...
      ASSERT_GE(rows[k].size(), 4u) << out.out;
      // The row for phase k+1 has the index 1.1.k+1, with the phase number again in the third
      // column.
      EXPECT_EQ(rows[k][0], "1.1." + std::to_string(k + 1));
      EXPECT_EQ(rows[k][1], "1");
      EXPECT_EQ(rows[k][2], std::to_string(k + 1));
      // The voltages are whole numbers, so parsing the printed integer compares exactly.
      EXPECT_EQ(std::stod(rows[k][3]), t.volts[k]) << out.out;
    }
  }
}

// Network UPS Tools as a site runs it: the snmp-ups driver with the apcc
// mapping polls the unit, upsd serves what it read, upsc asks upsd. All of it
// in a temporary folder on free loopback ports, as the calling user.
TEST(VendorEndToEnd, NutApccReadsThePhasesAndTheCurrent) {
  // Debian's /sbin/upsd is a wrapper that reads /etc/nut; the daemon itself is beside the drivers.
  const std::string driver = "/lib/nut/snmp-ups", upsd = "/lib/nut/upsd", upsc = "/usr/bin/upsc";
  // Skips when any of the three NUT programs is missing.
  for (const auto& tool : {driver, upsd, upsc})
    if (!proctest::haveTool(tool)) GTEST_SKIP() << tool << " not installed (Debian nut-snmp, nut-server, nut-client)";
  Instance inst("PowerNet-MIB", 3);
  ASSERT_TRUE(inst.sim);
  setPhaseVoltages(*inst.sim);

  proctest::TempDir dir;
  const std::string d = dir.path();
  // TCP port for upsd, which upsc queries.
  const int upsdPort = freeLoopbackPort(SOCK_STREAM);
  // The [sim] section points the driver at the agent's port; pollfreq = 2 makes it poll every 2
  // seconds.
  std::ofstream(d + "/ups.conf") << "[sim]\n  driver = snmp-ups\n  port = 127.0.0.1:" << inst.port
                                 << "\n  community = public\n  snmp_version = v2c\n  mibs = apcc\n  pollfreq = 2\n";
  std::ofstream(d + "/upsd.conf") << "LISTEN 127.0.0.1 " << upsdPort << "\n";
  // An empty users file; the test only reads through upsc.
  std::ofstream(d + "/upsd.users") << "";
  const char* user = ::getenv("USER");
  // Both daemons run as the calling user given to -u, falling back to root when USER is unset or
  // empty.
  const std::string me = user && *user ? user : "root";
  // Config, state socket and pid files all go to the temporary folder.
  const std::vector<std::string> env = {"NUT_CONFPATH=" + d, "NUT_STATEPATH=" + d, "NUT_ALTPIDPATH=" + d,
                                        "PATH=/usr/bin:/bin"};

  // -a sim selects the [sim] section and -F keeps the driver in the foreground.
  proctest::Server drv({driver, "-a", "sim", "-u", me, "-F"}, env, d + "/driver.log");
  ASSERT_TRUE(drv.ok());
  // Polls up to 500 times at 20 ms, about 10 s, for the driver's socket in the state path; upsd
  // starts only once the socket exists, since it reads the driver through it.
  const auto socketUp = [&] {
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(d + "/snmp-ups-sim")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(socketUp()) << drv.Log();
  proctest::Server server({upsd, "-u", me, "-F"}, env, d + "/upsd.log");
  ASSERT_TRUE(server.ok());

  std::map<std::string, std::string> vars;
  std::string raw;
  // Runs upsc up to 100 times, 200 ms apart (about 20 s), until input.L3-L1.voltage appears. That
  // is the last phase voltage checked, and vars is rebuilt from each reply.
  for (int i = 0; i < 100 && !vars.count("input.L3-L1.voltage"); ++i) {
    const proctest::Output out = proctest::run({upsc, "sim@127.0.0.1:" + std::to_string(upsdPort)}, env);
    raw = out.out + out.err;
    vars.clear();
    for (const std::string& line : splitOn(out.out, '\n')) {
      const size_t colon = line.find(": ");
      // upsc prints "name: value" lines; the split is at the first ": ".
      if (colon != std::string::npos) vars[line.substr(0, colon)] = line.substr(colon + 2);
    }
    if (!vars.count("input.L3-L1.voltage")) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // A missing variable reads -1, so it fails every comparison below.
  const auto number = [&](const std::string& key) {
    auto it = vars.find(key);
    return it == vars.end() ? -1.0 : std::stod(it->second);
  };
  // NUT 2.8.0's apcc mapping names the three phase voltages L1-L2, L2-L3, L3-L1.
  const auto phases = inst.sim->GetSnapshot().Telemetry.Phases;
  ASSERT_EQ(phases.size(), 3u);
  const char* inputs[] = {"input.L1-L2.voltage", "input.L2-L3.voltage", "input.L3-L1.voltage"};
  const char* outputs[] = {"output.L1-L2.voltage", "output.L2-L3.voltage", "output.L3-L1.voltage"};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(number(inputs[k]), phases[k].InputVoltageV) << raw << drv.Log() << server.Log();
    EXPECT_EQ(number(outputs[k]), phases[k].OutputVoltageV) << raw;
  }
  // 378 W a phase at 228 V: 1.7 A, as the UPS-MIB reports it (upsOutputCurrent.1 = 17 tenths).
  std::string getRaw;
  // Reads the UPS-MIB current directly to tie its 17 tenths to the 1.7 A NUT reports.
  const auto rfc = snmpget(inst.port, {".1.3.6.1.2.1.33.1.4.4.1.3.1"}, getRaw);
  EXPECT_EQ(rfc.at(".1.3.6.1.2.1.33.1.4.4.1.3.1"), "INTEGER: 17") << getRaw;
  // Separates a missing or zero current (-1 or 0) from a wrong nonzero value.
  EXPECT_GT(number("output.current"), 0) << raw;
  EXPECT_DOUBLE_EQ(number("output.current"), 1.7) << raw;
  EXPECT_DOUBLE_EQ(number("output.L1.current"), 1.7) << raw;
  EXPECT_EQ(number("input.phases"), 3) << raw;
  // Stops upsd before the driver, the reverse of start order.
  server.Stop();
  drv.Stop();
}

// Every shipped profile's per-phase targets (a row 1 whose rows 2 and 3 the
// three-phase tree has: the UPS-MIB tables and each vendor's phase tables)
// carry each phase's own input and output voltage, load and current.
TEST(VendorEndToEnd, EveryProfileWritesEachPhaseRowFromItsOwnPhase) {
  // Telemetry keys that have one value per phase.
  const char* perPhase[] = {"input_voltage", "output_voltage", "output_load_pct", "output_current"};
  for (const auto& entry : std::filesystem::directory_iterator(source("seeds/profiles"))) {
    // Module name from the profile file name without its extension.
    const std::string module = entry.path().stem().string();
    SCOPED_TRACE(module);
    auto built = catalogue().BuildTree(module, 3);
    // A profile may wait for its MIB (NetVision's is not shipped).
    if (!built.ok() && built.error().Message().find("not found in container") != std::string::npos) continue;
    ASSERT_TRUE(built.ok()) << built.error().Message();
    const auto profile = catalogue().GetProfile(module);
    ASSERT_TRUE(profile);
    // No trap hook; only the tree values are checked.
    auto sim = Simulator::New("ups-phases", "UPS-PHASES", module, 3, *built, profile, nullptr, nullptr);
    setPhaseVoltages(*sim);
    // Phase 2 at 90 % makes load and current differ between phases too, so a row written from the
    // wrong phase is caught.
    ASSERT_TRUE(sim->SetPhaseSlider(2, "output_load_pct", 90).ok());
    const TelemetrySnapshot t = sim->GetSnapshot().Telemetry;
    ASSERT_EQ(t.Phases[1].OutputLoadPct, 90);
    // Value the target should hold for 0-based phase k; output current comes from that phase's
    // load and voltage through PhaseCurrentAmps with 3 phases.
    const auto phaseValue = [&](std::string_view key, size_t k) {
      const PhaseTelemetry& p = t.Phases[k];
      if (key == "input_voltage") return p.InputVoltageV;
      if (key == "output_voltage") return p.OutputVoltageV;
      if (key == "output_load_pct") return p.OutputLoadPct;
      return mibcontainer::PhaseCurrentAmps(p.OutputLoadPct, p.OutputVoltageV, 3);
    };
    int vendorRows = 0;
    for (const char* key : perPhase) {
      auto targets = profile->Telemetry.find(key);
      if (targets == profile->Telemetry.end()) continue;
      for (const auto& target : targets->second) {
        auto oid = oidtree::ParseOID(target.OID);
        ASSERT_TRUE(oid) << target.OID;
        // Only a target ending in 1 can be row 1 of a phase table; others are skipped.
        if (oid->ids().back() != 1) continue;
        for (uint32_t row = 1; row <= 3; ++row) {
          oidtree::OID at = *oid;
          // Replaces the last sub-identifier with the row, so rows 1 to 3 are tried in turn.
          at.ids().back() = row;
          const auto got = (*built)->Get(at);
          // Row 1 was already checked; a missing row 2 means a single-row target, not a phase
          // table.
          if (row > 1 && !got.Found()) break;  // not a phase table
          ASSERT_TRUE(got.Found()) << at.String();
          // Scale 0 counts as 1; at scale 10 a voltage of 221 must read 2210.
          const double scale = target.Scale == 0 ? 1 : target.Scale;
          // llround rounds the scaled value, so a scaled 16.4 expects 16.
          EXPECT_EQ(*oidtree::toInt64(got.Node->Value), std::llround(phaseValue(key, row - 1) * scale))
              << key << " " << at.String();
          // Counts row 3 of targets outside the UPS-MIB subtree, i.e. vendor tables that reach the
          // third phase.
          if (row == 3 && target.OID.rfind("1.3.6.1.2.1.33.", 0) != 0) ++vendorRows;
        }
      }
    }
    // The UPS-MIB profile has only the RFC 1628 tables.
    if (module != "UPS-MIB") EXPECT_GT(vendorRows, 0);
  }
}
