// The agent against the Net-SNMP command-line tools as real managers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <thread>

#include "agent_test_support.h"
#include "common/text.h"

using namespace agenttest;

namespace {

// Builds a Net-SNMP transport address of the form "udp:host:port", which the tools take in place
// of a bare host name.
std::string endpoint(const std::string& host, int port) { return "udp:" + host + ":" + std::to_string(port); }
// Only the IPv6 loopback is used; the brackets keep the address's colons apart from the port
// separator.
std::string endpoint6(int port) { return "udp6:[::1]:" + std::to_string(port); }

// The line Net-SNMP prints for a node (numeric OIDs, TimeTicks as a number).
std::string expectedLine(const oidtree::Node& n) {
  // FillVarBind gives the typed value the agent would send for this node, so the expected text
  // follows the node's ASN type rather than how its value is stored.
  oidtree::VarBind vb;
  oidtree::FillVarBind(n, vb);
  std::string v;
  switch (vb.Type) {
    case tag::kInteger: v = "INTEGER: " + std::to_string(std::get<int64_t>(vb.Value)); break;
    case tag::kOctetString: v = "STRING: \"" + std::get<std::string>(vb.Value) + "\""; break;
    case tag::kObjectIdentifier: v = "OID: " + std::get<std::string>(vb.Value); break;
    case tag::kIpAddress: v = "IpAddress: " + std::get<std::string>(vb.Value); break;
    case tag::kCounter32: v = "Counter32: " + std::to_string(std::get<uint64_t>(vb.Value)); break;
    case tag::kGauge32: v = "Gauge32: " + std::to_string(std::get<uint64_t>(vb.Value)); break;
    // No type prefix here: the walks run with -Ot, and Net-SNMP then prints TimeTicks as a bare
    // number.
    case tag::kTimeTicks: v = std::to_string(std::get<uint64_t>(vb.Value)); break;
    case tag::kCounter64: v = "Counter64: " + std::to_string(std::get<uint64_t>(vb.Value)); break;
  }
  // Net-SNMP prints numeric names with a leading dot, so the result reads like ".1.3.6.1.2.1.1.5.0
  // = STRING: \"ups-test\"" for matching against tool output.
  return n.Oid.DottedString() + " = " + v;
}

// sysUpTime.0, snmpInPkts.0 and the engine's objects are live: compare their
// names only.
std::string comparable(const std::string& line) {
  // rfind(prefix, 0) == 0 is a starts-with test; a matching line is cut down to its prefix, so
  // only the name is compared and the changing value is not.
  for (const char* live : {".1.3.6.1.2.1.1.3.0 = ", ".1.3.6.1.2.1.11.1.0 = "}) {
    if (line.rfind(live, 0) == 0) return live;
  }
  // Lines under .1.3.6.1.6.3. keep the name and the " = " (the +3); for example
  // ".1.3.6.1.6.3.10.2.1.3.0 = INTEGER: 12" becomes ".1.3.6.1.6.3.10.2.1.3.0 = ".
  if (line.rfind(".1.3.6.1.6.3.", 0) == 0) return line.substr(0, line.find(" = ") + 3);
  return line;
}

// The engine's objects every agent serves after this test tree's nodes.
const std::vector<std::string>& engineObjectLines() {
  // Thirteen entries, already in the form comparable() produces and in the order a walk reaches
  // them, so they can be appended after the tree's lines.
  static const std::vector<std::string> kLines = {
      ".1.3.6.1.6.3.10.2.1.1.0 = ", ".1.3.6.1.6.3.10.2.1.2.0 = ", ".1.3.6.1.6.3.10.2.1.3.0 = ",
      ".1.3.6.1.6.3.10.2.1.4.0 = ", ".1.3.6.1.6.3.11.2.1.1.0 = ", ".1.3.6.1.6.3.11.2.1.2.0 = ",
      ".1.3.6.1.6.3.12.1.5.0 = ",   ".1.3.6.1.6.3.15.1.1.1.0 = ",
      ".1.3.6.1.6.3.15.1.1.2.0 = ", ".1.3.6.1.6.3.15.1.1.3.0 = ", ".1.3.6.1.6.3.15.1.1.4.0 = ",
      ".1.3.6.1.6.3.15.1.1.5.0 = ", ".1.3.6.1.6.3.15.1.1.6.0 = "};
  return kLines;
}

}  // namespace

