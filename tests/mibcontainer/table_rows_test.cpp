// Rows of a table from its INDEX clause and the profile's tables: section,
// the values index columns hold, and the catalogue's report of telemetry
// targets that lie off the rows a table has.
#include <gtest/gtest.h>

#include "mibcontainer/table_rows.h"

using namespace mibcontainer;
using common::Value;
using oidtree::OID;

namespace {

OID O(const std::string& s) { return *oidtree::ParseOID(s); }

TableDef table(std::vector<IndexPart> index) {
  TableDef t;
  t.Name = "testEntry";
  t.Oid = O("1.3.6.1.4.1.99999.1.1");
  t.OIDStr = t.Oid.String();
  t.Index = std::move(index);
  return t;
}

IndexPart integer(const char* name) { return IndexPart{name, kIndexInteger, 0, false}; }
IndexPart text(const char* name, uint32_t fixed = 0, bool implied = false) {
  return IndexPart{name, kIndexString, fixed, implied};
}
IndexPart oid(const char* name, bool implied = false) { return IndexPart{name, kIndexOID, 0, implied}; }

std::vector<std::string> texts(const std::vector<OID>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.String());
  return out;
}

}  // namespace

TEST(TableRows, DefaultRowsEncodeEachIndexPart) {
  struct Case {
    const char* what;
    std::vector<IndexPart> index;
    std::vector<std::string> three;  // the rows of a 3-phase instance
  };
  const Case cases[] = {
      {"one integer", {integer("a")}, {"1", "2", "3"}},
      {"two integers: 1 before the last", {integer("a"), integer("b")}, {"1.1", "1.2", "1.3"}},
      {"string: length and octets", {integer("a"), text("b")}, {"1.1.49", "1.1.50", "1.1.51"}},
      {"implied string: octets alone", {text("a", 0, true)}, {"49", "50", "51"}},
      {"IpAddress: four octets", {text("a", 4)}, {"0.0.0.1", "0.0.0.2", "0.0.0.3"}},
      {"OID: length and arcs", {oid("a")}, {"2.0.1", "2.0.2", "2.0.3"}},
      {"no INDEX known", {}, {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TableDef t = table(c.index);
    EXPECT_EQ(texts(TableRows(t, nullptr, 3)), c.three);
    EXPECT_EQ(texts(TableRows(t, nullptr, 1)), std::vector<std::string>{c.three.front()});
    EXPECT_EQ(texts(TableRows(t, nullptr, 2)), std::vector<std::string>{c.three.front()});
  }
}

TEST(TableRows, IndexColumnsHoldTheirPart) {
  const TableDef t = table({integer("unit"), text("name"), oid("kind", true)});
  const OID row = O("7.2.104.105.1.3.6");
  EXPECT_EQ(IndexColumnValue(t, "unit", row), Value(int64_t{7}));
  EXPECT_EQ(IndexColumnValue(t, "name", row), Value(std::string("hi")));
  EXPECT_EQ(IndexColumnValue(t, "kind", row), Value(std::string("1.3.6")));
  EXPECT_EQ(IndexColumnValue(t, "other", row), std::nullopt);
  // A suffix that does not decode: a length past the end, an octet above 255.
  EXPECT_EQ(IndexColumnValue(t, "unit", O("7.5.104")), std::nullopt);
  EXPECT_EQ(IndexColumnValue(t, "unit", O("7.1.300.1")), std::nullopt);

  // Firmware's extra sub-identifier between the parts of a two-integer INDEX
  // (PowerNet's phase tables: table 1, input 1, phase N).
  const TableDef phases = table({integer("table"), integer("phase")});
  EXPECT_EQ(IndexColumnValue(phases, "table", O("1.1.3")), Value(int64_t{1}));
  EXPECT_EQ(IndexColumnValue(phases, "phase", O("1.1.3")), Value(int64_t{3}));
  // One integer takes exactly one sub-identifier.
  EXPECT_EQ(IndexColumnValue(table({integer("a")}), "a", O("1.2")), std::nullopt);
}

TEST(TableRows, ProfileRowsReplaceTheDefaults) {
  const TableDef t = table({integer("table"), integer("phase")});
  Profile p;
  p.Tables[t.OIDStr] = {"1.1.{phase}", "9.9", "9.9", "bad", "1"};  // repeats and undecodable rows drop out
  EXPECT_EQ(texts(TableRows(t, &p, 3)), (std::vector<std::string>{"1.1.1", "1.1.2", "1.1.3", "9.9"}));
  EXPECT_EQ(texts(TableRows(t, &p, 1)), (std::vector<std::string>{"1.1.1", "9.9"}));
  p.Tables[t.OIDStr] = {};
  EXPECT_TRUE(TableRows(t, &p, 3).empty());
}

TEST(TableRows, TargetsOffTheRowsAreReportedAndNotServed) {
  ModuleDef m;
  m.Name = "TEST-MIB";
  m.Tables.push_back(table({integer("table"), integer("phase")}));
  Profile p;
  p.ModuleName = "TEST-MIB";
  const std::string col = "1.3.6.1.4.1.99999.1.1.3.";
  p.Tables["1.3.6.1.4.1.99999.1.1"] = {"1.1.{phase}"};
  p.Tables["1.3.6.1.4.1.99999.7"] = {"1"};
  p.Tables["1.3.6.1.4.1.99999.1.1"].push_back("4");
  p.Telemetry["input_voltage"] = {{col + "1.1.1", "Integer", 1},   // on a row
                                  {col + "1.1.3", "Integer", 1},   // a row of 3-phase instances
                                  {col + "1", "Integer", 1},       // a second shape beside 1.1.N
                                  {"1.3.6.1.4.1.99999.2.0", "Integer", 1}};  // no table
  EXPECT_EQ(CheckProfileTables(p, {&m}),
            (std::vector<std::string>{
                "tables.1.3.6.1.4.1.99999.1.1: \"4\" is not a row of testEntry (one part per INDEX object)",
                "tables.1.3.6.1.4.1.99999.7: not the entry of a table of this module",
                "telemetry.input_voltage: " + col + "1 is not on a row of testEntry"}));
  const Profile served = ServedProfile(p, {&m});
  ASSERT_EQ(served.Telemetry.at("input_voltage").size(), 3u);
  EXPECT_EQ(served.Telemetry.at("input_voltage")[2].OID, "1.3.6.1.4.1.99999.2.0");
}
