/*
 * Exercises the snmpwalk importer, which reads walk text entry by entry into an oidtree::Tree. For
 * each entry it resolves the name to an OID against the tree, types the value from its tag, the
 * node it lands on and the text, and then updates that node or adds a new one. WalkImportSummary
 * counts imported, created, updated and skipped entries and keeps at most kWalkMaxWarnings
 * warnings, each naming the entry number and, once resolved, its OID. Failures of the whole input,
 * such as an over-long line, a read error, a null tree or text without any walk line, return an
 * error instead of a summary. upsTree gives every case the same starting tree, and three Net-SNMP
 * dumps cover numeric, symbolic and full names.
 */
#include "mibcontainer/snmpwalk.h"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "oidtree/tree.h"
#include "yamlfiles_testutil.h"

using namespace mibcontainer;
using common::Bytes;
using common::Value;
using oidtree::OID;
using oidtree::ParseOID;

namespace {

// Parses a dotted literal into an OID for the lookups and node builders below.
OID O(const std::string& s) { return *ParseOID(s); }

// Builds one instance node whose OID is objectOID plus sub and whose name is base plus sub, so
// ("sysDescr", "1.3.6.1.2.1.1.1", 0) gives 1.3.6.1.2.1.1.1.0 named sysDescr.0.
oidtree::Node instance(const std::string& module, const std::string& base, const std::string& objectOID,
                       uint32_t sub, const std::string& type, Value v) {
  oidtree::Node n;
  n.ObjectOID = O(objectOID);
  n.Oid = n.ObjectOID.Append({sub});
  n.OIDStr = n.Oid.String();
  n.BaseName = base;
  n.Name = base + "." + std::to_string(sub);
  n.Module = module;
  n.ASNType = type;
  n.Value = std::move(v);
  n.Access = "readonly";
  return n;
}

// The system group and a few UPS-MIB objects, named the way instance trees name them.
std::shared_ptr<oidtree::Tree> upsTree() {
  auto t = std::make_shared<oidtree::Tree>();
  std::vector<oidtree::Node> nodes = {
      instance("SNMPv2-MIB", "sysDescr", "1.3.6.1.2.1.1.1", 0, "OctetString", std::string("UPS")),
      instance("SNMPv2-MIB", "sysObjectID", "1.3.6.1.2.1.1.2", 0, "ObjectIdentifier", std::string("0.0")),
      instance("SNMPv2-MIB", "sysUpTime", "1.3.6.1.2.1.1.3", 0, "TimeTicks", uint32_t{100}),
      instance("SNMPv2-MIB", "sysContact", "1.3.6.1.2.1.1.4", 0, "OctetString", std::string()),
      instance("SNMPv2-MIB", "sysName", "1.3.6.1.2.1.1.5", 0, "OctetString", std::string("ups")),
      instance("SNMPv2-MIB", "sysLocation", "1.3.6.1.2.1.1.6", 0, "OctetString", std::string()),
      instance("SNMPv2-MIB", "sysServices", "1.3.6.1.2.1.1.7", 0, "Integer", int64_t{72}),
      instance("SNMPv2-MIB", "snmpInPkts", "1.3.6.1.2.1.11.1", 0, "Counter32", uint32_t{0}),
      instance("UPS-MIB", "upsBatteryStatus", "1.3.6.1.2.1.33.1.2.1", 0, "Integer", int64_t{2}),
      instance("UPS-MIB", "upsSecondsOnBattery", "1.3.6.1.2.1.33.1.2.2", 0, "Integer", int64_t{0}),
      instance("UPS-MIB", "upsOutputSource", "1.3.6.1.2.1.33.1.4.1", 0, "Integer", int64_t{3}),
      instance("UPS-MIB", "upsInputVoltage", "1.3.6.1.2.1.33.1.3.3.1.3", 1, "Integer", int64_t{230}),
      instance("UPS-MIB", "upsInputVoltage", "1.3.6.1.2.1.33.1.3.3.1.3", 2, "Integer", int64_t{230}),
      instance("UPS-MIB", "upsAlarmsPresent", "1.3.6.1.2.1.33.1.6.1", 0, "Gauge32", uint32_t{0}),
      instance("TEST-MIB", "testCounter", "1.3.6.1.4.1.99.1", 0, "Counter32", uint32_t{1}),
      instance("TEST-MIB", "testCounter64", "1.3.6.1.4.1.99.2", 0, "Counter64", uint64_t{1}),
  };
  // A table indexed by an enumeration, three rows.
  for (uint32_t row = 1; row <= 3; ++row) {
    // The index column carries the labels phase1 to phase3 for values 1 to 3, which lets an entry
    // written as testPhaseLoad.phase2 land on row 2.
    auto index = instance("TEST-MIB", "testPhaseIndex", "1.3.6.1.4.1.99.5.1.1", row, "Integer", int64_t{row});
    index.Enums = {{"phase1", 1}, {"phase2", 2}, {"phase3", 3}};
    nodes.push_back(index);
    nodes.push_back(instance("TEST-MIB", "testPhaseLoad", "1.3.6.1.4.1.99.5.1.2", row, "Integer", int64_t{0}));
  }
  // ReplaceAll loads the whole node set at once, so every call returns the same starting tree.
  t->ReplaceAll(nodes);
  return t;
}

// Feeds a string to ImportWalkReader as an in-memory stream.
common::Result<WalkImportSummary> importText(const std::string& text, oidtree::Tree* tree) {
  std::istringstream in(text);
  return ImportWalkReader(in, tree);
}

struct Want {
  const char* oid;
  const char* type;
  Value value;
};

// Asserts that the node exists, then compares its ASN type and stored value, printing the value's
// text form on a mismatch.
void expectNode(const oidtree::Tree& t, const Want& w) {
  SCOPED_TRACE(w.oid);
  auto r = t.Get(O(w.oid));
  ASSERT_TRUE(r.Found());
  EXPECT_EQ(r.Node->ASNType, w.type);
  EXPECT_EQ(r.Node->Value, w.value) << common::TextForm(r.Node->Value);
}

std::string fixture(const std::string& name) {
  return mibtest::sourcePath("tests/mibcontainer/fixtures/walks/" + name);
}

}  // namespace