TEST(NetSNMP, AnswersV1AndV2cOnEveryEndpoint) {
  // Each bind mode with the address families it must answer on; the dual-stack case gives no
  // address and must serve both families on the one bound port.
  const struct {
    const char* mode;
    const char* ip;
    bool v4, v6;
  } cases[] = {
      {kBindSpecificIP, "127.0.0.1", true, false},
      {kBindSpecificIPv6, "::1", false, true},
      {kBindDualStack, "", true, true},
  };
  for (const auto& c : cases) {
    EventLog log;
    auto a = newAgent(makeTree(), testConfig(c.mode, c.ip, 0), &log);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->Start().ok()) << c.mode;
    // The targets are built from the port the agent reports as bound, so a listener on IPv4 and
    // IPv6 shares it.
    const int port = a->BoundPort();
    ASSERT_GT(port, 0);
    std::vector<std::string> targets;
    if (c.v4) targets.push_back(endpoint("127.0.0.1", port));
    if (c.v6) targets.push_back(endpoint6(port));
    for (const auto& t : targets) {
      for (const char* v : {"1", "2c"}) {
        // Two names per request, so the logged event must count 2 VarBinds and name the first one
        // as primary.
        auto r = runTool("snmpget", std::string("-v") + v + " -c public " + t + " .1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.5.0");
        EXPECT_EQ(r.exitCode, 0) << t << " v" << v << "\n" << r.out;
        EXPECT_EQ(lines(r.out), (std::vector<std::string>{".1.3.6.1.2.1.1.1.0 = STRING: \"Corvane test UPS\"",
                                                          ".1.3.6.1.2.1.1.5.0 = STRING: \"ups-test\""}))
            << t << " v" << v;
      }
    }
    // Each target gets one v1 and one v2c request, one event each, so 2 per target; waiting for
    // all of them makes events.back() the final v2c request.
    ASSERT_TRUE(log.waitFor(2 * targets.size()));
    const auto events = log.events();
    const PacketEvent& last = events.back();
    EXPECT_EQ(last.Category, "SNMP");
    EXPECT_EQ(last.Operation, "GET");
    EXPECT_EQ(last.Version, "v2c");
    EXPECT_EQ(last.InstanceID, "ups-test");
    EXPECT_EQ(last.InstanceName, "UPS-TEST");
    EXPECT_EQ(last.PrimaryOID, "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(last.VarBindCount, 2);
    EXPECT_EQ(last.Summary, "SNMPv2c GET 1.3.6.1.2.1.1.1.0 (2 VarBinds)");
    // In dual-stack mode the IPv6 target is pushed last, so its [::1] address must lead the last
    // event's RemoteAddr; IPv4-only modes expect 127.0.0.1.
    EXPECT_EQ(last.RemoteAddr.rfind(c.v6 ? "[::1]:" : "127.0.0.1:", 0), 0u) << last.RemoteAddr;
    EXPECT_TRUE(a->Stop().ok());
  }
}

