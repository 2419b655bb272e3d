// The shipped modules and profiles: every vendor module loads, and trees
// built from them have the instances, identity and profile values expected.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalogue_test_util.h"
#include "mibcontainer/builder.h"
#include "mibcontainer/table_rows.h"
#include "oidtree/tree.h"
#include "oidtree/value.h"

using namespace mibcontainer;
using namespace catalogue_test;
using common::Value;
using oidtree::OID;

namespace {

// Parses a dotted OID and dereferences the result directly, so it takes only well-formed literals.
OID O(const std::string& s) { return *oidtree::ParseOID(s); }

// Expected instance counts of one module file, compared with the file's load report.
struct Counts {
  int64_t scalars, columns, notifications;
};

// Maps each shipped file name to its module name and counts; its size is also the number of files
// the snapshot must hold.
const std::map<std::string, std::pair<std::string, Counts>> kVendorFiles = {
    {"CPS-MIB.mib", {"CPS-MIB", {305, 482, 221}}},
    {"PowerNet-MIB.mib", {"PowerNet-MIB", {2900, 2846, 805}}},
    {"RIELLOUPS-MIB.mib", {"RIELLOUPS-MIB", {100, 18, 4}}},
    {"SOCOMECUPS-MIB.mib", {"SOCOMECUPS-MIB", {122, 52, 42}}},
    {"UPS-MIB.mib", {"UPS-MIB", {42, 17, 4}}},
    {"XUPS-MIB.mib", {"XUPS-MIB", {88, 40, 50}}},
};

TEST(VendorCatalogue, EveryShippedModuleLoads) {
  const Container& c = ShippedCatalogue();
  SnapshotPtr s = c.Snapshot();
  // Equal sizes plus the lookup below mean no file is missing and none is extra.
  ASSERT_EQ(s->Files.size(), kVendorFiles.size());
  for (const auto& f : s->Files) {
    SCOPED_TRACE(f.FileName);
    auto it = kVendorFiles.find(f.FileName);
    ASSERT_NE(it, kVendorFiles.end());
    EXPECT_EQ(f.Status, "OK") << f.Error;
    EXPECT_EQ(f.ModuleName, it->second.first);
    EXPECT_EQ(f.ScalarCount, it->second.second.scalars);
    EXPECT_EQ(f.ColumnCount, it->second.second.columns);
    EXPECT_EQ(f.NotificationCount, it->second.second.notifications);
    EXPECT_TRUE(f.HasProfile);
    EXPECT_EQ(f.Warnings, std::vector<std::string>{});  // every target on a row its table has
  }
  // ModuleNames lists the vendor modules in name order. Base-folder modules such as EATON-EMP-MIB
  // are not among them, yet GetModule still finds them.
  EXPECT_EQ(c.ModuleNames(), (std::vector<std::string>{"CPS-MIB", "PowerNet-MIB", "RIELLOUPS-MIB", "SOCOMECUPS-MIB",
                                                       "UPS-MIB", "XUPS-MIB"}));
  EXPECT_EQ(s->BaseModules.size(), 14u);
  EXPECT_EQ(s->Profiles.size(), 7u);
  EXPECT_EQ(s->Scenarios.size(), 3u);

  auto xups = c.GetModule("XUPS-MIB");
  ASSERT_NE(xups, nullptr);
  EXPECT_TRUE(xups->HasProfile);
  EXPECT_EQ(xups->DisplayName, "Eaton Powerware (Official XUPS-MIB)");
  EXPECT_EQ(xups->Organization, "Eaton Corporation");
  auto emp = c.GetModule("EATON-EMP-MIB");  // only in the base folder
  ASSERT_NE(emp, nullptr);
  EXPECT_FALSE(emp->HasProfile);
  // Without a profile, the display name falls back to the module name.
  EXPECT_EQ(emp->DisplayName, "EATON-EMP-MIB");
  EXPECT_EQ(c.GetModule("NO-SUCH-MIB"), nullptr);
  // The spin locks the vendor MIBs declare (SMIv2's and the SMIv1 copy's),
  // known from their syntax, and no other object.
  std::vector<std::string> spinLocks;
  // Scans the scalars and columns of every vendor module for the TestAndIncr flag, so a flag set
  // on any other object shows up in the list.
  for (const auto& name : c.ModuleNames()) {
    const auto m = c.GetModule(name);
    for (const auto* objects : {&m->Scalars, &m->Columns})
      for (const auto& o : *objects)
        if (o.TestAndIncr) spinLocks.push_back(name + "::" + o.Name);
  }
  EXPECT_EQ(spinLocks, (std::vector<std::string>{"RIELLOUPS-MIB::rupsTestSpinLock", "UPS-MIB::upsTestSpinLock"}));
  // Profiles are looked up by name apart from modules: one exists with no vendor module of that
  // name, and a base module has none.
  ASSERT_NE(c.GetProfile("NetVision-MIB"), nullptr);
  EXPECT_EQ(c.GetProfile("EATON-EMP-MIB"), nullptr);
}

// Every scalar as .0 (phase-count scalars holding the phase count) and every
// table on exactly its rows: the profile's, else one per phase whose suffix
// has one part per INDEX object. Index columns hold their part, and no column
// holds a cell off those rows (one column, one shape).
bool absentFrom(const Profile* profile, const OID& oid) {
  // With no profile nothing is absent. Otherwise an OID is absent when any Absent entry is a
  // prefix of it; each entry is parsed afresh on every call.
  if (!profile) return false;
  for (const auto& a : profile->Absent)
    if (oid.HasPrefix(O(a))) return true;
  return false;
}

// Checks one module's instances in a built tree against its definition: scalars at .0, columns on
// exactly the rows TableRows gives for this profile and phase count, and index columns holding
// their decoded part. Subtrees the profile marks Absent must hold nothing.
void expectModuleInstances(const oidtree::Tree& tree, const ModuleDef& m, int phases, const Profile* profile) {
  for (const auto& s : m.Scalars) {
    auto r = tree.Get(s.Oid.Append({0}));
    if (absentFrom(profile, s.Oid)) {
      EXPECT_FALSE(r.Found()) << m.Name << " " << s.Name << " is under the profile's absent subtrees";
      continue;
    }
    ASSERT_TRUE(r.Found()) << m.Name << " " << s.Name;
    // value_or(-1) turns a missing or non-integer value into a mismatch rather than a crash.
    if (IsPhaseCountScalar(s.Name)) EXPECT_EQ(oidtree::toInt64(r.Node->Value).value_or(-1), phases) << s.Name;
  }
  // Tables are keyed by entry OID. A column's entry is its own OID less the last arc, so column
  // ...1.1.3 belongs to entry ...1.1.
  std::map<OID, const TableDef*> tables;
  for (const auto& t : m.Tables) tables.emplace(t.Oid, &t);
  size_t tabled = 0;
  for (const auto& col : m.Columns) {
    auto entry = OID(std::vector<uint32_t>(col.Oid.ids().begin(), col.Oid.ids().end() - 1));
    auto it = tables.find(entry);
    ASSERT_NE(it, tables.end()) << m.Name << " " << col.Name << ": no table";
    // Counted so the final check proves every column found its table.
    ++tabled;
    const TableDef& table = *it->second;
    if (absentFrom(profile, col.Oid)) {
      EXPECT_TRUE(tree.WalkSubtree(col.Oid).empty()) << m.Name << " " << col.Name << " is under an absent subtree";
      continue;
    }
    const auto rows = TableRows(table, profile, phases);
    // Only tables the profile does not list are bound to one row per phase; a listed table may
    // have any number of rows.
    const bool listed = profile && profile->Tables.count(table.OIDStr);
    if (!listed) {
      EXPECT_EQ(rows.size(), static_cast<size_t>(phases)) << table.Name;
    }
    // Comparing the two sets catches missing rows and any extra cell, such as a second suffix
    // shape beside the expected one.
    std::set<OID> want(rows.begin(), rows.end()), got;
    for (const auto& n : tree.WalkSubtree(col.Oid)) {
      // Strips the column's own arcs so only the row suffix is compared.
      got.insert(OID(std::vector<uint32_t>(n.Oid.ids().begin() + col.Oid.size(), n.Oid.ids().end())));
    }
    EXPECT_EQ(got, want) << m.Name << " " << col.Name;
    for (const auto& suffix : rows) {
      // For default rows of an all-integer INDEX, each part takes one sub-identifier, so a
      // two-integer index needs two-arc suffixes like 1.3.
      if (!listed && !table.Index.empty()) {
        size_t parts = 0;
        for (const auto& p : table.Index) parts += p.Kind == kIndexInteger ? 1 : 0;
        if (parts == table.Index.size()) {
          EXPECT_EQ(suffix.size(), parts) << table.Name << " " << suffix.String();
        }
      }
      if (!col.IsIndexColumn) continue;
      auto part = IndexColumnValue(table, col.Name, suffix);
      if (!part) continue;  // an index object of another table
      auto r = tree.Get(col.Oid.Append(suffix.ids()));
      ASSERT_TRUE(r.Found()) << col.Name << "." << suffix.String();
      // The decoded part is coerced to the column's ASN type before comparison, so an integer part
      // can match an Integer node value.
      auto want = oidtree::CoerceValue(col.ASNType, *part);
      ASSERT_TRUE(want.ok()) << col.Name;
      EXPECT_EQ(r.Node->Value, *want) << col.Name << "." << suffix.String();
    }
  }
  EXPECT_EQ(tabled, m.Columns.size());
}

// Builds every vendor module's tree with one phase and with three. It checks the vendor objects,
// the UPS-MIB objects under the vendor profile, and the SNMPv2-MIB objects with no profile.
TEST(VendorCatalogue, TreesForEveryModuleWithOneAndThreePhases) {
  const Container& c = ShippedCatalogue();
  SnapshotPtr s = c.Snapshot();
  const ModuleDef& ups = s->BaseModules.at("UPS-MIB");
  for (const auto& [file, expected] : kVendorFiles) {
    const std::string& module = expected.first;
    const ModuleDef& def = s->Modules.at(module);
    ProfilePtr profile = c.GetProfile(module);
    ASSERT_NE(profile, nullptr);
    for (int phases : {1, 3}) {
      SCOPED_TRACE(module + " phases " + std::to_string(phases));
      auto tree = c.BuildTree(module, phases);
      ASSERT_TRUE(tree.ok()) << tree.error().Message();
      const oidtree::Tree& t = *tree.value();
      expectModuleInstances(t, def, phases, profile.get());
      expectModuleInstances(t, ups, phases, profile.get());  // every shipped profile serves the RFC 1628 objects
      expectModuleInstances(t, s->BaseModules.at("SNMPv2-MIB"), phases, nullptr);
      // sysDescr comes from the profile's static OIDs; at() throws, and so fails the test, if a
      // profile lacks it.
      const auto& sysDescr = profile->StaticOIDs.at("1.3.6.1.2.1.1.1.0");
      EXPECT_EQ(t.Get(O("1.3.6.1.2.1.1.1.0")).Node->Value, sysDescr.Value);
      EXPECT_EQ(t.Get(O("1.3.6.1.2.1.1.2.0")).Node->ASNType, "ObjectIdentifier");
      // sysUpTime, sysName and sysServices are the same for every module and phase count.
      EXPECT_EQ(t.Get(O("1.3.6.1.2.1.1.3.0")).Node->Value, Value(uint32_t{100}));
      EXPECT_EQ(t.Get(O("1.3.6.1.2.1.1.5.0")).Node->Value, Value(std::string("ups-tindel-sim")));
      EXPECT_EQ(t.Get(O("1.3.6.1.2.1.1.7.0")).Node->Value, Value(int64_t{72}));
    }
  }
}

TEST(VendorCatalogue, TreeEdgeCases) {
  const Container& c = ShippedCatalogue();
  // Collects the instance names of all nodes, such as sysDescr.0 or xupsInputVoltage.3.
  auto names = [](const oidtree::Tree& t) {
    std::set<std::string> out;
    for (const auto& n : t.All()) out.insert(n.Name);
    return out;
  };
  // A missing OID yields a default-constructed Node's value, so the comparison fails instead of
  // dereferencing an empty result.
  auto valueOf = [](const oidtree::Tree& t, const char* oid) { return t.Get(O(oid)).Node.value_or(oidtree::Node{}).Value; };

  {
    SCOPED_TRACE("XUPS-MIB with three phases");
    auto t = c.BuildTree("XUPS-MIB", 3);
    ASSERT_TRUE(t.ok());
    const auto n = names(**t);
    for (const char* want : {"sysDescr.0", "sysObjectID.0", "sysUpTime.0", "sysContact.0", "sysName.0", "sysLocation.0",
                             "sysServices.0", "snmpInPkts.0", "upsAlarmId.3", "xupsInputVoltage.3", "xupsIdentModel.0"}) {
      EXPECT_TRUE(n.count(want)) << want;
    }
    // The index column of the input table holds each row's own number, 1 to 3.
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(valueOf(**t, ("1.3.6.1.2.1.33.1.3.3.1.1." + std::to_string(k)).c_str()), Value(int64_t{k}));
    }
    // The three line-count scalars hold the phase count.
    for (const char* numLines : {"1.3.6.1.2.1.33.1.3.2.0", "1.3.6.1.2.1.33.1.4.3.0", "1.3.6.1.2.1.33.1.5.2.0"}) {
      EXPECT_EQ(valueOf(**t, numLines), Value(int64_t{3})) << numLines;
    }
    EXPECT_EQ(valueOf(**t, "1.3.6.1.2.1.1.1.0"), Value(std::string("Eaton Gigabit Network Card Corvane SNMP Simulator")));
    // The profile's row-1 telemetry target spreads to the other phases.
    EXPECT_EQ(valueOf(**t, "1.3.6.1.2.1.33.1.3.3.1.3.3"), Value(int64_t{230}));
  }
  {
    SCOPED_TRACE("PowerNet phase tables as the firmware serves them");
    // PowerNet's phase rows use the three-arc suffix 1.1.N, so with one phase only 1.1.1 exists.
    for (int phases : {1, 3}) {
      auto t = c.BuildTree("PowerNet-MIB", phases);
      ASSERT_TRUE(t.ok());
      const std::string voltage = "1.3.6.1.4.1.318.1.1.1.9.2.3.1.3.";
      for (int k = 1; k <= 3; ++k) {
        const auto cell = voltage + "1.1." + std::to_string(k);
        EXPECT_EQ((*t)->Get(O(cell)).Found(), k <= phases) << cell;
        if (k <= phases) EXPECT_EQ(valueOf(**t, cell.c_str()), Value(int64_t{230})) << cell;
        // No second shape beside it.
        EXPECT_FALSE((*t)->Get(O(voltage + std::to_string(k))).Found());
        // Neither N nor 1.N may exist, since each column has one suffix shape.
        EXPECT_FALSE((*t)->Get(O(voltage + "1." + std::to_string(k))).Found());
      }
      // upsPhaseInputPhaseIndex.1.1.N = N, upsPhaseInputPhaseTableIndex.1.1.N = 1.
      const std::string n = std::to_string(phases);
      EXPECT_EQ(valueOf(**t, ("1.3.6.1.4.1.318.1.1.1.9.2.3.1.2.1.1." + n).c_str()), Value(int64_t{phases}));
      EXPECT_EQ(valueOf(**t, ("1.3.6.1.4.1.318.1.1.1.9.2.3.1.1.1.1." + n).c_str()), Value(int64_t{1}));
      // upsPhaseNumInputPhases.1 holds the phase count; the probe tables stay empty.
      EXPECT_EQ(valueOf(**t, "1.3.6.1.4.1.318.1.1.1.9.2.2.1.2.1"), Value(int64_t{phases}));
      // This subtree is expected to be empty for both phase counts.
      EXPECT_TRUE((*t)->WalkSubtree(O("1.3.6.1.4.1.318.1.1.25.1.2")).empty());
    }
  }
  {
    SCOPED_TRACE("any phase count but 3 builds one phase");
    // A count of 2 is treated as one phase: row 2 is absent and the line count is 1.
    auto t = c.BuildTree("XUPS-MIB", 2);
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE((*t)->Get(O("1.3.6.1.2.1.33.1.3.3.1.1.1")).Found());
    EXPECT_FALSE((*t)->Get(O("1.3.6.1.2.1.33.1.3.3.1.1.2")).Found());
    EXPECT_EQ(valueOf(**t, "1.3.6.1.2.1.33.1.3.2.0"), Value(int64_t{1}));
  }
  {
    SCOPED_TRACE("UPS-MIB holds its objects once");
    auto t = c.BuildTree("UPS-MIB", 1);
    ASSERT_TRUE(t.ok());
    size_t upsNodes = 0;
    for (const auto& node : (*t)->All()) upsNodes += node.Module == "UPS-MIB";
    // 42 scalars and 17 columns, as in kVendorFiles, each instanced once with one phase. The 8
    // more nodes in Len match the size of the SNMPv2-MIB tree counted below.
    EXPECT_EQ(upsNodes, 42u + 17u);
    EXPECT_EQ((*t)->Len(), 8u + 42u + 17u);
  }
  {
    SCOPED_TRACE("a module without profile from the base folder");
    auto t = c.BuildTree("EATON-EMP-MIB", 3);
    ASSERT_TRUE(t.ok());
    // Without a profile, sysDescr is built from the simulator name and the module name, as the
    // SNMPv2-MIB case also shows.
    EXPECT_EQ(valueOf(**t, "1.3.6.1.2.1.1.1.0"), Value(std::string("UPS Tindel Simulator (EATON-EMP-MIB)")));
    // With no profile, no UPS-MIB objects are served.
    EXPECT_TRUE((*t)->WalkSubtree(O("1.3.6.1.2.1.33")).empty());
    EXPECT_EQ((*t)->Len(), 8u + 8u + 4u * 3u);
  }
  {
    SCOPED_TRACE("SNMPv2-MIB holds the system group once");
    auto t = c.BuildTree("SNMPv2-MIB", 1);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ((*t)->Len(), 8u);
    EXPECT_EQ(valueOf(**t, "1.3.6.1.2.1.1.1.0"), Value(std::string("UPS Tindel Simulator (SNMPv2-MIB)")));
  }
  {
    auto t = c.BuildTree("NO-SUCH-MIB", 1);
    ASSERT_FALSE(t.ok());
    // An unknown module fails the build with this exact message rather than producing an empty
    // tree.
    EXPECT_EQ(t.error().Message(), "MIB module \"NO-SUCH-MIB\" not found in container");
  }
}

