// Trees built from the shipped MIB modules and profiles, served by the SNMP
// agent and read back with Net-SNMP: the profile's identity values and
// telemetry defaults reach a manager at their scales, and a walk of a served
// tree imported into a fresh tree gives back every value and type.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "../snmpengine/process_support.h"
#include "catalogue_test_util.h"
#include "common/text.h"
#include "mibcontainer/container.h"
#include "mibcontainer/snmpwalk.h"
#include "oidtree/tree.h"
#include "snmpengine/agent.h"
#include "snmpengine/config.h"

using namespace mibcontainer;
using common::Value;
using oidtree::OID;

namespace {

// Fixed paths to the Net-SNMP tools. SetUp skips every test when either tool is missing.
const char* kSnmpGet = "/usr/bin/snmpget";
const char* kSnmpWalk = "/usr/bin/snmpwalk";

class ServedProfiles : public ::testing::Test {
 protected:
  // One container over the shipped folders serves the whole suite, refreshed once.
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    container_ = new Container(
        ContainerPaths{catalogue_test::BaseMIBs(), catalogue_test::VendorMIBs(), catalogue_test::SourcePath("seeds/profiles"),
                       catalogue_test::SourcePath("seeds/scenarios")},
        catalogue_test::Options());
    auto snap = container_->RefreshContainer();
    ASSERT_TRUE(snap.ok()) << snap.error().Message();
  }
  static void TearDownTestSuite() {
    delete container_;
    container_ = nullptr;
  }

  void SetUp() override {
    if (!proctest::haveTool(kSnmpGet) || !proctest::haveTool(kSnmpWalk)) GTEST_SKIP() << "Net-SNMP tools missing";
  }

  // On failure the error is recorded and nullptr returned, so callers stop with ASSERT_TRUE on the
  // result.
  std::shared_ptr<oidtree::Tree> build(const std::string& module, int phases = 3) {
    auto t = container_->BuildTree(module, phases);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().Message());
    return t.ok() ? *t : nullptr;
  }

  static Container* container_;
};
Container* ServedProfiles::container_ = nullptr;

// One agent on a loopback port of its own, stopped when the test ends.
class Served {
 public:
  explicit Served(std::shared_ptr<oidtree::Tree> tree) {
    auto cfg = snmpengine::DefaultConfig("ups-prof", "UPS-PROF", 0);
    cfg.BindMode = snmpengine::kBindSpecificIP;
    cfg.BindIP = "127.0.0.1";
    cfg.ReadCommunity = "public";
    auto a = snmpengine::NewAgent(std::move(tree), {}, cfg);
    if (!a.ok()) {
      ADD_FAILURE() << a.error().Message();
      return;
    }
    agent_ = std::move(*a);
    auto st = agent_->Start();
    if (!st.ok()) ADD_FAILURE() << st.error().Message();
  }
  ~Served() {
    if (agent_) (void)agent_->Stop();
  }
  // The agent's actual bound port, in the udp:host:port form Net-SNMP tools accept.
  std::string endpoint() const { return "udp:127.0.0.1:" + std::to_string(agent_ ? agent_->BoundPort() : 0); }

 private:
  std::unique_ptr<snmpengine::Agent> agent_;
};

// "OID = rest" lines of Net-SNMP output, keyed by the numeric OID.
std::map<std::string, std::string> byOID(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    m[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return m;
}

struct Expect {
  const char* oid;
  const char* shown;  // what snmpget prints after "= " (a prefix for Timeticks)
};

}  // namespace