TEST(NetSNMP, LiveUptimeAndPacketCounter) {
  EventLog log;
  auto a = newAgent(makeTree(), testConfig(), &log);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Start().ok());
  const int port = a->BoundPort();

  // Four datagrams first: garbage, a wrong community and two dropped by the
  // fault injection. Every one counts. (One socket: handled in order, and each
  // DROP event comes after its datagram took its configuration snapshot.)
  {
    // A raw manager socket, so malformed and wrong-community datagrams can be sent that the
    // Net-SNMP tools would not produce.
    Manager m("127.0.0.1", port);
    // Bytes that do not start a message: no answer and no event, but still a received packet.
    m.send({0x02, 0x01, 0x00});
    m.send(request(kVersion2c, "Public", pdu::kGetRequest, {"1.3.6.1.2.1.1.1.0"}));
    // Of the first two datagrams only the community mismatch logs an event; waiting for it ensures
    // both were taken before fault injection is switched on.
    ASSERT_TRUE(log.waitFor(1));
    // The third field acts as the drop percentage, as the "100% fault injection" summaries below
    // show; every later datagram is dropped until the reset.
    ASSERT_TRUE(a->SetFaultConfig({false, 0, 100}).ok());
    m.send(request(kVersion2c, "public", pdu::kGetRequest, {"1.3.6.1.2.1.1.1.0"}));
    m.send(request(kVersion1, "public", pdu::kGetRequest, {"1.3.6.1.2.1.1.1.0"}));
    ASSERT_TRUE(log.waitFor(3));
    // The reset comes after both DROP events are logged, so it cannot reach either dropped
    // datagram's snapshot.
    ASSERT_TRUE(a->SetFaultConfig({}).ok());
    // All four are counted although none was answered.
    EXPECT_EQ(a->InPkts(), 4u);
    EXPECT_FALSE(m.receive(0).has_value());
    const auto events = log.events();
    EXPECT_EQ(events[0].Summary, "Authentication failed: community mismatch (received \"Public\")");
    EXPECT_EQ(events[1].Summary, "UDP Packet Drop (100% fault injection)");
    EXPECT_EQ(events[2].Summary, "UDP Packet Drop (100% fault injection)");
  }
  const uint32_t before = a->SysUpTimeHundredths();
  auto r = runTool("snmpget", "-v2c -c public -Ot " + endpoint("127.0.0.1", port) +
                                  " .1.3.6.1.2.1.11.1.0 .1.3.6.1.2.1.1.3.0");
  const uint32_t after = a->SysUpTimeHundredths();
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  // Five: the four datagrams above plus this snmpget itself, which must be counted before its
  // answer is built.
  EXPECT_EQ(out[0], ".1.3.6.1.2.1.11.1.0 = Counter32: 5");
  const std::string prefix = ".1.3.6.1.2.1.1.3.0 = ";
  ASSERT_EQ(out[1].rfind(prefix, 0), 0u) << out[1];
  const auto ticks = common::ParseUint64(out[1].substr(prefix.size()));
  ASSERT_TRUE(ticks.ok()) << out[1];
  // The uptime read while answering must lie between the readings taken just before and just after
  // the tool ran.
  EXPECT_GE(*ticks, before);
  EXPECT_LE(*ticks, after);
}

