// Interoperability of the SNMPv3 agent with Net-SNMP's manager tools, over
// real loopback sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"
#include "snmpengine/agent.h"
#include "snmpengine/config.h"

using namespace snmpengine;

namespace {

constexpr const char* kSnmpGet = "/usr/bin/snmpget";
constexpr const char* kSnmpWalk = "/usr/bin/snmpwalk";
constexpr const char* kSnmpBulkWalk = "/usr/bin/snmpbulkwalk";
constexpr const char* kSnmpSet = "/usr/bin/snmpset";
constexpr const char* kAuthPass = "GlimTorq60817?";
constexpr const char* kPrivPass = "VendKops39052%";
constexpr int kTableRows = 30;

oidtree::Node node(const std::string& oid, const char* type, common::Value v) {
  oidtree::Node n;
  n.Oid = *oidtree::ParseOID(oid);
  n.ASNType = type;
  n.Value = std::move(v);
  return n;
}

std::shared_ptr<oidtree::Tree> testTree() {
  auto t = std::make_shared<oidtree::Tree>();
  std::vector<oidtree::Node> nodes = {
      node("1.3.6.1.2.1.1.1.0", "OctetString", std::string("Corvane test UPS")),
      node("1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{0}),
  };
  for (int i = 1; i <= kTableRows; ++i) {
    nodes.push_back(node("1.3.6.1.2.1.33.1.2." + std::to_string(i) + ".0", "Integer", int64_t{i * 10}));
  }
  // Past the walked subtree, so walks end by leaving it rather than at the tree's end.
  nodes.push_back(node("1.3.6.1.4.1.59999.1.0", "Integer", int64_t{1}));
  t->ReplaceAll(nodes);
  return t;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

std::vector<std::string> expectedTableLines() {
  std::vector<std::string> out;
  for (int i = 1; i <= kTableRows; ++i) {
    out.push_back(".1.3.6.1.2.1.33.1.2." + std::to_string(i) + ".0 " + std::to_string(i * 10));
  }
  return out;
}

struct Security {
  const char* level;
  const char* auth;  // Net-SNMP's spelling; the agent gets the same text
  const char* priv;
};

class NetSnmpV3 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!proctest::haveTool(kSnmpGet) || !proctest::haveTool(kSnmpWalk) || !proctest::haveTool(kSnmpBulkWalk)) {
      GTEST_SKIP() << "Net-SNMP tools (package snmp) not installed";
    }
  }

  void startAgent(const Security& s) {
    if (agent) (void)agent->Stop();
    Config cfg = DefaultConfig("ups-netsnmp-v3", "UPS-NETSNMP", 0);
    cfg.BindMode = kBindSpecificIPv4;
    cfg.BindIP = "127.0.0.1";
    cfg.VersionMode = kVersionV3;
    cfg.V3.SecurityLevel = s.level;
    cfg.V3.AuthProtocol = s.auth;
    cfg.V3.PrivProtocol = s.priv;
    cfg.V3.EngineBoots = 3;
    auto a = NewAgent(testTree(), [this](const PacketEvent& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
    }, cfg);
    ASSERT_TRUE(a.ok()) << a.error().Message();
    agent = std::move(*a);
    ASSERT_TRUE(agent->Start().ok());
    target = "udp:127.0.0.1:" + std::to_string(agent->BoundPort());
  }

  std::vector<std::string> securityArgs(const Security& s, const std::string& user = "upsmon",
                                        const std::string& authPass = kAuthPass) const {
    std::vector<std::string> a = {"-v3", "-l", s.level, "-u", user};
    if (std::string(s.level) != "noAuthNoPriv") {
      a.insert(a.end(), {"-a", s.auth, "-A", authPass});
    }
    if (std::string(s.level) == "authPriv") a.insert(a.end(), {"-x", s.priv, "-X", kPrivPass});
    return a;
  }