// ---- single entries ----------------------------------------------------------

TEST(WalkImport, EntriesBecomeTypedValues) {
  // Each line either updates a node of upsTree (created 0) or adds one (created 1). Untagged "=
  // 42" becomes Counter32 on testCounter but Integer on testCounter64. Counter32: 4294967297 is
  // stored as 1, the value modulo 2^32. An existing Integer node takes Gauge32 when the agent
  // reported a wrong type.
  const struct {
    const char* line;
    Want want;
    int created;  // 1 new node, 0 updated
  } cases[] = {
      {"SNMPv2-MIB::sysDescr.0 = STRING: Lab UPS", {"1.3.6.1.2.1.1.1.0", "OctetString", std::string("Lab UPS")}, 0},
      {"SNMPv2-MIB::sysDescr.0 = STRING: \"Lab UPS\"", {"1.3.6.1.2.1.1.1.0", "OctetString", std::string("Lab UPS")}, 0},
      {"SNMPv2-MIB::sysDescr.0 = \"Lab UPS\"", {"1.3.6.1.2.1.1.1.0", "OctetString", std::string("Lab UPS")}, 0},
      {"SNMPv2-MIB::sysDescr.0 = STRING: \"say \\\"hi\\\"\"",
       {"1.3.6.1.2.1.1.1.0", "OctetString", std::string("say \\\"hi\\\"")}, 0},
      {"SNMPv2-MIB::sysContact.0 = \"\"", {"1.3.6.1.2.1.1.4.0", "OctetString", std::string()}, 0},
      {"SNMPv2-MIB::sysContact.0 =", {"1.3.6.1.2.1.1.4.0", "OctetString", std::string()}, 0},
      {"SNMPv2-MIB::sysContact.0 = STRING:", {"1.3.6.1.2.1.1.4.0", "OctetString", std::string()}, 0},
      {".1.3.6.1.4.1.318.1.1.1.2.2.1.0 = Gauge32: 87", {"1.3.6.1.4.1.318.1.1.1.2.2.1.0", "Gauge32", uint32_t{87}}, 1},
      {"UPS-MIB::upsOutputSource.0 = INTEGER: battery(5)", {"1.3.6.1.2.1.33.1.4.1.0", "Integer", int64_t{5}}, 0},
      {"UPS-MIB::upsOutputSource.0 = INTEGER: -12 dBm", {"1.3.6.1.2.1.33.1.4.1.0", "Integer", int64_t{-12}}, 0},
      {"upsOutputSource.0 = INTEGER: 4", {"1.3.6.1.2.1.33.1.4.1.0", "Integer", int64_t{4}}, 0},
      {"UPS-MIB::upsSecondsOnBattery.0 = INTEGER: 60 seconds", {"1.3.6.1.2.1.33.1.2.2.0", "Integer", int64_t{60}}, 0},
      {"SNMPv2-MIB::sysUpTime.0 = Timeticks: (1234) 0:00:12.34", {"1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{1234}}, 0},
      {"DISMAN-EVENT-MIB::sysUpTimeInstance = Timeticks: (77) 0:00:00.77",
       {"1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{77}}, 0},
      {"SNMPv2-MIB::sysUpTime.0 = Timeticks: 4321", {"1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{4321}}, 0},
      {"SNMPv2-MIB::sysUpTime.0 = 42", {"1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{42}}, 0},
      {".1.3.6.1.4.1.99.1.0 = 42", {"1.3.6.1.4.1.99.1.0", "Counter32", uint32_t{42}}, 0},
      {".1.3.6.1.4.1.99.2.0 = 42", {"1.3.6.1.4.1.99.2.0", "Integer", int64_t{42}}, 0},
      {".1.3.6.1.4.1.99.2.0 = Counter64: 18446744073709551615",
       {"1.3.6.1.4.1.99.2.0", "Counter64", uint64_t{18446744073709551615ull}}, 0},
      {".1.3.6.1.4.1.99.1.0 = Counter32: 4294967297", {"1.3.6.1.4.1.99.1.0", "Counter32", uint32_t{1}}, 0},
      {"UPS-MIB::upsAlarmsPresent.0 = Gauge32: 2 alarms", {"1.3.6.1.2.1.33.1.6.1.0", "Gauge32", uint32_t{2}}, 0},
      {"SNMPv2-MIB::sysObjectID.0 = OID: SNMPv2-SMI::enterprises.534.1",
       {"1.3.6.1.2.1.1.2.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.534.1")}, 0},
      {"SNMPv2-MIB::sysObjectID.0 = OID: .1.3.6.1.4.1.318.1.3.27",
       {"1.3.6.1.2.1.1.2.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.318.1.3.27")}, 0},
      {"iso.3.6.1.2.1.1.5.0 = STRING: \"lab-01\"", {"1.3.6.1.2.1.1.5.0", "OctetString", std::string("lab-01")}, 0},
      {"UPS-MIB::upsInputVoltage.3 = INTEGER: 229", {"1.3.6.1.2.1.33.1.3.3.1.3.3", "Integer", int64_t{229}}, 1},
      {"UPS-MIB::upsInputVoltage.2 = INTEGER: 228", {"1.3.6.1.2.1.33.1.3.3.1.3.2", "Integer", int64_t{228}}, 0},
      {".1.3.6.1.4.1.99.9.0 = Hex-STRING: 00 1A 2b FF", {"1.3.6.1.4.1.99.9.0", "OctetString", Bytes{0, 0x1a, 0x2b, 0xff}}, 1},
      {".1.3.6.1.4.1.99.9.0 = Hex-STRING:", {"1.3.6.1.4.1.99.9.0", "OctetString", Bytes{}}, 1},
      {".1.3.6.1.4.1.99.10.0 = IpAddress: 10.0.0.7", {"1.3.6.1.4.1.99.10.0", "IpAddress", std::string("10.0.0.7")}, 1},
      {".1.3.6.1.4.1.99.11.0 = BITS: 80 00 lowBattery(0)",
       {"1.3.6.1.4.1.99.11.0", "OctetString", std::string("80 00 lowBattery(0)")}, 1},
      {".1.3.6.1.4.1.99.12.0 = Opaque: Float: 1.5", {"1.3.6.1.4.1.99.12.0", "OctetString", std::string("Float: 1.5")}, 1},
      {".1.3.6.1.4.1.99.13.0 = plain words", {"1.3.6.1.4.1.99.13.0", "OctetString", std::string("plain words")}, 1},
      {".1.3.6.1.4.1.99.14.0 = -7", {"1.3.6.1.4.1.99.14.0", "Integer", int64_t{-7}}, 1},
      {".1.3.6.1.4.1.99.15.0 = SNMPv2-SMI::zeroDotZero",
       {"1.3.6.1.4.1.99.15.0", "OctetString", std::string("SNMPv2-SMI::zeroDotZero")}, 1},
      {"UPS-MIB::upsBatteryStatus.0 = Opaque: 3", {"1.3.6.1.2.1.33.1.2.1.0", "Integer", int64_t{3}}, 0},
      {"UPS-MIB::upsOutputSource.0 = Wrong Type (should be INTEGER): Gauge32: 4",
       {"1.3.6.1.2.1.33.1.4.1.0", "Gauge32", uint32_t{4}}, 0},
      // Names as snmpwalk prints them without -On, beyond what the tree names itself.
      {".iso.org.dod.internet.mgmt.mib-2.system.sysName.0 = STRING: full path",
       {"1.3.6.1.2.1.1.5.0", "OctetString", std::string("full path")}, 0},
      {".iso.org.dod.internet.mgmt.mib-2.upsMIB.upsObjects.upsInput.upsInputTable.upsInputEntry.upsInputVoltage.2 = "
       "INTEGER: 227",
       {"1.3.6.1.2.1.33.1.3.3.1.3.2", "Integer", int64_t{227}}, 0},
      {"RFC1213-MIB::interfaces.2.1.2.1 = STRING: \"lo\"", {"1.3.6.1.2.1.2.2.1.2.1", "OctetString", std::string("lo")}, 1},
      {"SNMPv2-SMI::internet.4.1.99.3.0 = INTEGER: 1", {"1.3.6.1.4.1.99.3.0", "Integer", int64_t{1}}, 1},
      {"TEST-MIB::testPhaseLoad.phase2 = INTEGER: 7", {"1.3.6.1.4.1.99.5.1.2.2", "Integer", int64_t{7}}, 0},
      {"TEST-MIB::testPhaseIndex.phase3 = INTEGER: phase3(3)", {"1.3.6.1.4.1.99.5.1.1.3", "Integer", int64_t{3}}, 0},
      {".iso.org.dod.internet.private.enterprises.99.5.testPhaseEntry.testPhaseLoad.phase1 = INTEGER: 9",
       {"1.3.6.1.4.1.99.5.1.2.1", "Integer", int64_t{9}}, 0},
      {".1.3.6.1.4.1.99.17.0 = OID: ccitt.0", {"1.3.6.1.4.1.99.17.0", "ObjectIdentifier", std::string("0.0")}, 1},
      {".1.3.6.1.4.1.99.18.0 = OID: .iso.org.dod.internet.private.enterprises.534.1",
       {"1.3.6.1.4.1.99.18.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.534.1")}, 1},
      {".1.3.6.1.4.1.99.16.0 = Wrong Type (should be OCTET STRING): INTEGER: onLine(2)",
       {"1.3.6.1.4.1.99.16.0", "Integer", int64_t{2}}, 1},
  };
  // Each case gets a fresh tree, so the counts and the tree length start from the same point.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto t = upsTree();
    size_t before = t->Len();
    auto s = importText(c.line, t.get());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    // Every line here is clean: no warnings and exactly one import.
    EXPECT_EQ(s->Warnings, std::vector<std::string>{});
    EXPECT_EQ(s->ImportedCount, 1);
    EXPECT_EQ(s->CreatedNew, c.created);
    EXPECT_EQ(s->UpdatedExisting, 1 - c.created);
    // Len grows by exactly the created count: one for a new node, none for an update.
    EXPECT_EQ(t->Len(), before + size_t(c.created));
    expectNode(*t, c.want);
    // A node that the walk creates is marked as module SNMPWALK, named by its numeric OID and made
    // read-only.
    if (c.created) {
      auto n = *t->Get(O(c.want.oid)).Node;
      EXPECT_EQ(n.Module, "SNMPWALK");
      EXPECT_EQ(n.Name, O(c.want.oid).String());
      EXPECT_EQ(n.Access, "read-only");
    }
  }
}

TEST(WalkImport, ProblemsAreSkippedWithTheirWarning) {
  const struct {
    const char* text;
    const char* warning;  // "" means skipped silently
  } cases[] = {
      {"= STRING: x", "line 1: missing '=' separator"},
      {"UPS-MIB::noSuchThing.0 = INTEGER: 1", "line 1: unrecognized OID \"UPS-MIB::noSuchThing.0\""},
      {"SNMPv2-MIB::sysDescr.0 = No Such Object available on this agent at this OID", ""},
      {"SNMPv2-MIB::sysDescr.0 = No Such Instance currently exists at this OID", ""},
      {".1.3.6.1.9.9 = No more variables left in this MIB View (It is past the end of the MIB tree)", ""},
      {".1.3.6.1.9.9 = end of mib", ""},
      {".1.3.6.1.4.1.99.9.0 = Hex-STRING: ABC", "line 1 (1.3.6.1.4.1.99.9.0): odd hex digit count in Hex-STRING \"ABC\""},
      {".1.3.6.1.4.1.99.9.0 = INTEGER: lots", "line 1 (1.3.6.1.4.1.99.9.0): cannot parse integer from \"lots\""},
      {".1.3.6.1.4.1.99.9.0 = INTEGER: 99999999999999999999",
       "line 1 (1.3.6.1.4.1.99.9.0): parsing \"99999999999999999999\": value out of range"},
      {".1.3.6.1.4.1.99.9.0 = Gauge32: many", "line 1 (1.3.6.1.4.1.99.9.0): cannot parse unsigned integer from \"many\""},
      {".1.3.6.1.4.1.99.9.0 = Gauge32: minus(-1)", "line 1 (1.3.6.1.4.1.99.9.0): invalid unsigned value \"minus(-1)\""},
      {".1.3.6.1.4.1.99.9.0 = Timeticks: (4294967296) 497 days",
       "line 1 (1.3.6.1.4.1.99.9.0): parsing \"4294967296\": value out of range"},
      {".1.3.6.1.4.1.99.9.0 = OID: NET-SNMP-TC::linux",
       "line 1 (1.3.6.1.4.1.99.9.0): resolve OID value \"NET-SNMP-TC::linux\": unrecognized OID \"NET-SNMP-TC::linux\""},
      {"TEST-MIB::testPhaseLoad.phase9 = INTEGER: 1", "line 1: unrecognized OID \"TEST-MIB::testPhaseLoad.phase9\""},
      {".iso.org.dod.internet.mgmt.mib-2.interfaces.ifNumber.0 = INTEGER: 4",
       "line 1: unrecognized OID \".iso.org.dod.internet.mgmt.mib-2.interfaces.ifNumber.0\""},
      {"ACME-MIB::acmeThing.0 = INTEGER: 4", "line 1: unrecognized OID \"ACME-MIB::acmeThing.0\""},
      // A qualified name resolves only through the module that defines it,
      // never through another module's object or root of the same name.
      {"SOCOMECUPS-MIB::upsBatteryStatus.0 = INTEGER: 3",
       "line 1: unrecognized OID \"SOCOMECUPS-MIB::upsBatteryStatus.0\""},
      {"UPS-MIB::sysDescr.0 = STRING: x", "line 1: unrecognized OID \"UPS-MIB::sysDescr.0\""},
      {"PowerNet-MIB::system.1.0 = STRING: x", "line 1: unrecognized OID \"PowerNet-MIB::system.1.0\""},
      {"PowerNet-MIB::experimental.1.0 = INTEGER: 1",
       "line 1: unrecognized OID \"PowerNet-MIB::experimental.1.0\""},
      // The tree refuses text for an Integer node.
      {"UPS-MIB::upsBatteryStatus.0 = charging", "line 1 (1.3.6.1.2.1.33.1.2.1.0): "},
      // An OID value SNMP cannot carry, for a new node and for an existing one.
      {".1.3.6.1.4.1.99.9.0 = OID: .1.50.3",
       "line 1 (1.3.6.1.4.1.99.9.0): coerce 1.50.3 to ObjectIdentifier: OID 1.50.3 cannot be sent over SNMP"},
      {"SNMPv2-MIB::sysObjectID.0 = OID: .1",
       "line 1 (1.3.6.1.2.1.1.2.0): coerce 1 to ObjectIdentifier: OID 1 cannot be sent over SNMP"},
      // A name SNMP cannot carry would break every walk that reaches it.
      {".1.45.1.0 = INTEGER: 3", "line 1 (1.45.1.0): OID 1.45.1.0 cannot be sent over SNMP"},
      {".3.1.0 = STRING: x", "line 1 (3.1.0): OID 3.1.0 cannot be sent over SNMP"},
      // INTEGER is Integer32, for a new node and for an existing one.
      {".1.3.6.1.4.1.99.9.0 = INTEGER: 3000000000",
       "line 1 (1.3.6.1.4.1.99.9.0): coerce 3000000000 to Integer: 3000000000 is outside Integer32"},
      {"UPS-MIB::upsBatteryStatus.0 = INTEGER: -2147483649",
       "line 1 (1.3.6.1.2.1.33.1.2.1.0): coerce -2147483649 to Integer: -2147483649 is outside Integer32"},
  };
  // Every case is one line that gets skipped: nothing is imported, one line is counted as skipped,
  // and the tree keeps its size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = upsTree();
    auto s = importText(c.text, t.get());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(s->ImportedCount, 0);
    EXPECT_EQ(s->SkippedLines, 1);
    // An empty expected warning marks agent replies such as No Such Object or end of MIB view,
    // which are skipped without a warning.
    if (*c.warning == 0) {
      EXPECT_TRUE(s->Warnings.empty());
    } else {
      ASSERT_EQ(s->Warnings.size(), 1u);
      // Only the start of the warning is compared, which leaves open the tree's own wording after
      // the OID in the text-for-Integer case.
      EXPECT_EQ(s->Warnings[0].rfind(c.warning, 0), 0u) << s->Warnings[0];
    }
    EXPECT_EQ(t->Len(), upsTree()->Len());
  }
}

TEST(WalkImport, EntriesJoinContinuationLinesAndCountFromOne) {
  auto t = upsTree();
  auto s = importText(
      "# captured from a lab UPS\r\n"
      "\r\n"
      ".1.3.6.1.4.1.99.20.0 = Hex-STRING: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
      "10 11 12 \r\n"
      "not an entry line\n"
      "   SNMPv2-MIB::sysName.0 = STRING: joined\n"
      "  continued text\n"
      "End of MIB\n"
      "END OF MIB\n"
      "broken entry without separator = x\n"
      "SNMPv2-MIB::sysLocation.0 = STRING: last line without newline",
      t.get());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // The Hex-STRING entry swallowed "not an entry line" as well, so its digit count is odd.
  EXPECT_EQ(s->Warnings, (std::vector<std::string>{
                             "line 1 (1.3.6.1.4.1.99.20.0): odd hex digit count in Hex-STRING \"00 01 02 03 04 05 06 07 08 "
                             "09 0A 0B 0C 0D 0E 0F 10 11 12 not an entry line\""}));
  // Two imports (sysName and sysLocation) and one skip (the hex entry).
  EXPECT_EQ(s->ImportedCount, 2);
  EXPECT_EQ(s->SkippedLines, 1);
  expectNode(*t, {"1.3.6.1.2.1.1.5.0", "OctetString", std::string("joined continued text broken entry without separator = x")});
  expectNode(*t, {"1.3.6.1.2.1.1.6.0", "OctetString", std::string("last line without newline")});

  auto t2 = upsTree();
  auto s2 = importText(
      ".1.3.6.1.4.1.99.20.0 = Hex-STRING: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
      "10 11 12\n",
      t2.get());
  ASSERT_TRUE(s2.ok());
  EXPECT_TRUE(s2->Warnings.empty());
  Bytes want;
  // Without the swallowed text, the 16 + 3 hex pairs give 19 bytes, 0x00 through 0x12.
  for (uint8_t b = 0; b <= 0x12; ++b) want.push_back(b);
  expectNode(*t2, {"1.3.6.1.4.1.99.20.0", "OctetString", want});
}

TEST(WalkImport, WarningsStopAtFiftyButEverySkipIsCounted) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "garbage line " + std::to_string(i) + "\n";
  auto t = upsTree();
  // Not one assignment among them: the text is refused, nothing imported.
  auto s = importText(text, t.get());
  // Sixty lines without any = hold no assignment, so the whole text is refused and its first line
  // is quoted.
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "no SNMP walk line found; first line: \"garbage line 0\"");

  // Lines without "=" only ever continue an entry, so sixty separate problems
  // need sixty entries.
  std::string sixty;
  // Each line names an object that UPS-MIB lacks, so each entry fails to resolve on its own.
  for (int i = 0; i < 60; ++i) sixty += "UPS-MIB::bogus" + std::to_string(i) + ".0 = INTEGER: 1\n";
  s = importText(sixty, t.get());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->SkippedLines, 60);
  // All sixty unresolved entries count as skipped, but only the first 50 keep a warning, in entry
  // order.
  ASSERT_EQ(s->Warnings.size(), 50u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(s->Warnings[i], "line " + std::to_string(i + 1) + ": unrecognized OID \"UPS-MIB::bogus" +
                                  std::to_string(i) + ".0\"");
  EXPECT_EQ(s->ImportedCount, 0);

  // The JSON form uses camelCase keys and leaves warnings out when there are none, while
  // importedCount is written even at 0.
  nlohmann::json j = *s;
  EXPECT_EQ(j["skippedLines"], 60);
  EXPECT_EQ(j["warnings"].size(), 50u);
  nlohmann::json quiet = WalkImportSummary{};
  EXPECT_FALSE(quiet.contains("warnings"));
  EXPECT_EQ(quiet["importedCount"], 0);
}

TEST(WalkImport, UnreadableInputWritesNothing) {
  auto t = upsTree();
  std::string big = "SNMPv2-MIB::sysName.0 = STRING: changed\n.1.3.6.1.4.1.99.30.0 = STRING: ";
  big.append(3 * 1024 * 1024, 'x');
  big += "\nSNMPv2-MIB::sysContact.0 = STRING: after\n";
  // A 3 MiB line fails the whole import before anything is written: the sysName change on the line
  // before it is not applied, and the tree keeps its size.
  auto s = importText(big, t.get());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "scan snmpwalk input: line too long");
  expectNode(*t, {"1.3.6.1.2.1.1.5.0", "OctetString", std::string("ups")});
  EXPECT_EQ(t->Len(), upsTree()->Len());

  // Just under the limit is fine, with CR LF too.
  std::string edge = ".1.3.6.1.4.1.99.31.0 = ";
  // A line of exactly kWalkMaxLineBytes bytes followed by CR LF imports, while the same line two
  // bytes longer is refused.
  edge.append(kWalkMaxLineBytes - edge.size(), 'y');
  auto ok = importText(edge + "\r\n", t.get());
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->CreatedNew, 1);
  ASSERT_FALSE(importText(edge + "yy\r\n", t.get()).ok());

  // A null tree is refused with its own message.
  EXPECT_EQ(importText("x = 1", nullptr).error().Message(), "target OID tree is nil");

  mibtest::TempDir dir;
  const size_t before = t->Len();
  // A missing file and a folder both fail to import, and the tree keeps its size.
  EXPECT_FALSE(ImportWalkFile(dir.file("none.txt"), t.get()).ok());
  EXPECT_FALSE(ImportWalkFile(dir.path(), t.get()).ok());
  EXPECT_EQ(t->Len(), before);

  std::istringstream failing("SNMPv2-MIB::sysName.0 = STRING: x\n");
  // badbit makes the stream report a read failure, which surfaces under the scan snmpwalk input
  // prefix.
  failing.setstate(std::ios::badbit);
  auto bad = ImportWalkReader(failing, t.get());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("scan snmpwalk input: ", 0), 0u);
}