TEST(NetSNMP, ExceptionsInV2cAndNoSuchNameInV1) {
  auto a = newAgent(makeTree(), testConfig());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Start().ok());
  const std::string t = endpoint("127.0.0.1", a->BoundPort());
  // Counter64 cannot travel in v1, so a v1 GET of .6.1 fails and a v1 GETNEXT from .5.1 skips to
  // .7.1; past the last engine object v1 gets noSuchName while v2c gets the end-of-view text.
  const struct {
    const char* tool;
    const char* args;
    int exitCode;
    std::vector<std::string> want;  // lines that must all appear
  } cases[] = {
      {"snmpget", "-v1 .1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.9.0", 2,
       {"Reason: (noSuchName) There is no such variable name in this MIB.", "Failed object: .1.3.6.1.2.1.1.9.0"}},
      {"snmpget", "-v1 .1.3.6.1.2.1.31.1.1.1.6.1", 2, {"Failed object: .1.3.6.1.2.1.31.1.1.1.6.1"}},
      {"snmpgetnext", "-v1 .1.3.6.1.2.1.31.1.1.1.5.1", 0, {".1.3.6.1.2.1.31.1.1.1.7.1 = INTEGER: 7"}},
      // After the tree come the engine's objects, then the end of the view.
      {"snmpgetnext", "-v1 .1.3.6.1.2.1.31.1.1.1.7.1 .1.3.6.1.6.3.10.2.1.3.0", 0,
       {".1.3.6.1.6.3.10.2.1.4.0 = INTEGER: 65507"}},
      {"snmpgetnext", "-v1 .1.3.6.1.6.3.15.1.1.6.0", 2,
       {"Reason: (noSuchName) There is no such variable name in this MIB.", "Failed object: .1.3.6.1.6.3.15.1.1.6.0"}},
      {"snmpgetnext", "-v2c .1.3.6.1.2.1.31.1.1.1.5.1", 0, {".1.3.6.1.2.1.31.1.1.1.6.1 = Counter64: 1099511627776"}},
      {"snmpgetnext", "-v2c .1.3.6.1.6.3.15.1.1.6.0", 0,
       {".1.3.6.1.6.3.15.1.1.6.0 = No more variables left in this MIB View (It is past the end of the MIB tree)"}},
      {"snmpget", "-v2c .1.3.6.1.6.3.10.2.1.2.0 .1.3.6.1.6.3.15.1.1.1.0", 0,
       {".1.3.6.1.6.3.10.2.1.2.0 = INTEGER: 2", ".1.3.6.1.6.3.15.1.1.1.0 = Counter32: 0"}},
      {"snmpget", "-v2c .1.3.6.1.2.1.1.9.0 .1.3.6.1.2.1.1.5.1 .1.3.6.1.2.1.31.1.1.1.6.1", 0,
       {".1.3.6.1.2.1.1.9.0 = No Such Object available on this agent at this OID",
        ".1.3.6.1.2.1.1.5.1 = No Such Instance currently exists at this OID",
        ".1.3.6.1.2.1.31.1.1.1.6.1 = Counter64: 1099511627776"}},
  };
  for (const auto& c : cases) {
    std::string args = c.args;
    args.insert(args.find(' '), " -c public " + t);
    auto r = runTool(c.tool, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out;
    const auto got = lines(r.out);
    // Only the listed lines are required; any other lines the tool prints are allowed.
    for (const auto& w : c.want) {
      EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << c.args << ": missing " << w << "\n" << r.out;
    }
  }
}

TEST(NetSNMP, BulkAnswersAreCappedAt60) {
  auto a = newAgent(makeTree(500), testConfig());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Start().ok());
  // No non-repeaters and 1000 repetitions for one name; the 500-node tree holds far more than 60
  // names, so only the agent's cap can limit the answer.
  auto r = runTool("snmpbulkget", "-v2c -c public -Cn0 -Cr1000 " + endpoint("127.0.0.1", a->BoundPort()) + " .1");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(lines(r.out).size(), 60u) << r.out;
}

TEST(NetSNMP, FullWalksMatchTheTree) {
  auto tree = makeTree(4000);
  auto a = newAgent(tree, testConfig());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Start().ok());
  const std::string t = endpoint("127.0.0.1", a->BoundPort());
  std::vector<std::string> want, wantV1;
  // The expected walk is built from the tree in All() order, which each walk must reproduce line
  // for line.
  for (const auto& n : tree->All()) {
    want.push_back(comparable(expectedLine(n)));
    // v1 walks skip Counter64 nodes, as the GETNEXT case in the previous test shows.
    if (n.ASNType != oidtree::kCounter64) wantV1.push_back(want.back());
  }
  for (const auto& l : engineObjectLines()) {
    want.push_back(l);
    wantV1.push_back(l);
  }
  // Guards against a short tree making the comparison trivial.
  ASSERT_GT(want.size(), 4000u);
  const struct {
    const char* tool;
    const char* args;
    const std::vector<std::string>* want;
  } walks[] = {
      {"snmpwalk", "-v2c -Ot -Cc", &want},
      {"snmpwalk", "-v1 -Ot -Cc", &wantV1},
      {"snmpbulkwalk", "-v2c -Ot -Cc -Cr20", &want},
  };
  for (const auto& w : walks) {
    auto r = runTool(w.tool, std::string(w.args) + " -c public " + t + " .1");
    EXPECT_EQ(r.exitCode, 0) << w.tool << " " << w.args;
    std::vector<std::string> got;
    for (const auto& l : lines(r.out)) {
      // The walk of the whole view ends with endOfMibView (v2c) or a note (v1).
      if (l.find("No more variables left in this MIB View") != std::string::npos || l == "End of MIB") continue;
      got.push_back(comparable(l));
    }
    EXPECT_EQ(got.size(), w.want->size()) << w.tool << " " << w.args;
    // Vector equality also checks order; the size check above gives the shorter message when
    // counts differ.
    EXPECT_TRUE(got == *w.want) << w.tool << " " << w.args;
  }
}

