/*
 * Exercises syncStateToOIDTree, which writes a StateSnapshot into an OID tree, optionally guided
 * by a profile. Each test builds a tree from the fixtures and a snapshot with snapOf, runs the
 * sync, then reads cells back with at and has. The call takes a time value for new alarm rows and
 * the row count returned by the previous call, and returns the new count. The table tests
 * therefore feed each result into the next call on the same tree. The last test goes through a
 * Simulator instead, checking that a manual override survives later syncs until it is released.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "simulator/oidsync.h"
#include "simulator/simulator.h"

using namespace simulator;
using namespace simtest;

namespace {

// Sorts the alarms so tests may list them in any order; alarm table rows then follow the sorted
// order, e.g. {"OVERTEMP", "BATTERY_LOW"} puts the low-battery entry in row 1 and the temperature
// entry in row 2.
StateSnapshot snapOf(const char* mode, std::vector<std::string> alarms = {}, int phases = 1,
                     const char* battery = "NORMAL") {
  StateSnapshot s;
  s.PhasesCount = phases;
  s.PowerMode = mode;
  s.BatteryStatus = battery;
  s.Telemetry = DefaultTelemetrySnapshot(phases);
  std::sort(alarms.begin(), alarms.end());
  s.ActiveAlarms = std::move(alarms);
  return s;
}

// A missing cell reads as an empty Value, so an expectation fails with a message instead of
// dereferencing a null node.
common::Value at(oidtree::Tree& t, const std::string& oid) {
  auto r = t.Get(O(oid));
  return r.Found() ? r.Node->Value : common::Value{};
}

bool has(oidtree::Tree& t, const std::string& oid) { return t.Get(O(oid)).Found(); }

const std::string U = "1.3.6.1.2.1.33.1.";

}  // namespace

TEST(OIDSync, RFC1628ObjectsFollowTheSnapshot) {
  const struct {
    const char* name;
    int phases;
    std::function<void(StateSnapshot&)> adjust;
    std::vector<std::pair<std::string, int64_t>> want;
  } cases[] = {
      {"on battery", 1,
       [](StateSnapshot& s) {
         // With no profile, DISCHARGING is expected as battery code 2 and upsOutputSource as 5;
         // the input voltage and frequency columns drop to 0 and seconds on battery reads 17.
         s.PowerMode = "ON_BATTERY";
         s.BatteryStatus = "DISCHARGING";
         s.Telemetry.InputVoltageV = 0;
         s.Telemetry.InputFrequencyHz = 0;
         s.Telemetry.SecondsOnBattery = 17;
       },
       {{U + "3.3.1.4.1", 49},
        {U + "4.4.1.3.1", 49},
        {U + "3.3.1.5.1", 1134},
        {U + "4.4.1.4.1", 1134},
        {U + "3.3.1.3.1", 0},
        {U + "3.3.1.2.1", 0},
        {U + "4.1.0", 5},
        {U + "2.1.0", 2},
        {U + "2.2.0", 17},
        {U + "5.1.0", 0}}},
      {"output off", 1,
       [](StateSnapshot& s) {
         // Output off writes upsOutputSource 2 and zero output frequency and voltage, and the
         // current columns of both tables are expected to read 0.
         s.PowerMode = "OUTPUT_OFF";
         s.Telemetry.OutputVoltageV = 0;
         s.Telemetry.OutputFrequencyHz = 0;
       },
       {{U + "3.3.1.4.1", 0}, {U + "4.4.1.3.1", 0}, {U + "4.1.0", 2}, {U + "4.2.0", 0}, {U + "4.4.1.2.1", 0}}},
      {"three phases", 3, [](StateSnapshot&) {},
       {{U + "3.3.1.5.1", 378},
        {U + "4.4.1.4.2", 378},
        {U + "3.3.1.4.3", 16},
        {U + "4.4.1.5.3", 42},
        {U + "5.3.1.2.2", 230},
        {U + "3.3.1.2.3", 500}}},
      {"rounded scalars", 1,
       [](StateSnapshot& s) {
         // Values round half up after scaling: 48.25 V gives 482.5 tenths and so 483, 49.95 Hz
         // gives 500 and 19.5% gives 20. A temperature of 30.5 gives 31, while a runtime of 0
         // minutes is expected as 1.
         s.BatteryStatus = "LOW";
         s.Telemetry.BatteryCapacityPct = 19.5;
         s.Telemetry.BatteryVoltageV = 48.25;
         s.Telemetry.TemperatureC = 30.5;
         s.Telemetry.OutputFrequencyHz = 49.95;
         s.Telemetry.BatteryRuntimeMin = 0;
       },
       {{U + "2.1.0", 3}, {U + "2.4.0", 20}, {U + "2.5.0", 483}, {U + "2.7.0", 31}, {U + "4.2.0", 500},
        {U + "2.3.0", 1}}},
      {"battery status codes", 1, [](StateSnapshot& s) { s.BatteryStatus = "DEPLETED"; }, {{U + "2.1.0", 4}}},
      {"fault code", 1, [](StateSnapshot& s) { s.BatteryStatus = "FAULT"; }, {{U + "2.1.0", 1}}},
      {"bypass code", 1, [](StateSnapshot& s) { s.PowerMode = "BYPASS"; }, {{U + "4.1.0", 4}}},
  };
  // Each case gets a fresh tree sized to its phase count, so no values leak between cases.
  for (const auto& c : cases) {
    auto tree = treeOf(upsMibNodes(c.phases));
    StateSnapshot s = snapOf("NORMAL", {}, c.phases);
    c.adjust(s);
    syncStateToOIDTree(tree.get(), nullptr, 100, 1, s);
    for (const auto& [oid, v] : c.want) EXPECT_EQ(at(*tree, oid), common::Value{v}) << c.name << " " << oid;
  }
  // A null tree writes nothing and returns 0 rows, even with an active alarm.
  EXPECT_EQ(syncStateToOIDTree(nullptr, nullptr, 0, 1, snapOf("NORMAL", {"OVERLOAD"})), 0);
}

TEST(OIDSync, ProfileTargetsScaleTypeAndSpreadToPhases) {
  std::vector<oidtree::Node> nodes = upsMibNodes(3);
  nodes.push_back(node("1.3.6.1.4.1.9.2.1.1", "Integer", int64_t{0}, "vendorVolts.1"));
  nodes.push_back(node("1.3.6.1.4.1.9.2.1.2", "Integer", int64_t{0}, "vendorVolts.2"));  // no row 3
  auto tree = treeOf(std::move(nodes));
  auto p = std::make_shared<mibcontainer::Profile>();
  // Each telemetry key may list several targets, each with an OID, an optional type and a scale
  // factor. The default runtime of 45 minutes times 60 gives 2700, and times 6000 on a TimeTicks
  // target gives 270000.
  p->Telemetry["battery_runtime_min"] = {{"1.3.6.1.4.1.9.1.1.0", "", 60}, {"1.3.6.1.4.1.9.1.2.0", "TimeTicks", 6000}};
  // The default 230 V input voltage times 10 gives 2300; the malformed OID is skipped without
  // stopping the other targets.
  p->Telemetry["input_voltage"] = {{"1.3.6.1.4.1.9.2.1.1", "", 10}, {"bad..oid", "", 1}};
  p->Telemetry["battery_voltage"] = {{"1.3.6.1.4.1.9.1.3.0", "Integer", 0}};
  p->Telemetry["temperature_c"] = {{"1.3.6.1.4.1.9.1.4.0", "Gauge32", -1}};
  // Seconds on battery, 7, times 100 gives 700 ticks.
  p->Telemetry["seconds_on_battery"] = {{"1.3.6.1.4.1.9.1.5.0", "TimeTicks", 100}};
  // Load 42 times 10 gives 420, and with three phases the value is copied to the same column in
  // rows 2 and 3.
  p->Telemetry["output_load_pct"] = {{U + "4.4.1.5.1", "", 10}};
  // An unknown telemetry key writes nothing, so its OID is never created.
  p->Telemetry["not_a_key"] = {{"1.3.6.1.4.1.9.1.6.0", "", 1}};
  StateSnapshot s = snapOf("NORMAL", {}, 3);
  s.Telemetry.SecondsOnBattery = 7;
  syncStateToOIDTree(tree.get(), p.get(), 0, 1, s);
  const struct {
    std::string oid;
    common::Value v;
    const char* type;
  } want[] = {
      {"1.3.6.1.4.1.9.1.1.0", int64_t{2700}, "Integer"},   // minutes to seconds, created
      {"1.3.6.1.4.1.9.1.2.0", uint32_t{270000}, "TimeTicks"},
      {"1.3.6.1.4.1.9.1.3.0", int64_t{55}, "Integer"},     // scale 0 counts as 1; 54.5 rounds up
      {"1.3.6.1.4.1.9.1.4.0", uint32_t{0}, "Gauge32"},     // negative unsigned becomes 0
      {"1.3.6.1.4.1.9.1.5.0", uint32_t{700}, "TimeTicks"},
      {"1.3.6.1.4.1.9.2.1.1", int64_t{2300}, "Integer"},
      {"1.3.6.1.4.1.9.2.1.2", int64_t{2300}, "Integer"},   // three-phase copy of an existing row
      {U + "4.4.1.5.1", int64_t{420}, "Integer"},          // the profile wins over the RFC value
      {U + "4.4.1.5.3", int64_t{420}, "Integer"},
  };
  for (const auto& w : want) {
    auto r = tree->Get(O(w.oid));
    ASSERT_TRUE(r.Found()) << w.oid;
    EXPECT_EQ(r.Node->Value, w.v) << w.oid;
    EXPECT_EQ(r.Node->ASNType, w.type) << w.oid;
  }
  EXPECT_FALSE(has(*tree, "1.3.6.1.4.1.9.2.1.3")) << "copies go only to rows the tree has";
  EXPECT_FALSE(has(*tree, "1.3.6.1.4.1.9.1.6.0"));

  // One phase: no copies.
  auto one = treeOf({node("1.3.6.1.4.1.9.2.1.1", "Integer", int64_t{0}, "a"),
                     node("1.3.6.1.4.1.9.2.1.2", "Integer", int64_t{0}, "b")});
  // The copy to row 2 happens only when the snapshot has more than one phase; with one phase row 2
  // keeps its 0.
  syncStateToOIDTree(one.get(), p.get(), 0, 1, snapOf("NORMAL"));
  EXPECT_EQ(at(*one, "1.3.6.1.4.1.9.2.1.2"), common::Value{int64_t{0}});
}

TEST(OIDSync, PowerModeAndBatteryStateCodes) {
  const std::string cpsStatus = "1.3.6.1.4.1.3808.1.1.1.4.1.1.0";
  auto vendor = std::make_shared<mibcontainer::Profile>();
  vendor->ModuleName = "CPS-MIB";
  // upsOutputSource is listed so that the module name decides which code it gets; the malformed
  // "x.y" target is skipped.
  vendor->States.PowerMode.OIDs = {U + "4.1.0", cpsStatus, "x.y"};
  vendor->States.PowerMode.Values = {{"NORMAL", 2}, {"ON_BATTERY", 3}};
  vendor->States.BatteryStatus = {{"1.3.6.1.4.1.3808.1.1.1.2.1.1.0", {{"NORMAL", 2}, {"LOW", 3}}},
                                  {"bad", {{"NORMAL", 9}}}};
  // A copy of the vendor profile that differs only in module name, isolating the effect of
  // ModuleName being "UPS-MIB".
  auto ups = std::make_shared<mibcontainer::Profile>(*vendor);
  ups->ModuleName = "UPS-MIB";

  const struct {
    const char* name;
    mibcontainer::ProfilePtr profile;
    StateSnapshot snap;
    int64_t outputSource, cps, battery;
  } cases[] = {
      {"vendor leaves upsOutputSource to the RFC code", vendor, snapOf("NORMAL"), 3, 2, 2},
      {"CPS onOverload", vendor, snapOf("NORMAL", {"OVERLOAD"}), 3, 11, 2},
      {"overload off normal is not onOverload", vendor, snapOf("ON_BATTERY", {"OVERLOAD"}, 1, "LOW"), 5, 3, 3},
      {"UPS-MIB profile writes upsOutputSource", ups, snapOf("NORMAL"), 2, 2, 2},
  };
  // With a non-UPS-MIB profile, upsOutputSource keeps the RFC code (3 for NORMAL) and the vendor
  // OID gets the profile code. An active OVERLOAD in NORMAL mode turns the vendor code into 11,
  // but in ON_BATTERY mode the plain code 3 stays.
  for (const auto& c : cases) {
    auto tree = treeOf(upsMibNodes(1));
    syncStateToOIDTree(tree.get(), c.profile.get(), 0, 1, c.snap);
    EXPECT_EQ(at(*tree, U + "4.1.0"), common::Value{c.outputSource}) << c.name;
    EXPECT_EQ(at(*tree, cpsStatus), common::Value{c.cps}) << c.name;
    EXPECT_EQ(at(*tree, "1.3.6.1.4.1.3808.1.1.1.2.1.1.0"), common::Value{c.battery}) << c.name;
  }
  // A mode without a code writes nothing.
  auto tree = treeOf(upsMibNodes(1));
  // BYPASS has no entry in the profile's mode values, so the vendor status OID is not created.
  syncStateToOIDTree(tree.get(), vendor.get(), 0, 1, snapOf("BYPASS"));
  EXPECT_FALSE(has(*tree, cpsStatus));
}

TEST(OIDSync, AlarmStatusObjectsFollowTheirEnumeration) {
  auto tree = treeOf({
      node("1.3.6.1.4.1.9.5.1.0", "Integer", int64_t{0}, "yesNo", {{"Yes", 1}, {"NO", 2}}),
      node("1.3.6.1.4.1.9.5.2.0", "Integer", int64_t{0}, "replace",
           {{"noBatteryNeedsReplacing", 1}, {"batteryNeedsReplacing", 2}}),
      node("1.3.6.1.4.1.9.5.3.0", "Integer", int64_t{0}, "plain"),
      node("1.3.6.1.4.1.9.5.4.0", "Integer", int64_t{0}, "three", {{"a", 1}, {"b", 2}, {"c", 3}}),
  });
  auto p = std::make_shared<mibcontainer::Profile>();
  p->Alarms["OVERLOAD"].StatusOID = "1.3.6.1.4.1.9.5.1.0";
  p->Alarms["BATTERY_FAULT"].StatusOID = "1.3.6.1.4.1.9.5.2.0";
  p->Alarms["OVERTEMP"].StatusOID = "1.3.6.1.4.1.9.5.3.0";
  p->Alarms["FAN_FAILURE"].StatusOID = "1.3.6.1.4.1.9.5.4.0";
  p->Alarms["EPO_ACTIVE"].StatusOID = "1.3.6.1.4.1.9.5.5.0";  // absent: created, 1/0
  // The malformed status OID is skipped while the other alarms are still written.
  p->Alarms["BYPASS_BAD"].StatusOID = "not an oid";
  const struct {
    std::vector<std::string> active;
    int64_t yesNo, replace, plain, three, absent;
  } cases[] = {
      {{"OVERLOAD", "BATTERY_FAULT", "OVERTEMP", "FAN_FAILURE", "EPO_ACTIVE", "BYPASS_BAD"}, 1, 2, 1, 1, 1},
      {{}, 2, 1, 0, 0, 0},
  };
  // On a two-value enumeration, active picks Yes (1) or batteryNeedsReplacing (2) and inactive
  // picks the other value. Without an enumeration, or with three values, active is 1 and inactive
  // 0. The tree is reused, so the second case shows the cells being written back.
  for (const auto& c : cases) {
    syncStateToOIDTree(tree.get(), p.get(), 0, 1, snapOf("NORMAL", c.active));
    EXPECT_EQ(at(*tree, "1.3.6.1.4.1.9.5.1.0"), common::Value{c.yesNo});
    EXPECT_EQ(at(*tree, "1.3.6.1.4.1.9.5.2.0"), common::Value{c.replace});
    EXPECT_EQ(at(*tree, "1.3.6.1.4.1.9.5.3.0"), common::Value{c.plain});
    EXPECT_EQ(at(*tree, "1.3.6.1.4.1.9.5.4.0"), common::Value{c.three});
    EXPECT_EQ(at(*tree, "1.3.6.1.4.1.9.5.5.0"), common::Value{c.absent});
  }
}

TEST(OIDSync, PowerNetFlags) {
  // Any profile, even an empty one, enables the 64-character flag string; each case lists the
  // 1-based positions set to '1'.
  auto flagsFor = [](const StateSnapshot& s) {
    auto tree = treeOf({node("1.3.6.1.4.1.318.1.1.1.11.1.1.0", "OctetString", std::string(), "flags")});
    auto p = std::make_shared<mibcontainer::Profile>();
    syncStateToOIDTree(tree.get(), p.get(), 0, 1, s);
    return std::get<std::string>(at(*tree, "1.3.6.1.4.1.318.1.1.1.11.1.1.0"));
  };
  auto ones = [](const std::string& f) {
    std::vector<int> pos;
    for (size_t i = 0; i < f.size(); ++i)
      if (f[i] == '1') pos.push_back(static_cast<int>(i) + 1);
    return pos;
  };
  const struct {
    StateSnapshot snap;
    std::vector<int> ones;
  } cases[] = {
      {snapOf("NORMAL"), {4, 6, 19}},
      {snapOf("ON_BATTERY", {}, 1, "LOW"), {2, 3, 6, 19}},
      {snapOf("BYPASS", {"OVERLOAD", "BYPASS_BAD"}), {1, 6, 9, 12, 19, 47}},
      {snapOf("OUTPUT_OFF", {"EPO_ACTIVE", "OVERTEMP", "FAN_FAILURE", "CHARGER_FAILURE"}),
       {1, 6, 25, 26, 41, 45, 53, 58}},
      {snapOf("NORMAL", {"BATTERY_FAULT", "BATTERY_DEPLETED", "BATTERY_LOW"}, 1, "FAULT"), {1, 3, 4, 5, 6, 11, 19}},
      {snapOf("NORMAL", {}, 1, "DEPLETED"), {4, 6, 11, 19}},
  };
  // NORMAL with a normal battery sets positions 4, 6 and 19; LOW on battery adds 2 and 3 and drops
  // 4.
  for (const auto& c : cases) {
    const std::string f = flagsFor(c.snap);
    EXPECT_EQ(f.size(), 64u);
    EXPECT_EQ(ones(f), c.ones) << c.snap.PowerMode << " " << f;
  }
  // Without a profile the flags are not written.
  auto tree = treeOf({node("1.3.6.1.4.1.318.1.1.1.11.1.1.0", "OctetString", std::string("x"), "flags")});
  syncStateToOIDTree(tree.get(), nullptr, 0, 1, snapOf("NORMAL"));
  EXPECT_EQ(at(*tree, "1.3.6.1.4.1.318.1.1.1.11.1.1.0"), common::Value{std::string("x")});
}

TEST(OIDSync, UPSMIBAlarmTableRowsComeAndGo) {
  auto tree = treeOf(upsMibNodes(3));
  const std::string e = U + "6.2.1.";
  // A fresh three-phase tree has three placeholder rows; none survives an empty table.
  int rows = syncStateToOIDTree(tree.get(), nullptr, 500, 1, snapOf("NORMAL", {}, 3));
  // The call passed a prior count of 1 although three placeholder rows existed, and all three were
  // still removed along with the whole alarm subtree.
  EXPECT_EQ(rows, 0);
  EXPECT_TRUE(tree->WalkSubtree(O(U + "6.2")).empty());

  // New rows take the given time, 600, and the result 2 becomes the prior count of the next call.
  rows = syncStateToOIDTree(tree.get(), nullptr, 600, rows, snapOf("NORMAL", {"OVERTEMP", "BATTERY_LOW"}, 3));
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(at(*tree, e + "2.1"), common::Value{std::string("1.3.6.1.2.1.33.1.6.3.3")});
  EXPECT_EQ(at(*tree, e + "2.2"), common::Value{std::string("1.3.6.1.2.1.33.1.6.3.5")});
  EXPECT_EQ(at(*tree, e + "3.2"), common::Value{uint32_t{600}});
  EXPECT_FALSE(has(*tree, e + "1.1")) << "the UPS-MIB id column is not written";
  // Created cells carry full metadata: the instance name, the base name, the module and the column
  // as object OID.
  auto descr = tree->Get(O(e + "2.2"));
  EXPECT_EQ(descr.Node->Name, "upsAlarmDescr.2");
  EXPECT_EQ(descr.Node->BaseName, "upsAlarmDescr");
  EXPECT_EQ(descr.Node->Module, "UPS-MIB");
  EXPECT_EQ(descr.Node->ObjectOID, O(e + "2"));
  EXPECT_EQ(descr.Node->ASNType, "ObjectIdentifier");
  EXPECT_EQ(at(*tree, U + "6.1.0"), common::Value{uint32_t{2}});

  // Dropping BATTERY_LOW moves OVERTEMP up into row 1 with the new time 700, and the cells of row
  // 2 are deleted.
  rows = syncStateToOIDTree(tree.get(), nullptr, 700, rows, snapOf("NORMAL", {"OVERTEMP"}, 3));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(at(*tree, e + "2.1"), common::Value{std::string("1.3.6.1.2.1.33.1.6.3.5")});
  EXPECT_EQ(at(*tree, e + "3.1"), common::Value{uint32_t{700}});
  EXPECT_FALSE(has(*tree, e + "2.2"));
  EXPECT_FALSE(has(*tree, e + "3.2"));
  EXPECT_EQ(at(*tree, U + "6.1.0"), common::Value{uint32_t{1}});
}

TEST(OIDSync, VendorAlarmTablesAndCounters) {
  const std::string x = "1.3.6.1.4.1.534.1.7.";
  const std::string r = "1.3.6.1.4.1.5491.10.1.6.";
  const std::string s = "1.3.6.1.4.1.4555.1.1.7.1.6.";
  // Every counter starts at 9, so each expected count shows that the counter was rewritten.
  auto tree = treeOf({
      node(U + "6.1.0", "Gauge32", uint32_t{9}, "upsAlarmsPresent.0"),
      node(x + "1.0", "Gauge32", uint32_t{9}, "xupsAlarms.0"),
      node(r + "1.0", "Gauge32", uint32_t{9}, "rupsAlarmsPresent.0"),
      node(s + "1.0", "Integer", int64_t{9}, "upsAlarmsPresent.0"),
      node("1.3.6.1.4.1.4555.1.1.1.1.6.1.0", "Gauge32", uint32_t{9}, "nvAlarmsPresent.0"),
      node(s + "2.1.4.1", "OctetString", std::string("ext"), "upsAlarmExtDes.1"),
      node(s + "2.1.4.2", "OctetString", std::string("ext"), "upsAlarmExtDes.2"),
  });
  // Eaton lists on-battery and low-battery conditions besides the alarms.
  StateSnapshot snap = snapOf("ON_BATTERY", {}, 1, "LOW");
  snap.Telemetry.BatteryCapacityPct = 18;
  // On battery with LOW status and no listed alarms, the x table gets two condition rows while the
  // UPS-MIB counter reads 0.
  int rows = syncStateToOIDTree(tree.get(), nullptr, 1234, 1, snap);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(at(*tree, x + "1.0"), common::Value{uint32_t{2}});
  EXPECT_EQ(at(*tree, U + "6.1.0"), common::Value{uint32_t{0}});
  // The x table's id column holds the row number, and its time column holds the unsigned value
  // 1234.
  EXPECT_EQ(at(*tree, x + "2.1.1.1"), common::Value{int64_t{1}});
  EXPECT_EQ(at(*tree, x + "2.1.2.1"), common::Value{std::string("1.3.6.1.4.1.534.1.7.3")});
  EXPECT_EQ(at(*tree, x + "2.1.2.2"), common::Value{std::string("1.3.6.1.4.1.534.1.7.4")});
  EXPECT_EQ(at(*tree, x + "2.1.3.2"), common::Value{uint32_t{1234}});
  EXPECT_FALSE(has(*tree, s + "2.1.4.1")) << "Socomec extension cells of vanished rows go";
  EXPECT_FALSE(has(*tree, s + "2.1.4.2"));

  // BATTERY_LOW as an alarm and LOW as the battery status give a single low-battery row in the x
  // table, followed by the overload row.
  snap = snapOf("NORMAL", {"BATTERY_LOW", "OVERLOAD"}, 1, "LOW");
  rows = syncStateToOIDTree(tree.get(), nullptr, 2000, rows, snap);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(at(*tree, x + "1.0"), common::Value{uint32_t{2}});
  EXPECT_EQ(at(*tree, x + "2.1.2.1"), common::Value{std::string("1.3.6.1.4.1.534.1.7.4")}) << "listed once";
  EXPECT_EQ(at(*tree, x + "2.1.2.2"), common::Value{std::string("1.3.6.1.4.1.534.1.7.7")});
  EXPECT_EQ(at(*tree, r + "1.0"), common::Value{uint32_t{2}});
  EXPECT_EQ(at(*tree, r + "2.1.2.2"), common::Value{std::string("1.3.6.1.4.1.5491.10.1.6.3.8")});
  // The r table gets no id column and an Integer time column. The s table writes an Integer id and
  // an Integer counter, and a second Gauge32 counter under the same enterprise also counts 2.
  EXPECT_EQ(at(*tree, r + "2.1.3.1"), common::Value{int64_t{2000}}) << "Riello's time column is an Integer";
  EXPECT_FALSE(has(*tree, r + "2.1.1.1"));
  EXPECT_EQ(at(*tree, s + "1.0"), common::Value{int64_t{2}});
  EXPECT_EQ(at(*tree, s + "2.1.1.2"), common::Value{int64_t{2}});
  EXPECT_EQ(at(*tree, s + "2.1.2.1"), common::Value{std::string("1.3.6.1.4.1.4555.1.1.7.1.6.3.14")});
  EXPECT_EQ(at(*tree, "1.3.6.1.4.1.4555.1.1.1.1.6.1.0"), common::Value{uint32_t{2}});

  // With nothing active, every vendor table subtree is emptied and 0 rows are returned.
  rows = syncStateToOIDTree(tree.get(), nullptr, 3000, rows, snapOf("NORMAL"));
  EXPECT_EQ(rows, 0);
  for (const std::string& table : {x + "2", r + "2", s + "2"})
    EXPECT_TRUE(tree->WalkSubtree(O(table)).empty()) << table;
}

// What the controls raise (output off as requested, countdowns, a test)
// shows in each vendor's table where its MIB has a row for it, and each
// counter counts the rows its table has.
TEST(OIDSync, ControlConditionsGetTheRowsTheirMIBsName) {
  const std::string x = "1.3.6.1.4.1.534.1.7.";
  const std::string r = "1.3.6.1.4.1.5491.10.1.6.";
  const std::string s = "1.3.6.1.4.1.4555.1.1.7.1.6.";
  using Descrs = std::vector<std::string>;
  const struct {
    const char* mode;
    std::vector<std::string> alarms;
    Descrs ups, xups, riello, socomec;
  } cases[] = {
      {"OUTPUT_OFF",
       {"AWAITING_POWER", "OUTPUT_OFF_AS_REQUESTED", "TEST_IN_PROGRESS", "UPS_OUTPUT_OFF"},
       {U + "6.3.21", U + "6.3.11", U + "6.3.24", U + "6.3.14"},
       {x + "43", x + "24", x + "28", x + "13"},
       {},
       {s + "3.34"}},
      {"NORMAL",
       {"SHUTDOWN_IMMINENT", "SHUTDOWN_PENDING"},
       {U + "6.3.23", U + "6.3.22"},
       {x + "16", x + "27"},
       {r + "3.4"},
       {s + "3.1"}},
  };
  // Each mode gets its own tree holding only the four counters, all preset to 9, so every counter
  // must be rewritten to its table's row count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto tree = treeOf({
        node(U + "6.1.0", "Gauge32", uint32_t{9}, "upsAlarmsPresent.0"),
        node(x + "1.0", "Gauge32", uint32_t{9}, "xupsAlarms.0"),
        node(r + "1.0", "Gauge32", uint32_t{9}, "rupsAlarmsPresent.0"),
        node(s + "1.0", "Integer", int64_t{9}, "upsAlarmsPresent.0"),
    });
    // Expected rows follow the sorted alarm names, e.g. AWAITING_POWER first; a table whose MIB
    // has no row for a condition simply lists fewer rows.
    syncStateToOIDTree(tree.get(), nullptr, 100, 1, snapOf(c.mode, c.alarms));
    const struct {
      std::string descrColumn, counter;
      const Descrs& want;
    } tables[] = {{U + "6.2.1.2.", U + "6.1.0", c.ups},
                  {x + "2.1.2.", x + "1.0", c.xups},
                  {r + "2.1.2.", r + "1.0", c.riello},
                  {s + "2.1.2.", s + "1.0", c.socomec}};
    for (const auto& t : tables) {
      SCOPED_TRACE(t.counter);
      Descrs got;
      // Collects descriptions from row 1 upward, stopping at the first missing row.
      for (int row = 1; has(*tree, t.descrColumn + std::to_string(row)); ++row)
        got.push_back(std::get<std::string>(at(*tree, t.descrColumn + std::to_string(row))));
      EXPECT_EQ(got, t.want);
      // The counter may be Gauge32 or Integer, so it is read through toInt64 before it is compared
      // with the listed row count.
      const auto count = oidtree::toInt64(at(*tree, t.counter));
      ASSERT_TRUE(count);
      EXPECT_EQ(*count, static_cast<int64_t>(t.want.size()));
    }
  }
}

TEST(OIDSync, BatchStopsAtAnUnconvertibleValueButTablesAreKept) {
  // upsOutputSource holds an IpAddress here, so the batch fails at its first update.
  auto tree = treeOf({node(U + "4.1.0", "IpAddress", std::string("10.0.0.1"), "odd"),
                      node(U + "4.2.0", "Integer", int64_t{0}, "upsOutputFrequency.0"),
                      node(U + "6.1.0", "Gauge32", uint32_t{0}, "upsAlarmsPresent.0")});
  // Even though the scalar batch stops, the OVERLOAD alarm row is still created and counted, so 1
  // is returned.
  const int rows = syncStateToOIDTree(tree.get(), nullptr, 0, 1, snapOf("NORMAL", {"OVERLOAD"}));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(at(*tree, U + "4.2.0"), common::Value{int64_t{0}}) << "updates after the failing one are not applied";
  EXPECT_TRUE(has(*tree, U + "6.2.1.2.1"));
}

TEST(OIDSync, ManualOverridesHoldUntilReleased) {
  auto tree = treeOf(upsMibNodes(1));
  auto sim = Simulator::New("ups-01", "UPS-01", "UPS-MIB", 1, tree, upsMibProfile(), nullptr, nullptr);
  // The OID may carry a leading dot, and the string "777" is stored as Integer 777 to match the
  // node's type.
  ASSERT_TRUE(sim->SetManualOIDOverride(".1.3.6.1.2.1.33.1.2.5.0", std::string("777"), true).ok());
  EXPECT_EQ(at(*tree, U + "2.5.0"), common::Value{int64_t{777}});
  // A slider change updates telemetry, but the overridden cell keeps 777.
  ASSERT_TRUE(sim->SetSlider("battery_voltage", 40).ok());
  EXPECT_EQ(at(*tree, U + "2.5.0"), common::Value{int64_t{777}});
  // Releasing with an empty value restores the synced value: 40 V in tenths gives 400, and the
  // node's override flag is cleared.
  ASSERT_TRUE(sim->SetManualOIDOverride("1.3.6.1.2.1.33.1.2.5.0", common::Value{}, false).ok());
  EXPECT_EQ(at(*tree, U + "2.5.0"), common::Value{int64_t{400}});
  EXPECT_FALSE(tree->Get(O(U + "2.5.0")).Node->ManualOverride);
}