// For each vendor module, a tree is built with three phases and served. All expected OIDs are then
// read in one snmpget request and compared with the text Net-SNMP prints.
TEST_F(ServedProfiles, ManagersSeeTheProfileIdentityAndScaledDefaults) {
  const struct {
    const char* module;
    std::vector<Expect> want;
  } vendors[] = {
      {"XUPS-MIB",
       {
           {"1.3.6.1.2.1.1.1.0", "STRING: \"Eaton Gigabit Network Card Corvane SNMP Simulator\""},
           {"1.3.6.1.2.1.1.2.0", "OID: .1.3.6.1.4.1.534.1"},
           {"1.3.6.1.2.1.33.1.1.1.0", "STRING: \"Eaton\""},
           {"1.3.6.1.2.1.33.1.1.2.0", "STRING: \"9PX 6000i RT3U\""},
           {"1.3.6.1.4.1.534.1.1.3.0", "STRING: \"02.14.0019\""},
           {"1.3.6.1.4.1.534.1.1.6.0", "STRING: \"GA98L24019\""},
           {"1.3.6.1.4.1.534.1.6.3.0", "INTEGER: 45"},
           {"1.3.6.1.2.1.33.1.3.3.1.3.1", "INTEGER: 230"},
           {"1.3.6.1.2.1.33.1.3.3.1.3.3", "INTEGER: 230"},
           {"1.3.6.1.2.1.33.1.3.3.1.2.2", "INTEGER: 500"},
           {"1.3.6.1.4.1.534.1.3.1.0", "INTEGER: 500"},
           {"1.3.6.1.4.1.534.1.2.1.0", "INTEGER: 2700"},
           {"1.3.6.1.4.1.534.1.2.2.0", "INTEGER: 55"},
           {"1.3.6.1.2.1.33.1.2.5.0", "INTEGER: 545"},
           {"1.3.6.1.4.1.534.1.4.1.0", "INTEGER: 42"},
           {"1.3.6.1.4.1.534.1.6.1.0", "INTEGER: 26"},
           {"1.3.6.1.2.1.33.1.4.1.0", "INTEGER: 3"},
           {"1.3.6.1.4.1.534.1.4.5.0", "INTEGER: 3"},
           {"1.3.6.1.2.1.33.1.2.1.0", "INTEGER: 2"},
           {"1.3.6.1.4.1.534.1.2.5.0", "INTEGER: 3"},
       }},
      {"CPS-MIB",
       {
           {"1.3.6.1.2.1.1.1.0", "STRING: \"CyberPower RMCARD Corvane SNMP Simulator\""},
           {"1.3.6.1.2.1.1.2.0", "OID: .1.3.6.1.4.1.3808.1.1.1"},
           {"1.3.6.1.4.1.3808.1.1.1.1.1.2.0", "STRING: \"CPS-LAB-UPS01\""},
           {"1.3.6.1.4.1.3808.1.1.1.2.2.8.0", "INTEGER: 48"},
           {"1.3.6.1.4.1.3808.1.1.1.3.2.1.0", "Gauge32: 2300"},
           {"1.3.6.1.4.1.3808.1.1.1.4.2.3.0", "Gauge32: 42"},
           {"1.3.6.1.4.1.3808.1.1.1.2.2.2.0", "INTEGER: 545"},
           {"1.3.6.1.4.1.3808.1.1.1.2.2.4.0", "Timeticks: (270000) 0:45:00.00"},
           {"1.3.6.1.4.1.3808.1.1.1.2.1.2.0", "Timeticks: (0) 0:00:00.00"},
           {"1.3.6.1.4.1.3808.1.1.1.10.2.0", "Gauge32: 26"},
           {"1.3.6.1.4.1.3808.1.1.1.4.1.1.0", "INTEGER: 2"},
           {"1.3.6.1.4.1.3808.1.1.1.2.1.1.0", "INTEGER: 2"},
       }},
      {"PowerNet-MIB",
       {
           {"1.3.6.1.2.1.1.1.0", "STRING: \"APC Web/SNMP Management Card Corvane SNMP Simulator\""},
           {"1.3.6.1.2.1.1.2.0", "OID: .1.3.6.1.4.1.318.1.3.27"},
           {"1.3.6.1.4.1.318.1.1.1.1.1.1.0", "STRING: \"Smart-UPS SRT 5000\""},
           {"1.3.6.1.4.1.318.1.1.1.3.2.1.0", "Gauge32: 230"},
           {"1.3.6.1.4.1.318.1.1.1.3.3.1.0", "Gauge32: 2300"},
           {"1.3.6.1.4.1.318.1.1.1.2.3.1.0", "Gauge32: 1000"},
           {"1.3.6.1.4.1.318.1.1.1.2.2.8.0", "INTEGER: 55"},
           {"1.3.6.1.4.1.318.1.1.1.2.3.4.0", "INTEGER: 545"},
           {"1.3.6.1.4.1.318.1.1.1.2.2.3.0", "Timeticks: (270000) 0:45:00.00"},
           {"1.3.6.1.4.1.318.1.1.1.2.3.2.0", "Gauge32: 260"},
           {"1.3.6.1.4.1.318.1.1.1.4.1.1.0", "INTEGER: 2"},
           {"1.3.6.1.4.1.318.1.1.1.2.1.1.0", "INTEGER: 2"},
       }},
      {"SOCOMECUPS-MIB",
       {
           {"1.3.6.1.2.1.1.1.0", "STRING: \"Socomec Net Vision 8.11 Corvane SNMP Simulator\""},
           {"1.3.6.1.2.1.1.2.0", "OID: .1.3.6.1.4.1.4555.1.1.7"},
           {"1.3.6.1.4.1.4555.1.1.7.1.3.3.1.2.1", "INTEGER: 2300"},
           {"1.3.6.1.4.1.4555.1.1.7.1.2.6.0", "INTEGER: 260"},
           {"1.3.6.1.4.1.4555.1.1.7.1.4.1.0", "INTEGER: 3"},
           {"1.3.6.1.4.1.4555.1.1.7.1.2.1.0", "INTEGER: 2"},
       }},
  };
  proctest::TempDir conf;
  for (const auto& v : vendors) {
    SCOPED_TRACE(v.module);
    auto tree = build(v.module);
    ASSERT_TRUE(tree);
    Served served(tree);
    // SNMPv2c with community public; -On prints numeric OIDs; a 2-second timeout with 1 retry
    // keeps a silent agent from stalling the test.
    std::vector<std::string> argv = {kSnmpGet, "-v2c", "-c", "public", "-On", "-t", "2", "-r", "1", served.endpoint()};
    for (const auto& w : v.want) argv.push_back(w.oid);
    auto out = proctest::run(argv, proctest::netsnmpEnv(conf.path()));
    ASSERT_EQ(out.status, 0) << out.err;
    auto got = byOID(out.out);
    for (const auto& w : v.want) {
      SCOPED_TRACE(w.oid);
      // The "." prefix matches the leading dot -On puts on each OID.
      EXPECT_EQ(got["." + std::string(w.oid)], w.shown) << out.out;
    }
  }
}

