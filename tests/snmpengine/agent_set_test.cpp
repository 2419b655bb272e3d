// SET with write access configured, through Net-SNMP's snmpset over v1, v2c
// and v3: who may write, the agent's checks in RFC 3416's order with their
// SNMPv1 mapping, and the hook that applies a SET as a whole or refuses it.
#include <gtest/gtest.h>

#include <mutex>

#include "agent_test_support.h"

using namespace agenttest;

namespace {

// Ends in a space, so a case can join it straight to `target`, which starts with one too.
constexpr const char* kV3Args =
    "-v3 -l authPriv -u upsmon -a SHA-256 -A 'GlimTorq60817?' -x AES -X 'VendKops39052%' ";

// Builds on `node()` and adds the object's OID without the instance suffix, its name, its access
// string and its enum options. The agent's SET checks read these fields, and the enums decide
// which integers count as a wrongValue.
oidtree::Node object(const std::string& oid, const std::string& objectOID, const char* name, const char* type,
                     const char* access, common::Value v, std::vector<oidtree::EnumOption> enums = {}) {
  oidtree::Node n = node(oid, type, std::move(v));
  n.ObjectOID = *oidtree::ParseOID(objectOID);
  n.Name = name;
  n.Access = access;
  n.Enums = std::move(enums);
  return n;
}

// Holds one read-only object and three writable ones: a string, an OID and an enumerated integer
// that allows only 1 and 2. The refusal table aims its wrongType and wrongValue cases at these,
// for example `i 3` on upsShutdownType.
std::shared_ptr<oidtree::Tree> writableTree() {
  auto t = std::make_shared<oidtree::Tree>();
  t->ReplaceAll({
      object("1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1", "sysDescr", "OctetString", "readonly",
             std::string("Corvane test UPS")),
      object("1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.5", "sysName", "OctetString", "readwrite", std::string("ups-test")),
      object("1.3.6.1.2.1.33.1.7.2.0", "1.3.6.1.2.1.33.1.7.2", "upsTestId", "ObjectIdentifier", "readwrite",
             std::string("1.3.6.1.2.1.33.1.7.7.1")),
      object("1.3.6.1.2.1.33.1.8.1.0", "1.3.6.1.2.1.33.1.8.1", "upsShutdownType", "Integer", "readwrite",
             int64_t{1}, {{"output", 1}, {"system", 2}}),
  });
  return t;
}

// Applies a SET to the tree, or refuses it with inconsistentValue at the
// second binding when it holds two.
struct Applier {
  // This tree is also handed to the agent, so a write applied here is what `sysName()` reads back.
  std::shared_ptr<oidtree::Tree> tree;
  // Guards `seen`. The hook runs on the agent's side while the test body reads `seen` after the
  // exchanges.
  std::mutex mu;
  std::vector<SetRequest> seen;
  SetHook hook() {
    return [this](const SetRequest& r) {
      {
        std::lock_guard lock(mu);
        seen.push_back(r);
      }
      // The error index is 1-based, so 2 names the second binding. Returning before any update
      // means a two-binding SET never writes anything.
      if (r.Bindings.size() == 2) return SetOutcome{errstatus::kInconsistentValue, 2, "two at once"};
      std::vector<oidtree::ValueUpdate> updates;
      for (const auto& b : r.Bindings) {
        // Each update takes the stored node's ASN type, so a write keeps the object's type. In
        // these tests, bindings reach the hook only after the agent's checks have passed them.
        const auto found = tree->Get(b.Value.Oid);
        updates.push_back({b.Value.Oid, found.Node->ASNType, b.Value.Value, std::nullopt});
      }
      (void)tree->BatchUpdate(updates, true);
      return SetOutcome{};
    };
  }
};

class AgentSet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/snmpset")) GTEST_SKIP() << "Net-SNMP tools (package snmp) not installed";
    applier.tree = writableTree();
    Config c = testConfig();
    // Opens every write path: v1, v2c and v3 are all enabled, the write community is "private",
    // and the v3 user has write access.
    c.VersionMode = kVersionAll;
    c.WriteCommunity = "private";
    c.V3.WriteAccess = true;
    agent = newAgent(applier.tree, c, &log);
    ASSERT_TRUE(agent);
    // The hook is installed before Start, so the first datagram the agent handles already goes to
    // the Applier.
    agent->SetSetHook(applier.hook());
    ASSERT_TRUE(agent->Start().ok());
    // The port comes from `BoundPort()` because `testConfig()` asks for port 0. The surrounding
    // spaces let the target sit between the auth options and the bindings.
    target = " udp:127.0.0.1:" + std::to_string(agent->BoundPort()) + " ";
  }
  void TearDown() override {
    if (agent) (void)agent->Stop();
  }
  // The first SET event since the log was cleared; an SNMPv3 manager's
  // discovery report comes before it, and the answer's event only once the
  // answer has left.
  std::string setSummary() {
    // Waits for one more event on each pass and checks only the newest. If no SET event arrives
    // before `waitFor` times out, the loop ends with the fallback string.
    for (size_t n = 1; log.waitFor(n); ++n) {
      const auto events = log.events();
      if (events[n - 1].Operation == "SET") return events[n - 1].Summary;
    }
    return "no SET event";
  }
  std::string sysName() {
    // Reads straight from the tree, not over SNMP, so it shows what the hook actually wrote.
    return std::get<std::string>(applier.tree->Get(*oidtree::ParseOID("1.3.6.1.2.1.1.5.0")).Node->Value);
  }

  // Declared before `agent`, so it is destroyed after it and outlives the callback the agent
  // holds.
  EventLog log;
  Applier applier;
  std::unique_ptr<Agent> agent;
  std::string target;
};