  proctest::Output tool(const char* path, const std::vector<std::string>& security,
                        const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {path, "-m", "", "-On", "-Oqt", "-t", "2", "-r", "1"};
    argv.insert(argv.end(), security.begin(), security.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    return proctest::run(argv, proctest::netsnmpEnv(dir.path()));
  }

  // The events so far, after waiting (up to 3 s) for at least `atLeast` of
  // them: an answer's event is raised once it has been sent, so a tool may
  // exit just before it.
  std::vector<PacketEvent> takeEvents(size_t atLeast = 0) {
    for (int i = 0; i < 150; ++i) {
      {
        std::lock_guard lock(mu);
        if (events.size() >= atLeast) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }

  void TearDown() override {
    if (agent) (void)agent->Stop();
  }

  proctest::TempDir dir;
  std::unique_ptr<Agent> agent;
  std::string target;
  std::mutex mu;
  std::vector<PacketEvent> events;
};

}  // namespace

TEST_F(NetSnmpV3, GetWalkAndBulkWalkForEverySecurityCombination) {
  const Security combos[] = {
      {"noAuthNoPriv", "", ""},       {"authNoPriv", "MD5", ""},     {"authNoPriv", "SHA", ""},
      {"authNoPriv", "SHA-256", ""},  {"authPriv", "MD5", "DES"},    {"authPriv", "MD5", "AES"},
      {"authPriv", "SHA", "DES"},     {"authPriv", "SHA", "AES"},    {"authPriv", "SHA-256", "DES"},
      {"authPriv", "SHA-256", "AES"},
  };
  for (const auto& s : combos) {
    SCOPED_TRACE(std::string(s.level) + " " + s.auth + " " + s.priv);
    startAgent(s);
    const auto sec = securityArgs(s);

    auto get = tool(kSnmpGet, sec, {target, "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0"});
    ASSERT_EQ(get.status, 0) << get.err;
    auto got = lines(get.out);
    ASSERT_EQ(got.size(), 2u) << get.out;
    EXPECT_EQ(got[0], ".1.3.6.1.2.1.1.1.0 \"Corvane test UPS\"");
    EXPECT_EQ(got[1].rfind(".1.3.6.1.2.1.1.3.0 ", 0), 0u) << got[1];

    auto walk = tool(kSnmpWalk, sec, {target, "1.3.6.1.2.1.33"});
    ASSERT_EQ(walk.status, 0) << walk.err;
    EXPECT_EQ(lines(walk.out), expectedTableLines());

    auto bulk = tool(kSnmpBulkWalk, sec, {"-Cr7", target, "1.3.6.1.2.1.33"});
    ASSERT_EQ(bulk.status, 0) << bulk.err;
    EXPECT_EQ(lines(bulk.out), expectedTableLines());

    // Every answer raised its event with the configured level (all of them
    // once the agent has stopped).
    (void)agent->Stop();
    int gets = 0, nexts = 0, bulks = 0;
    for (const auto& e : takeEvents()) {
      if (e.Category != "SNMP" || e.Operation == "REPORT") continue;
      EXPECT_EQ(e.Version, "v3");
      EXPECT_EQ(e.Summary.rfind(std::string("SNMPv3 (") + s.level + ") " + e.Operation + " ", 0), 0u) << e.Summary;
      gets += e.Operation == "GET";
      nexts += e.Operation == "GETNEXT";
      bulks += e.Operation == "GETBULK";
    }
    EXPECT_EQ(gets, 1);
    EXPECT_EQ(nexts, kTableRows + 1);
    EXPECT_EQ(bulks, (kTableRows + 6) / 7 + ((kTableRows % 7) == 0 ? 1 : 0));
  }
}

TEST_F(NetSnmpV3, WrongPassphraseAndUnknownUserAreReportedToTheManager) {
  const Security s{"authPriv", "SHA-256", "AES"};
  startAgent(s);
  takeEvents();

  auto wrong = tool(kSnmpGet, securityArgs(s, "upsmon", "WrongPassphrase1"), {target, "1.3.6.1.2.1.1.1.0"});
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.err.find("Authentication failure"), std::string::npos) << wrong.err;
  bool dropSeen = false;
  for (const auto& e : takeEvents()) {
    if (e.Category == "DROP" && e.Summary == "SNMPv3 USM wrong digest for user \"upsmon\"") dropSeen = true;
  }
  EXPECT_TRUE(dropSeen);

  auto unknown = tool(kSnmpGet, securityArgs(s, "nobody"), {target, "1.3.6.1.2.1.1.1.0"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.err.find("Unknown user name"), std::string::npos) << unknown.err;
}

// Net-SNMP learns engine ID, boots and time from the discovery report; told a
// time 151 s ahead it gets the time-window report, adopts the agent's clock
// and retries on its own.
TEST_F(NetSnmpV3, DiscoveryAndTimeWindowRecovery) {
  const Security s{"authPriv", "SHA", "AES"};
  startAgent(s);
  takeEvents();

  auto get = tool(kSnmpGet, securityArgs(s), {"-Dlcd_set_enginetime", target, "1.3.6.1.2.1.1.1.0"});
  ASSERT_EQ(get.status, 0) << get.err;
  // The debug lines name the engine ID, boots and time the manager stored.
  const std::string hex = agent->EngineIDHex();
  std::string spaced;
  for (size_t i = 0; i < hex.size(); i += 2) spaced += hex.substr(i, 2) + " ";
  // Boots 3 as configured, one more for the start.
  const std::string boots = std::to_string(agent->Config().V3.EngineBoots);
  EXPECT_EQ(boots, "4");
  const std::string learned = "lcd_set_enginetime: engineID " + spaced + ": boots=" + boots + ", time=";
  const size_t at = get.err.find(learned);
  ASSERT_NE(at, std::string::npos) << get.err;
  const uint32_t learnedTime = static_cast<uint32_t>(std::stoul(get.err.substr(at + learned.size())));
  EXPECT_LE(learnedTime, agent->EngineTime());
  auto discovery = takeEvents(2);  // the discovery report and the GET
  ASSERT_FALSE(discovery.empty());
  EXPECT_EQ(discovery[0].Summary, "SNMPv3 EngineID Discovery Report (" + hex + ")");

  const uint32_t ahead = agent->EngineTime() + 151;
  auto late = tool(kSnmpGet, securityArgs(s),
                   {"-e", "0x" + hex, "-Z", boots + "," + std::to_string(ahead), target, "1.3.6.1.2.1.1.1.0"});
  ASSERT_EQ(late.status, 0) << late.err;
  EXPECT_EQ(lines(late.out), std::vector<std::string>{".1.3.6.1.2.1.1.1.0 \"Corvane test UPS\""});
  auto ev = takeEvents(2);
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].Operation, "REPORT");
  EXPECT_EQ(ev[0].Summary, "SNMPv3 Time-Window Sync Report (usmStatsNotInTimeWindows)");
  EXPECT_EQ(ev.back().Operation, "GET");
}