TEST_F(ServedProfiles, WalksOfAServedTreeImportBackInEveryNameForm) {
  for (const char* module : {"XUPS-MIB", "CPS-MIB"}) {
    SCOPED_TRACE(module);
    auto served = build(module);
    ASSERT_TRUE(served);
    // Values the profile never sets, of every kind the agent serves.
    std::string serial;
    // Bytes i*7 for i from 0 to 39, truncated to char, so the value holds many non-printable
    // bytes.
    for (int i = 0; i < 40; ++i) serial.push_back(char(i * 7));
    const OID sysContact{1, 3, 6, 1, 2, 1, 1, 4, 0};
    ASSERT_TRUE(served->SetValue(sysContact, common::Bytes(serial.begin(), serial.end()), "OctetString", false).ok());
    // Two values the profile never sets are changed before serving: sysContact as an OctetString,
    // and one column instance set to 231 with an empty type argument.
    ASSERT_TRUE(served->SetValue(OID{1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 3, 2}, int64_t{231}, "", false).ok());
    // The agent serves the same tree object, so the two values set above are what the walk
    // returns.
    Served agent(served);

    proctest::TempDir conf;
    // Net-SNMP's -M takes a colon-separated list of MIB folders.
    const std::string mibs = catalogue_test::BaseMIBs() + ":" + catalogue_test::VendorMIBs();
    const struct {
      const char* form;
      std::vector<std::string> options;
    } forms[] = {
        {"numeric", {"-On"}},
        {"symbolic", {"-M", mibs, "-m", "ALL"}},
        {"full", {"-M", mibs, "-m", "ALL", "-Of"}},
    };
    for (const auto& f : forms) {
      SCOPED_TRACE(f.form);
      // The walk ends before the SNMP engine's own objects, which every agent
      // serves after the tree.
      std::vector<std::string> argv = {kSnmpWalk, "-v2c", "-c", "public", "-t", "2", "-r", "1", "-CE",
                                       ".1.3.6.1.6.3.10.2.1"};
      argv.insert(argv.end(), f.options.begin(), f.options.end());
      argv.push_back(agent.endpoint());
      // The walk starts at .1, so everything the agent serves up to the end OID is included.
      argv.push_back(".1");
      auto out = proctest::run(argv, proctest::netsnmpEnv(conf.path()));
      ASSERT_EQ(out.status, 0) << out.err;

      // A fresh tree per form, so one import cannot leave values in the next. CreatedNew 0 means
      // every walked OID already had a node in that tree.
      auto fresh = build(module);
      ASSERT_TRUE(fresh);
      std::istringstream in(out.out);
      auto summary = ImportWalkReader(in, fresh.get());
      ASSERT_TRUE(summary.ok()) << summary.error().Message();
      EXPECT_EQ(summary->CreatedNew, 0);
      // By name, sysObjectID points at a registration point of the vendor
      // module, which no tree has a node for; only the numeric form carries it.
      const bool numeric = std::string(f.form) == "numeric";
      // In the name forms, the sysObjectID line cannot be resolved and is not imported, so one
      // value fewer than the served tree's size is expected.
      EXPECT_EQ(size_t(summary->ImportedCount), served->Len() - (numeric ? 0 : 1));
      if (numeric) {
        EXPECT_EQ(summary->Warnings, std::vector<std::string>{});
      } else {
        ASSERT_EQ(summary->Warnings.size(), 1u) << testing::PrintToString(summary->Warnings);
        EXPECT_EQ(summary->Warnings[0].rfind("line 2 (1.3.6.1.2.1.1.2.0): resolve OID value ", 0), 0u)
            << summary->Warnings[0];
      }

      for (const auto& node : served->All()) {
        // The agent answers these from its own clock and counters.
        if (node.Oid == OID{1, 3, 6, 1, 2, 1, 1, 3, 0} || node.Oid == OID{1, 3, 6, 1, 2, 1, 11, 1, 0}) continue;
        auto back = fresh->Get(node.Oid);
        ASSERT_TRUE(back.Found()) << node.OIDStr;
        EXPECT_EQ(back.Node->ASNType, node.ASNType) << node.OIDStr << " " << node.Name;
        // Values are compared by their text form, so the import must rebuild each value to print
        // the same as the served one.
        EXPECT_EQ(common::TextForm(back.Node->Value), common::TextForm(node.Value)) << node.OIDStr << " " << node.Name;
      }
    }
  }
}