// The words of the failures above. Windows words them otherwise for sound
// reasons (a folder cannot be opened as a file there, and a quoted path
// shows its backslashes escaped), so the Windows run leaves this case out.
TEST(WalkImport, UnreadableFileMessages) {
  auto t = upsTree();
  mibtest::TempDir dir;
  auto missing = ImportWalkFile(dir.file("none.txt"), t.get());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open snmpwalk file " + common::Quote(dir.file("none.txt")) + ": open " +
                                           dir.file("none.txt") + ": no such file or directory");
  // Unlike the missing file, a folder's failure is reported under the scan prefix.
  auto folder = ImportWalkFile(dir.path(), t.get());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Message().rfind("scan snmpwalk input: ", 0), 0u) << folder.error().Message();
}

TEST(WalkImport, TextWithoutAnyWalkLineIsRefused) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no SNMP walk line found: the text is empty"},
      {"\n# only a comment\n\nEnd of MIB\n", "no SNMP walk line found: the text is empty"},
      {"Timeout: No Response from 127.0.0.1:1161\n", "no SNMP walk line found; first line: \"Timeout: No Response from 127.0.0.1:1161\""},
      {"  hello world  \nsecond line\n", "no SNMP walk line found; first line: \"hello world\""},
      {"snmpwalk -v2c -c public 127.0.0.1 1.3.6.1.2.1.33\nTimeout: No Response from 127.0.0.1\n",
       "no SNMP walk line found; first line: \"snmpwalk -v2c -c public 127.0.0.1 1.3.6.1.2.1.33\""},
  };
  // Empty text, or text with only blanks, comments and End of MIB, reads as empty; otherwise the
  // first non-blank line, trimmed, is quoted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = upsTree();
    auto s = importText(c.text, t.get());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(), c.error);
    EXPECT_EQ(t->Len(), upsTree()->Len());
  }
  // A long first line is cut.
  auto t = upsTree();
  // A 100-character first line is quoted cut to 80 characters.
  EXPECT_EQ(importText(std::string(100, 'x'), t.get()).error().Message(),
            "no SNMP walk line found; first line: \"" + std::string(80, 'x') + "\"");
  // One walk line among noise is an import (of what it holds), not this error.
  auto one = importText("Timeout: none\n.1.3.6.1.4.1.99.50.0 = INTEGER: 7\n", t.get());
  ASSERT_TRUE(one.ok()) << one.error().Message();
  EXPECT_EQ(one->CreatedNew, 1);
}