// SET is answered at once by a read-only agent, nothing is written, and the
// inspector hears of it.
TEST(NetSNMP, SetIsRefusedAtOnce) {
  EventLog log;
  auto tree = makeTree();
  auto a = newAgent(tree, testConfig(), &log);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Start().ok());
  const std::string t = endpoint("127.0.0.1", a->BoundPort());
  const struct {
    const char* args;
    const char* reason;
  } cases[] = {
      {"-v2c -c public " , "Reason: notWritable (That object does not support modification)"},
      {"-v1 -c public ", "Reason: (noSuchName) There is no such variable name in this MIB."},
  };
  for (const auto& c : cases) {
    // c.args ends with a space so the agent address follows it directly.
    auto r = runTool("snmpset", std::string(c.args) + t + " .1.3.6.1.2.1.1.5.0 s renamed");
    EXPECT_NE(r.exitCode, 0) << r.out;
    const auto got = lines(r.out);
    EXPECT_NE(std::find(got.begin(), got.end(), c.reason), got.end()) << r.out;
    EXPECT_NE(std::find(got.begin(), got.end(), "Failed object: .1.3.6.1.2.1.1.5.0"), got.end()) << r.out;
  }
  // A name the tree does not hold is refused as notWritable as well, not created.
  auto created = runTool("snmpset", "-v2c -c public " + t + " .1.3.6.1.2.1.1.9.0 i 1");
  EXPECT_NE(created.out.find("Reason: notWritable"), std::string::npos) << created.out;
  // The written-to node still holds its original value.
  EXPECT_EQ(std::get<std::string>(tree->Get(*oidtree::ParseOID("1.3.6.1.2.1.1.5.0")).Node->Value), "ups-test");
  // One event per snmpset call; exactly three events means no request produced a second one, and
  // events[0] is the v2c case.
  ASSERT_TRUE(log.waitFor(3));
  const auto events = log.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Operation, "SET");
  EXPECT_EQ(events[0].Summary, "SNMPv2c SET 1.3.6.1.2.1.1.5.0 refused (read-only agent): notWritable");
}

// A GETBULK for 60 rows of long strings would not fit a datagram: the answer
// is cut to what fits, and a bulk walk still gets every row.
TEST(NetSNMP, BulkOverLongStringsIsCutNotLost) {
  // Sixty rows of 1500-byte strings, 90000 bytes of values, more than any datagram can carry.
  auto tree = std::make_shared<oidtree::Tree>();
  std::vector<oidtree::Node> nodes;
  for (int i = 1; i <= 60; ++i) {
    nodes.push_back(node("1.3.6.1.4.1.99999.7.1." + std::to_string(i), "OctetString",
                         std::string(1500, static_cast<char>('a' + i % 26))));
  }
  tree->ReplaceAll(nodes);
  auto a = newAgent(tree, testConfig());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Start().ok());
  const std::string t = endpoint("127.0.0.1", a->BoundPort());
  auto rows = [](const std::string& out) {
    size_t n = 0;
    for (const auto& l : lines(out)) n += l.rfind(".1.3.6.1.4.1.99999.7.1.", 0) == 0 ? 1 : 0;
    return n;
  };
  auto bulk = runTool("snmpbulkget", "-v2c -c public -Cn0 -Cr60 " + t + " .1.3.6.1.4.1.99999.7.1");
  EXPECT_EQ(bulk.exitCode, 0) << bulk.out;
  // 40 rows is 60000 bytes and should fit; all 60 cannot, so the answer must be cut without being
  // emptied.
  EXPECT_GE(rows(bulk.out), 40u);
  EXPECT_LT(rows(bulk.out), 60u);
  // Each bulk-walk request resumes from the last row received, so rows cut from one answer come in
  // the next.
  auto walk = runTool("snmpbulkwalk", "-v2c -c public -Cr60 " + t + " .1.3.6.1.4.1.99999.7.1");
  EXPECT_EQ(walk.exitCode, 0) << walk.out;
  EXPECT_EQ(rows(walk.out), 60u);
}