// SET is refused at once, and the engine's objects and the USM statistics
// are readable over SNMPv3.
TEST_F(NetSnmpV3, SetIsRefusedAndEngineObjectsAreReadable) {
  const Security s{"authPriv", "SHA-256", "AES"};
  startAgent(s);
  auto set = tool(kSnmpSet, securityArgs(s), {target, "1.3.6.1.2.1.1.1.0", "s", "renamed"});
  EXPECT_NE(set.status, 0);
  EXPECT_NE(set.err.find("Reason: notWritable"), std::string::npos) << set.out << set.err;

  // An unknown user first, so usmStatsUnknownUserNames.0 is 1.
  auto stranger = tool(kSnmpGet, securityArgs(s, "stranger"), {target, "1.3.6.1.2.1.1.1.0"});
  EXPECT_NE(stranger.status, 0);
  auto get = tool(kSnmpGet, securityArgs(s),
                  {target, "1.3.6.1.6.3.10.2.1.2.0", "1.3.6.1.6.3.10.2.1.4.0", "1.3.6.1.6.3.15.1.1.3.0",
                   "1.3.6.1.6.3.15.1.1.4.0"});
  ASSERT_EQ(get.status, 0) << get.err;
  const auto got = lines(get.out);
  ASSERT_EQ(got.size(), 4u) << get.out;
  EXPECT_EQ(got[0], ".1.3.6.1.6.3.10.2.1.2.0 " + std::to_string(agent->Config().V3.EngineBoots));
  EXPECT_EQ(got[1], ".1.3.6.1.6.3.10.2.1.4.0 65507");
  EXPECT_EQ(got[2], ".1.3.6.1.6.3.15.1.1.3.0 1");
  // Every discovery of the tools so far counted (at least the two above).
  EXPECT_GE(std::stoul(got[3].substr(got[3].find(' ') + 1)), 2u) << got[3];
  auto walk = tool(kSnmpWalk, securityArgs(s), {target, "1.3.6.1.6.3"});
  ASSERT_EQ(walk.status, 0) << walk.err;
  auto walked = lines(walk.out);
  ASSERT_EQ(walked.size(), 14u) << walk.out;  // the thirteen objects, then the end of the view
  EXPECT_NE(walked.back().find("No more variables left in this MIB View"), std::string::npos);
}

// What snmpd answers, Net-SNMP's manager gets here too: a wrong instance of
// an engine object is noSuchInstance, and an unknown context is reported
// (and counted) instead of served from the tree.
TEST_F(NetSnmpV3, WrongInstancesAndUnknownContextsAnswerAsSnmpd) {
  const Security s{"authPriv", "SHA-256", "AES"};
  startAgent(s);
  auto get = tool(kSnmpGet, securityArgs(s),
                  {target, "1.3.6.1.6.3.10.2.1.1", "1.3.6.1.6.3.10.2.1.1.1", "1.3.6.1.6.3.15.1.1.4"});
  ASSERT_EQ(get.status, 0) << get.err;
  for (const auto& l : lines(get.out)) EXPECT_NE(l.find("No Such Instance"), std::string::npos) << l;
  EXPECT_EQ(lines(get.out).size(), 3u) << get.out;

  std::vector<std::string> inContext = securityArgs(s);
  inContext.insert(inContext.end(), {"-n", "bridge1"});
  auto other = tool(kSnmpGet, inContext, {target, "1.3.6.1.2.1.1.1.0"});
  EXPECT_NE(other.status, 0);
  EXPECT_EQ(other.out.find("Corvane test UPS"), std::string::npos) << other.out;
  EXPECT_NE(other.err.find("Bad context specified"), std::string::npos) << other.err;  // as from snmpd
  auto counted = tool(kSnmpGet, securityArgs(s), {target, "1.3.6.1.6.3.12.1.5.0"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_NE(counted.out.find(".1.3.6.1.6.3.12.1.5.0 "), std::string::npos) << counted.out;
  EXPECT_EQ(counted.out.find(".1.3.6.1.6.3.12.1.5.0 0"), std::string::npos) << counted.out;
}