TEST_F(AgentSet, RefusalsFollowTheRFCOrderAndMapForV1) {
  const struct {
    const char* name;
    const char* auth;
    const char* bindings;
    const char* reason;  // Net-SNMP's line for the answer's error status
    const char* failed;  // the binding the error index names
  } cases[] = {
      {"read community v2c", "-v2c -c public", ".1.3.6.1.2.1.1.5.0 s x", "Reason: noAccess", ".1.3.6.1.2.1.1.5.0"},
      {"read community v1", "-v1 -c public", ".1.3.6.1.2.1.1.5.0 s x", "Reason: (noSuchName)", ".1.3.6.1.2.1.1.5.0"},
      {"read-only object v2c", "-v2c -c private", ".1.3.6.1.2.1.1.1.0 s x", "Reason: notWritable",
       ".1.3.6.1.2.1.1.1.0"},
      {"read-only object v1", "-v1 -c private", ".1.3.6.1.2.1.1.1.0 s x", "Reason: (noSuchName)",
       ".1.3.6.1.2.1.1.1.0"},
      {"wrong type v2c", "-v2c -c private", ".1.3.6.1.2.1.1.5.0 s ok .1.3.6.1.2.1.33.1.7.2.0 i 0",
       "Reason: wrongType", ".1.3.6.1.2.1.33.1.7.2.0"},
      {"wrong type v1", "-v1 -c private", ".1.3.6.1.2.1.33.1.7.2.0 i 0", "Reason: (badValue)",
       ".1.3.6.1.2.1.33.1.7.2.0"},
      {"wrong value v2c", "-v2c -c private", ".1.3.6.1.2.1.33.1.8.1.0 i 3", "Reason: wrongValue",
       ".1.3.6.1.2.1.33.1.8.1.0"},
      {"wrong value v1", "-v1 -c private", ".1.3.6.1.2.1.33.1.8.1.0 i 3", "Reason: (badValue)",
       ".1.3.6.1.2.1.33.1.8.1.0"},
      {"missing instance v2c", "-v2c -c private", ".1.3.6.1.2.1.1.5.1 s x", "Reason: noCreation",
       ".1.3.6.1.2.1.1.5.1"},
      {"missing instance v1", "-v1 -c private", ".1.3.6.1.2.1.1.5.1 s x", "Reason: (noSuchName)",
       ".1.3.6.1.2.1.1.5.1"},
      {"no such object v2c", "-v2c -c private", ".1.3.6.1.4.1.99999.1.0 i 1", "Reason: notWritable",
       ".1.3.6.1.4.1.99999.1.0"},
      {"refused by the device v2c", "-v2c -c private", ".1.3.6.1.2.1.1.5.0 s a .1.3.6.1.2.1.33.1.8.1.0 i 2",
       "Reason: inconsistentValue", ".1.3.6.1.2.1.33.1.8.1.0"},
      {"refused by the device v1", "-v1 -c private", ".1.3.6.1.2.1.1.5.0 s a .1.3.6.1.2.1.33.1.8.1.0 i 2",
       "Reason: (badValue)", ".1.3.6.1.2.1.33.1.8.1.0"},
      {"wrong type v3", kV3Args, ".1.3.6.1.2.1.33.1.8.1.0 s output", "Reason: wrongType",
       ".1.3.6.1.2.1.33.1.8.1.0"},
  };
  // Each case is a separate snmpset run. A refusal must give a nonzero exit, Net-SNMP's reason
  // line for the error status, and the binding named by the error index.
  for (const auto& c : cases) {
    auto r = runTool("snmpset", std::string(c.auth) + target + c.bindings);
    EXPECT_NE(r.exitCode, 0) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("Failed object: ") + c.failed), std::string::npos) << c.name << "\n" << r.out;
  }
  // Nothing was written, and only the two-binding SETs got past the agent.
  EXPECT_EQ(sysName(), "ups-test");
  // Of the fourteen cases, only the two "refused by the device" SETs pass every agent check and
  // reach the hook. The two-binding wrongType case stops at the agent.
  std::lock_guard lock(applier.mu);
  EXPECT_EQ(applier.seen.size(), 2u);
}