// Values and names SNMP cannot carry never reach the tree, so every manager
// walks the whole view: Net-SNMP to the end without genErr, pysnmp (which
// drops a whole answer with one 5-byte INTEGER) every varbind.
TEST(NetSNMP, NothingUnencodableBreaksAWalk) {
  auto tree = makeTree(40);
  // Under BER the first two arcs are packed as 40*X+Y, so with a first arc of 1 the second must
  // stay below 40; 1.45 cannot be encoded and Upsert must refuse it.
  oidtree::Node bad = node("1.45.1.0", "Integer", int64_t{3});
  EXPECT_FALSE(tree->Upsert(bad).ok());
  // 3000000000 exceeds 2147483647, the largest 32-bit INTEGER; its BER form would need five bytes,
  // the case the comment above says pysnmp rejects.
  EXPECT_FALSE(tree->SetValue(*oidtree::ParseOID("1.3.6.1.2.1.31.1.1.1.5.1"), int64_t{3000000000LL}, "", false).ok());
  EXPECT_FALSE(
      tree->SetManualOverride(*oidtree::ParseOID("1.3.6.1.2.1.31.1.1.1.7.1"), std::string("3000000000"), true).ok());
  auto a = newAgent(tree, testConfig());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Start().ok());
  const std::string t = endpoint("127.0.0.1", a->BoundPort());
  // Every tree node plus the thirteen engine objects; the walks print one more line for the end of
  // the view.
  const size_t whole = tree->Len() + engineObjectLines().size();
  for (const char* tool : {"snmpwalk", "snmpbulkwalk"}) {
    auto r = runTool(tool, std::string("-v2c -c public ") + t + " .1");
    EXPECT_EQ(r.exitCode, 0) << tool << r.out;
    EXPECT_EQ(r.out.find("genErr"), std::string::npos) << tool;
    // Reaching the last engine object shows the walk did not stop early.
    EXPECT_NE(r.out.find(".1.3.6.1.6.3.15.1.1.6.0 = Counter32"), std::string::npos) << tool;
    EXPECT_EQ(lines(r.out).size(), whole + 1) << tool << r.out;  // and the end of the view
  }
  // The pysnmp part is optional: without the module the test is skipped, after the Net-SNMP walks
  // above have already been checked.
  if (std::system("/usr/bin/python3 -c 'import pysnmp.hlapi' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "pysnmp (package python3-pysnmp4) not installed";
  }
  // bulkCmd with 0 non-repeaters and 25 repetitions from 1.3; lexicographicMode keeps it going
  // past the starting subtree; any error prints and stops, otherwise every varbind that is not
  // EndOfMibView is counted.
  const std::string script =
      "from pysnmp.hlapi import *\n"
      "from pysnmp.proto.rfc1905 import EndOfMibView\n"
      "n = 0\n"
      "for e, s, i, vbs in bulkCmd(SnmpEngine(), CommunityData('public'),\n"
      "    UdpTransportTarget(('127.0.0.1', " + std::to_string(a->BoundPort()) + "), timeout=2, retries=0),\n"
      "    ContextData(), 0, 25, ObjectType(ObjectIdentity('1.3')), lexicographicMode=True):\n"
      "    if e or s: print('error', e, s); break\n"
      "    n += sum(1 for vb in vbs if not isinstance(vb[1], EndOfMibView))\n"
      "print('varbinds', n)\n";
  const std::string path = ::testing::TempDir() + "corvane_pysnmp_walk.py";
  {
    // The temporary stream is destroyed at the end of the statement, flushing and closing the file
    // before Python reads it.
    std::ofstream(path) << script;
  }
  // stderr is merged so a Python traceback lands in out and shows in the failure message.
  FILE* f = ::popen(("/usr/bin/python3 " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[4096];
  // Reads until fread returns 0 at end of output.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ::pclose(f);
  // Every varbind of the view, the end-of-view marker not counted.
  EXPECT_EQ(out, "varbinds " + std::to_string(whole) + "\n");
}
