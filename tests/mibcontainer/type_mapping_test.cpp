/*
 * Checks how ResolveNodeTypeAndDefault turns an SMI type into an ASN type name, a default value,
 * an enum list, units and kept ranges. It also checks how ExtractObjectDef copies a node's facts
 * into an ObjectDef. Known type names are matched before the base type, so a Gauge32, Counter,
 * IpAddress or TimeTicks name keeps its own ASN type, while an unsigned type under another name
 * falls to Integer. The cases are table-driven, and SCOPED_TRACE names the failing row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mibcontainer/materialize.h"

using namespace mibcontainer;
using common::Value;

namespace {

// Every built type carries the same Units, so each mapping can be checked to pass units through;
// ranges and named numbers default to none.
SmiTypeInfo type(const char* name, SmiBaseType base, std::vector<oidtree::ValueRange> ranges = {},
                 std::vector<oidtree::EnumOption> named = {}) {
  SmiTypeInfo t;
  t.Name = name;
  t.BaseType = base;
  t.Ranges = std::move(ranges);
  t.NamedNumbers = std::move(named);
  t.Units = "units";
  return t;
}

TEST(TypeMapping, NamesFirstThenBaseTypes) {
  // These numbers serve two cases. Unsigned32 with names maps to Gauge32 and so yields no enums.
  // The enumeration case defaults to its first named number here, 0; with no numbers an
  // enumeration defaults to 1.
  const std::vector<oidtree::EnumOption> named = {{"unknown", 0}, {"ok", 2}};
  // Ranged defaults follow one rule: 0 when zero lies between the first range's low and the last
  // range's high, else the first low. So 1..10 gives 1, -20..-10 gives -20, and -9..-1 with 1..9
  // gives 0 even though no range holds it.
  const struct {
    const char* what;
    std::optional<SmiTypeInfo> type;
    const char* asn;
    Value def;
    bool enums;
  } cases[] = {
      {"no type", std::nullopt, "OctetString", std::string(), false},
      {"Gauge32 ranged above zero", type("Gauge32", SmiBaseType::Unsigned32, {{5, 100}}), "Gauge32", uint32_t{5}, false},
      {"gauge from below zero", type("gauge", SmiBaseType::Unsigned32, {{0, 100}}), "Gauge32", uint32_t{0}, false},
      {"Unsigned32 is a gauge", type("Unsigned32", SmiBaseType::Unsigned32, {{3, 9}}, named), "Gauge32", uint32_t{3}, false},
      {"Counter", type("Counter", SmiBaseType::Unsigned32), "Counter32", uint32_t{0}, false},
      {"Counter32", type("Counter32", SmiBaseType::Unsigned32), "Counter32", uint32_t{0}, false},
      {"Counter64", type("Counter64", SmiBaseType::Unsigned64), "Counter64", uint64_t{0}, false},
      {"IpAddress", type("IpAddress", SmiBaseType::OctetString), "IpAddress", std::string("0.0.0.0"), false},
      {"TimeTicks", type("TimeTicks", SmiBaseType::Unsigned32), "TimeTicks", uint32_t{0}, false},
      {"TimeStamp", type("TimeStamp", SmiBaseType::Unsigned32), "TimeTicks", uint32_t{0}, false},
      {"integer ranged 1..10", type("Integer32", SmiBaseType::Integer32, {{1, 10}}), "Integer", int64_t{1}, true},
      {"integer ranged -5..5", type("Integer32", SmiBaseType::Integer32, {{-5, 5}}), "Integer", int64_t{0}, true},
      {"integer without range", type("Integer32", SmiBaseType::Integer32), "Integer", int64_t{0}, true},
      {"integer below zero", type("Integer32", SmiBaseType::Integer32, {{-20, -10}}), "Integer", int64_t{-20}, true},
      {"zero between first and last range", type("X", SmiBaseType::Integer32, {{-9, -1}, {1, 9}}), "Integer",
       int64_t{0}, true},
      {"integer64", type("X", SmiBaseType::Integer64, {{7, 9}}), "Integer", int64_t{7}, true},
      {"derived from Gauge32 under another name", type("KiloWatts", SmiBaseType::Unsigned32, {{4, 8}}), "Integer",
       int64_t{4}, true},
      {"unsigned other name without range", type("Seconds", SmiBaseType::Unsigned32), "Integer", int64_t{0}, true},
      {"enumeration", type("X", SmiBaseType::Enumeration, {}, named), "Integer", int64_t{0}, true},
      {"enumeration without numbers", type("X", SmiBaseType::Enumeration), "Integer", int64_t{1}, true},
      {"object identifier", type("X", SmiBaseType::ObjectIdentifier), "ObjectIdentifier", std::string("0.0"), false},
      {"unsigned64", type("X", SmiBaseType::Unsigned64), "Counter64", uint64_t{0}, false},
      {"octet string", type("DisplayString", SmiBaseType::OctetString), "OctetString", std::string(), false},
      {"bits", type("X", SmiBaseType::Bits, {}, named), "OctetString", std::string(), false},
      {"float", type("X", SmiBaseType::Float), "OctetString", std::string(), false},
      {"other", type("X", SmiBaseType::Other), "OctetString", std::string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TypeMapping m = ResolveNodeTypeAndDefault(c.type);
    EXPECT_EQ(m.ASNType, c.asn);
    EXPECT_EQ(m.DefaultValue, c.def);
    // Enums come only from Integer-mapped types that have named numbers, so Bits and Unsigned32
    // with names still yield an empty list.
    EXPECT_EQ(!m.Enums.empty(), c.enums && c.type && !c.type->NamedNumbers.empty());
    // Units are copied from the type and are empty when there is no type.
    EXPECT_EQ(m.Units, c.type ? "units" : "");
  }
}

// A SET is held to the ranges of numbers and the SIZEs of strings; an
// address or identifier has its size in its type.
TEST(TypeMapping, RangesKeptWhereAWriteCanMissThem) {
  // Two ranges make the comparison show that the whole list comes back in order, not just the
  // first range.
  const std::vector<oidtree::ValueRange> r = {{0, 4}, {8, 8}};
  const struct {
    const char* what;
    SmiTypeInfo type;
    bool kept;
  } cases[] = {
      {"integer", type("Integer32", SmiBaseType::Integer32, r), true},
      {"gauge", type("Gauge32", SmiBaseType::Unsigned32, r), true},
      {"unsigned under another name", type("Seconds", SmiBaseType::Unsigned32, r), true},
      {"string sizes", type("DisplayString", SmiBaseType::OctetString, r), true},
      {"time ticks", type("TimeTicks", SmiBaseType::Unsigned32, r), true},
      {"address", type("IpAddress", SmiBaseType::OctetString, r), false},
      {"object identifier", type("X", SmiBaseType::ObjectIdentifier, r), false},
      {"counter", type("Counter32", SmiBaseType::Unsigned32, r), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept ranges come back unchanged; dropped ones leave an empty list, as for IpAddress, object
    // identifiers and counters.
    EXPECT_EQ(ResolveNodeTypeAndDefault(c.type).Ranges, c.kept ? r : std::vector<oidtree::ValueRange>{});
  }
}

TEST(TypeMapping, ObjectDefCopiesNodeFacts) {
  SmiNodeInfo node;
  node.Descriptor = "upsBatteryStatus";
  node.Oid = {1, 3, 6, 1, 2, 1, 33, 1, 2, 1};
  node.Kind = SmiNodeKind::Scalar;
  node.Access = "readonly";
  node.Description = "The status.";
  // With named numbers 1 and 2, the default that ExtractObjectDef carries over is 1.
  node.Type = type("X", SmiBaseType::Enumeration, {}, {{"unknown", 1}, {"batteryNormal", 2}});
  ObjectDef o = ExtractObjectDef(node, "UPS-MIB");
  EXPECT_EQ(o.Name, "upsBatteryStatus");
  EXPECT_EQ(o.Module, "UPS-MIB");
  // OIDStr is the dotted form of the node's numeric Oid.
  EXPECT_EQ(o.OIDStr, "1.3.6.1.2.1.33.1.2.1");
  EXPECT_EQ(o.Access, "readonly");
  EXPECT_EQ(o.ASNType, "Integer");
  EXPECT_EQ(o.DefaultValue, Value(int64_t{1}));
  ASSERT_EQ(o.Enums.size(), 2u);
  EXPECT_EQ(o.Enums[1].Label, "batteryNormal");
  // With no access given, ExtractObjectDef falls back to read-only.
  node.Access.clear();
  EXPECT_EQ(ExtractObjectDef(node, "UPS-MIB").Access, "read-only");
}

}  // namespace