TEST(WalkImport, BinaryGarbageNeverCrashes) {
  std::string garbage;
  uint32_t x = 12345;
  // A fixed arithmetic sequence fills 200,000 bytes, so every run feeds the same garbage.
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    garbage.push_back(char(x >> 16));
  }
  garbage += "\n.1.3.6.1.4.1.99.40.0 = STRING: ";
  // The length 14 is passed because the literal holds NUL bytes, which would end a string built
  // from the pointer alone.
  garbage += std::string("\x01\xff\xfe\x00tail\n\x00\x00=\x00\n", 14);
  auto t = upsTree();
  auto s = importText(garbage, t.get());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // However much garbage there is, the warnings stay within kWalkMaxWarnings.
  EXPECT_LE(s->Warnings.size(), kWalkMaxWarnings);
  // The NUL line does not look like an entry, so it continues the one before.
  expectNode(*t, {"1.3.6.1.4.1.99.40.0", "OctetString", std::string("\x01\xff\xfe\x00tail \x00\x00=\x00", 13)});

  // A name of a million dots and labels resolves (or fails) in one pass.
  std::string longName = "UPS-MIB::upsInputVoltage";
  // 500,000 ".1" labels make an instance name a million characters long. The second entry's
  // million dots make a name that is skipped, so one entry imports and one is skipped.
  for (int i = 0; i < 500000; ++i) longName += ".1";
  auto s2 = importText(longName + " = INTEGER: 5\n" + "a" + std::string(1000000, '.') + "::b = 1\n", t.get());
  ASSERT_TRUE(s2.ok());
  EXPECT_EQ(s2->ImportedCount, 1);
  EXPECT_EQ(s2->SkippedLines, 1);
}