TEST(VendorCatalogue, NodesCarryTheObjectFacts) {
  auto t = ShippedCatalogue().BuildTree("UPS-MIB", 3);
  ASSERT_TRUE(t.ok());
  // Row 2 of upsInputVoltage exists only because the tree is built with three phases.
  auto r = (*t)->Get(O("1.3.6.1.2.1.33.1.3.3.1.3.2"));
  ASSERT_TRUE(r.Found());
  const oidtree::Node& n = *r.Node;
  // Name is the object name plus the row suffix; BaseName and ObjectOID drop the suffix.
  EXPECT_EQ(n.Name, "upsInputVoltage.2");
  EXPECT_EQ(n.BaseName, "upsInputVoltage");
  EXPECT_EQ(n.Module, "UPS-MIB");
  EXPECT_EQ(n.ObjectOID, O("1.3.6.1.2.1.33.1.3.3.1.3"));
  EXPECT_EQ(n.ASNType, "Integer");
  EXPECT_EQ(n.Access, "readonly");
  EXPECT_EQ(n.Units, "RMS Volts");
  EXPECT_FALSE(n.Description.empty());
  EXPECT_FALSE(n.ManualOverride);
  auto status = (*t)->Get(O("1.3.6.1.2.1.33.1.2.1.0"));
  ASSERT_TRUE(status.Found());
  EXPECT_EQ(status.Node->Name, "upsBatteryStatus.0");
  ASSERT_EQ(status.Node->Enums.size(), 4u);
  EXPECT_EQ(status.Node->Enums[1].Label, "batteryNormal");
  EXPECT_EQ(status.Node->Value, Value(int64_t{2}));  // the profile's NORMAL code
}

}  // namespace