TEST_F(AgentSet, WritersApplyAndTheInspectorNamesThem) {
  const struct {
    const char* auth;
    const char* value;
    const char* principal;
  } cases[] = {
      {"-v2c -c private", "second", "v2c write community"},
      {"-v1 -c private", "first", "v1 write community"},
      {kV3Args, "third", "v3 user upsmon"},
  };
  // Each writer sets a different value, so the `sysName()` check proves that this exchange did the
  // write.
  for (const auto& c : cases) {
    // Clearing first makes `setSummary()` find this exchange's SET event and not an earlier one.
    log.clear();
    auto r = runTool("snmpset", std::string(c.auth) + target + ".1.3.6.1.2.1.1.5.0 s " + c.value);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(std::string(".1.3.6.1.2.1.1.5.0 = STRING: \"") + c.value + "\""), std::string::npos)
        << r.out;
    EXPECT_EQ(sysName(), c.value);
    const std::string summary = setSummary();
    EXPECT_NE(summary.find(std::string("by ") + c.principal + ": SET sysName.0 = \"" + c.value + "\" accepted"),
              std::string::npos)
        << summary;
  }
  // A refusal names the binding, what it expects and what it got.
  log.clear();
  (void)runTool("snmpset", "-v2c -c private" + target + ".1.3.6.1.2.1.33.1.7.2.0 i 0");
  // Here the refusal comes from the agent's own type check, so the summary's index 1 is the only
  // binding, and the hook is never called.
  const std::string refused = setSummary();
  EXPECT_NE(refused.find("SET refused: wrongType at 1 (upsTestId.0 expects OBJECT IDENTIFIER, got INTEGER)"),
            std::string::npos)
      << refused;
}

// With the v3 user read-only, only the write community writes; the user gets
// noAccess. Without any write access, SET is refused as by a read-only agent.
TEST(AgentSetAccess, WhoMayWrite) {
  if (!std::filesystem::exists("/usr/bin/snmpset")) GTEST_SKIP() << "Net-SNMP tools (package snmp) not installed";
  const struct {
    const char* name;
    const char* writeCommunity;
    bool v3Writes;
    const char* auth;
    const char* reason;
  } cases[] = {
      {"v3 user without write access", "private", false, kV3Args, "Reason: noAccess"},
      {"write community when the user alone writes", "", true, "-v2c -c private", "Timeout"},
      {"read community when only the user writes", "", true, "-v2c -c public", "Reason: noAccess"},
      {"nothing writes", "", false, "-v2c -c public", "Reason: notWritable"},
      {"nothing writes, v1", "", false, "-v1 -c public", "Reason: (noSuchName)"},
  };
  // Each case builds a fresh agent with its own write settings. Its hook accepts everything, so
  // every refusal comes from the agent's access rules. A Timeout means the agent sent no answer at
  // all to a community it does not accept.
  for (const auto& c : cases) {
    Config cfg = testConfig();
    cfg.VersionMode = kVersionAll;
    cfg.WriteCommunity = c.writeCommunity;
    cfg.V3.WriteAccess = c.v3Writes;
    auto tree = writableTree();
    auto a = newAgent(tree, cfg);
    ASSERT_TRUE(a) << c.name;
    a->SetSetHook([](const SetRequest&) { return SetOutcome{}; });
    ASSERT_TRUE(a->Start().ok());
    auto r = runTool("snmpset", std::string(c.auth) + " udp:127.0.0.1:" + std::to_string(a->BoundPort()) +
                                    " .1.3.6.1.2.1.1.5.0 s x");
    EXPECT_NE(r.exitCode, 0) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.name << "\n" << r.out;
    (void)a->Stop();
  }
}

TEST(AgentSetAccess, WriteCommunityMustDifferFromTheReadOne) {
  auto a = newAgent(makeTree(), testConfig());
  ASSERT_TRUE(a);
  // Two rejected configurations: a write community equal to the read one, and a read community of
  // two spaces with a distinct write community. Both must fail with the same message.
  for (const char* read : {"public", "  "}) {
    Config c = testConfig();
    c.ReadCommunity = read;
    c.WriteCommunity = std::string(read) == "public" ? "public" : "qorvix";
    auto st = a->Reconfigure(c);
    ASSERT_FALSE(st.ok()) << read;
    EXPECT_EQ(st.error().Message(), "the write community must differ from the read community");
  }
  // The default read community is "public", so "private" differs, and `Config()` must show it once
  // `Reconfigure` succeeds.
  Config c = testConfig();
  c.WriteCommunity = "private";
  ASSERT_TRUE(a->Reconfigure(c).ok());
  EXPECT_EQ(a->Config().WriteCommunity, "private");
}

}  // namespace