// ---- dumps captured with Net-SNMP ----------------------------------------------

TEST(WalkImport, NetSnmpAgentDumpsInEveryNameForm) {
  // Values every form of the dump agrees on (counters and clocks moved between captures).
  const Want stable[] = {
      {"1.3.6.1.2.1.1.1.0", "OctetString", std::string("Corvane walk fixture agent (Net-SNMP 5.9.3)")},
      {"1.3.6.1.2.1.1.4.0", "OctetString", std::string("ops@example.com")},
      {"1.3.6.1.2.1.1.5.0", "OctetString", std::string("corvane-walk-test")},
      {"1.3.6.1.2.1.1.6.0", "OctetString", std::string("Lab rack 4")},
      {"1.3.6.1.2.1.1.7.0", "Integer", int64_t{72}},
      {"1.3.6.1.2.1.1.9.1.3.1", "OctetString", std::string("The SNMP Management Architecture MIB.")},
      {"1.3.6.1.2.1.2.2.1.2.1", "OctetString", std::string("lo")},
      {"1.3.6.1.2.1.2.2.1.5.1", "Gauge32", uint32_t{10000000}},
      {"1.3.6.1.2.1.2.2.1.6.1", "OctetString", std::string()},
      {"1.3.6.1.2.1.4.20.1.1.127.0.0.1", "IpAddress", std::string("127.0.0.1")},
      {"1.3.6.1.2.1.25.1.6.0", "Gauge32", uint32_t{90}},
  };
  // For each dump, imported is updated plus created: 20 = 8 + 12 for the numeric form and 17 = 7 +
  // 10 for the other two. Their three extra skips are the names or OID values that do not resolve
  // against this tree.
  const struct {
    const char* file;
    int imported, updated, created, skipped;
    std::vector<std::string> warnings;
  } dumps[] = {
      {"netsnmpd-numeric.txt", 20, 8, 12, 2, {}},
      {"netsnmpd-symbolic.txt",
       17,
       7,
       10,
       5,
       {"line 2 (1.3.6.1.2.1.1.2.0): resolve OID value \"NET-SNMP-TC::linux\": unrecognized OID \"NET-SNMP-TC::linux\"",
        "line 8 (1.3.6.1.2.1.1.9.1.2.1): resolve OID value \"SNMP-FRAMEWORK-MIB::snmpFrameworkMIB.3.1.1\": "
        "unrecognized OID \"SNMP-FRAMEWORK-MIB::snmpFrameworkMIB.3.1.1\"",
        "line 10: unrecognized OID \"RFC1213-MIB::ifNumber.0\""}},
      {"netsnmpd-full.txt",
       17,
       7,
       10,
       5,
       {"line 2 (1.3.6.1.2.1.1.2.0): resolve OID value "
        "\".iso.org.dod.internet.private.enterprises.netSnmp.netSnmpEnumerations.netSnmpAgentOIDs.linux\": "
        "unrecognized OID "
        "\".iso.org.dod.internet.private.enterprises.netSnmp.netSnmpEnumerations.netSnmpAgentOIDs.linux\"",
        "line 8 (1.3.6.1.2.1.1.9.1.2.1): resolve OID value "
        "\".iso.org.dod.internet.snmpV2.snmpModules.snmpFrameworkMIB.3.1.1\": unrecognized OID "
        "\".iso.org.dod.internet.snmpV2.snmpModules.snmpFrameworkMIB.3.1.1\"",
        "line 10: unrecognized OID \".iso.org.dod.internet.mgmt.mib-2.interfaces.ifNumber.0\""}},
  };
  for (const auto& d : dumps) {
    SCOPED_TRACE(d.file);
    auto t = upsTree();
    auto s = ImportWalkFile(fixture(d.file), t.get());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(s->Warnings, d.warnings);
    EXPECT_EQ(s->ImportedCount, d.imported);
    EXPECT_EQ(s->UpdatedExisting, d.updated);
    EXPECT_EQ(s->CreatedNew, d.created);
    EXPECT_EQ(s->SkippedLines, d.skipped);
    // Values that the three forms agree on must come out identical, whichever name form the dump
    // used.
    for (const auto& w : stable) expectNode(*t, w);
    // Types must match across forms even where the values moved between captures.
    for (const char* counter : {"1.3.6.1.2.1.2.2.1.10.1", "1.3.6.1.2.1.11.1.0"})
      EXPECT_EQ(t->Get(O(counter)).Node->ASNType, "Counter32");
    EXPECT_EQ(t->Get(O("1.3.6.1.2.1.25.1.1.0")).Node->ASNType, "TimeTicks");
    EXPECT_EQ(t->Get(O("1.3.6.1.2.1.31.1.1.1.6.1")).Node->ASNType, "Counter64");
    auto date = t->Get(O("1.3.6.1.2.1.25.1.2.0"));
    ASSERT_TRUE(date.Found());
    // The value stays raw bytes, 11 of them, and does not become text.
    ASSERT_TRUE(std::holds_alternative<Bytes>(date.Node->Value));
    EXPECT_EQ(std::get<Bytes>(date.Node->Value).size(), 11u);
    EXPECT_FALSE(t->Get(O("1.3.6.1.9.9")).Found());
  }

  // The numeric dump carries the exact values of its own capture.
  auto t = upsTree();
  ASSERT_TRUE(ImportWalkFile(fixture("netsnmpd-numeric.txt"), t.get()).ok());
  // The numeric dump's OID values resolve even where the symbolic forms gave warnings.
  expectNode(*t, {"1.3.6.1.2.1.1.2.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.8072.3.2.10")});
  expectNode(*t, {"1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{165}});
  expectNode(*t, {"1.3.6.1.2.1.1.9.1.2.1", "ObjectIdentifier", std::string("1.3.6.1.6.3.10.3.1.1")});
  expectNode(*t, {"1.3.6.1.2.1.2.1.0", "Integer", int64_t{4}});
  expectNode(*t, {"1.3.6.1.2.1.25.1.2.0", "OctetString", Bytes{0x07, 0xEA, 0x0C, 0x0E, 0x06, 0x0C, 0x03, 0x00, 0x2B, 0x00, 0x00}});
  expectNode(*t, {"1.3.6.1.2.1.31.1.1.1.6.1", "Counter64", uint64_t{19468106}});
}
