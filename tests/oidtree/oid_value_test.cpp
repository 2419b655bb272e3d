/*
 * Tests for oidtree: parsing dotted OID text and its error messages, OID ordering and formatting,
 * CoerceValue's conversions of common::Value to named ASN.1 types, LookupResult::ToVarBind, the
 * flat VarBindList and OIDList containers, and Node's JSON form. Most tests walk tables of cases;
 * refused inputs are checked by the start of their message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "oidtree/node.h"
#include "oidtree/oid.h"
#include "oidtree/node_meta.h"
#include "oidtree/value.h"
#include "oidtree/varbind_list.h"

using namespace oidtree;
using common::Value;

// Surrounding spaces and one leading dot are dropped, leading zeros vanish ("007" gives 7), and
// 4294967295 is the largest arc accepted while 4294967296 is out of range. A lone "." counts as an
// empty OID, but ".." reports an empty arc at index 0.
TEST(ParseOID, AcceptsAndRejects) {
  EXPECT_EQ(ParseOID(" .1.3.6.1 ")->String(), "1.3.6.1");
  EXPECT_EQ(ParseOID("1.3.6.1.4294967295")->size(), 5u);
  EXPECT_EQ(ParseOID("007.1")->String(), "7.1");
  const struct {
    const char* in;
    const char* err;
  } bad[] = {
      {"", "empty OID \"\""},
      {".", "empty OID \".\""},
      {"  ", "empty OID \"  \""},
      {"1..3", "empty sub-identifier at index 1 in OID \"1..3\""},
      {"1.3.", "empty sub-identifier at index 2 in OID \"1.3.\""},
      {"..", "empty sub-identifier at index 0 in OID \"..\""},
  };
  for (const auto& b : bad) EXPECT_EQ(ParseOID(b.in).error().Message(), b.err) << b.in;
  const auto range = ParseOID("1.3.6.1.4294967296").error().Message();
  EXPECT_EQ(range.rfind("invalid sub-identifier \"4294967296\" in OID \"1.3.6.1.4294967296\": ", 0), 0u) << range;
  EXPECT_NE(range.find("out of range"), std::string::npos);
  // A sign, a letter or an inner space in an arc is refused.
  for (const char* s : {"1.-3", "1.+3", "1.a", "1. 3"}) {
    EXPECT_EQ(ParseOID(s).error().Message().rfind("invalid sub-identifier", 0), 0u) << s;
  }
}

// Arcs compare as numbers (9 before 10) and a shorter prefix sorts first; an empty OID is not a
// prefix of {1,3}. DottedString adds a leading dot and gives "" for an empty OID.
TEST(OID, OrderPrefixAndText) {
  EXPECT_LT(*ParseOID("1.3.6.1"), *ParseOID("1.3.6.1.0"));
  EXPECT_LT(*ParseOID("1.3.6.1.9"), *ParseOID("1.3.6.1.10"));
  EXPECT_LT((OID{1, 2}), (OID{1, 4294967295u}));
  EXPECT_FALSE((OID{1, 3}).HasPrefix(OID{}));
  EXPECT_TRUE((OID{1, 3}).HasPrefix(OID{1, 3}));
  EXPECT_FALSE((OID{1, 3}).HasPrefix(OID{1, 3, 6}));
  EXPECT_TRUE(OID{}.Equal(OID{}));
  EXPECT_EQ(OID{}.DottedString(), "");
  EXPECT_EQ((OID{1, 3}).Append({6, 1}).DottedString(), ".1.3.6.1");
}

// Conversions wrap or truncate rather than fail: uint64 max becomes Integer -1, -7.9 truncates to
// -7, and Counter32 takes 4294967297 modulo 2^32 as 1. An int64 -5 clamps to Gauge32 0, while an
// int8 -1 is refused in the table below.
TEST(CoerceValue, Table) {
  const struct {
    const char* type;
    Value in;
    Value want;
  } ok[] = {
      {"Integer", std::string(" 42 "), int64_t{42}},
      {"Integer", uint64_t{18446744073709551615ull}, int64_t{-1}},
      {"Integer", -7.9, int64_t{-7}},
      // Integer32's bounds, as numbers and as text.
      {"Integer", int64_t{2147483647}, int64_t{2147483647}},
      {"Integer", std::string("-2147483648"), int64_t{-2147483648LL}},
      {"Gauge32", 12.9, uint32_t{12}},
      {"Gauge32", int64_t{-5}, uint32_t{0}},
      {"Counter32", int64_t{4294967297}, uint32_t{1}},
      {"TimeTicks", uint8_t{7}, uint32_t{7}},
      {"Counter64", std::string("18446744073709551615"), uint64_t{18446744073709551615ull}},
      {"OctetString", 230.5, std::string("230.5")},
      {"OctetString", 1000000.0, std::string("1e+06")},
      {"OctetString", Value{}, std::string("<nil>")},
      {"OctetString", common::Bytes{0, 1}, common::Bytes{0, 1}},
      {"ObjectIdentifier", std::string(".1.3.6"), std::string("1.3.6")},
      {"IpAddress", std::string(" 10.1.2.3 "), std::string("10.1.2.3")},
      {"IpAddress", std::string("::ffff:127.0.0.1"), std::string("127.0.0.1")},
  };
  // An IPv4-mapped IPv6 text is reduced to its IPv4 form.
  for (const auto& c : ok) {
    auto r = CoerceValue(c.type, c.in);
    ASSERT_TRUE(r.ok()) << c.type << " " << common::TextForm(c.in) << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.type << " " << common::TextForm(c.in);
  }
  // Type names are case-sensitive ("integer" is refused), only IPv4 text is a valid IpAddress, and
  // Integer is held to Integer32's range however the value arrives.
  const struct {
    const char* type;
    Value in;
    const char* prefix;
  } bad[] = {
      {"TimeTicks", std::string("abc"), "coerce abc to TimeTicks: "},
      {"Integer", true, "coerce true to Integer: cannot convert bool to int64"},
      {"Counter64", Value{}, "coerce <nil> to Counter64: cannot convert <nil> to uint64"},
      {"Gauge32", int8_t{-1}, "coerce -1 to Gauge32: cannot convert int8 to uint64"},
      {"IpAddress", std::string("::1"), "invalid IPv4 address \"::1\" for IpAddress ASN.1 type"},
      {"IpAddress", std::string("1.2.3"), "invalid IPv4 address \"1.2.3\" for IpAddress ASN.1 type"},
      {"ObjectIdentifier", std::string("1..2"), "coerce 1..2 to ObjectIdentifier: empty sub-identifier"},
      // OIDs BER cannot carry: a second arc of 40 or more under 0 and 1, one
      // arc, a first arc above 2.
      {"ObjectIdentifier", std::string("1.50.3"),
       "coerce 1.50.3 to ObjectIdentifier: OID 1.50.3 cannot be sent over SNMP (it needs two or more arcs"},
      {"ObjectIdentifier", std::string(".1"), "coerce .1 to ObjectIdentifier: OID 1 cannot be sent over SNMP"},
      {"ObjectIdentifier", std::string("3.1"), "coerce 3.1 to ObjectIdentifier: OID 3.1 cannot be sent over SNMP"},
      // SNMP's INTEGER is Integer32: one past either bound is refused.
      {"Integer", std::string("3000000000"),
       "coerce 3000000000 to Integer: 3000000000 is outside Integer32 (-2147483648..2147483647)"},
      {"Integer", int64_t{2147483648LL}, "coerce 2147483648 to Integer: 2147483648 is outside Integer32"},
      {"Integer", int64_t{-2147483649LL}, "coerce -2147483649 to Integer: -2147483649 is outside Integer32"},
      {"Integer", 1e12, "coerce 1e+12 to Integer: 1000000000000 is outside Integer32"},
      {"integer", int64_t{5}, "unsupported ASN.1 type \"integer\""},
      {"", int64_t{5}, "unsupported ASN.1 type \"\""},
  };
  for (const auto& c : bad) {
    auto r = CoerceValue(c.type, c.in);
    ASSERT_FALSE(r.ok()) << c.type;
    EXPECT_EQ(r.error().Message().rfind(c.prefix, 0), 0u) << r.error().Message();
  }
}

TEST(ToVarBind, TypesAndExceptions) {
  auto vb = [](const char* type, Value v) {
    LookupResult r;
    r.Oid = OID{1, 3};
    Node n;
    n.ASNType = type;
    n.Value = std::move(v);
    r.Node = n;
    return r.ToVarBind();
  };
  EXPECT_EQ(vb("Opaque", int64_t{5}).Type, 0x04);
  EXPECT_EQ(std::get<std::string>(vb("Opaque", int64_t{5}).Value), "5");
  EXPECT_EQ(std::get<std::string>(vb("ObjectIdentifier", std::string("1.3.6.1.4.1")).Value), ".1.3.6.1.4.1");
  EXPECT_EQ(std::get<std::string>(vb("ObjectIdentifier", std::string("")).Value), ".0.0");
  EXPECT_EQ(std::get<std::string>(vb("IpAddress", std::string(" ")).Value), "0.0.0.0");
  EXPECT_EQ(std::get<uint64_t>(vb("Gauge32", std::string("x")).Value), 0u);
  EXPECT_EQ(std::get<uint64_t>(vb("Counter32", uint64_t{4294967297}).Value), 1u);
  EXPECT_EQ(std::get<int64_t>(vb("Integer", -3.0).Value), -3);
  EXPECT_EQ(vb("Counter64", uint64_t{1}).Type, 0x46);
  EXPECT_EQ(vb("Integer", 1).Name(), ".1.3");

  // With no Node, the name comes from QueryOID and the tag from Exception: 0x80 by default, 0x82
  // for ExceptionEndOfMibView; a default LookupResult has an empty name.
  LookupResult none;
  none.QueryOID = OID{1, 3, 6};
  EXPECT_EQ(none.ToVarBind().Type, 0x80);
  EXPECT_EQ(none.ToVarBind().Name(), ".1.3.6");
  none.Exception = ExceptionEndOfMibView;
  EXPECT_EQ(none.ToVarBind().Type, 0x82);
  EXPECT_EQ(LookupResult{}.ToVarBind().Name(), "");
}

// The request path's flat lists hold every value as the owning varbind does,
// and take an owning varbind back unchanged.
TEST(VarBindList, HoldsValuesAsTheOwningForm) {
  // The same odd inputs as ToVarBind, plus values beyond 32 bits.
  const struct {
    const char* type;
    Value v;
  } cases[] = {
      {"Opaque", int64_t{5}},
      {"OctetString", common::Bytes{0, 0xff, 7}},
      {"OctetString", std::string(40, 'x')},
      {"ObjectIdentifier", std::string(" 1.3.6.1.4.1 ")},
      {"ObjectIdentifier", std::string("")},
      {"IpAddress", std::string(" ")},
      {"IpAddress", std::string("192.0.2.9")},
      {"Gauge32", std::string("x")},
      {"Counter32", uint64_t{4294967297}},
      {"TimeTicks", uint32_t{99}},
      {"Integer", -3.0},
      {"Integer", int64_t{-1} << 40},
      {"Counter64", uint64_t{1} << 63},
  };
  // Cleared on each round, so entry 0 is always the current case.
  VarBindList list;
  for (const auto& c : cases) {
    Node n;
    n.Oid = OID{1, 3, 6};
    n.ASNType = c.type;
    n.Value = c.v;
    VarBind want;
    want.Oid = n.Oid;
    // FillVarBind from the node is the reference; AddStored gets the tag from BERTagOf and the raw
    // value, and At(0) must give back the same OID, type and value.
    FillVarBind(n, want);
    list.clear();
    list.AddStored(n.Oid, BERTagOf(c.type), c.v);
    const VarBind got = list.At(0);
    EXPECT_EQ(got.Oid, want.Oid) << c.type;
    EXPECT_EQ(got.Type, want.Type) << c.type;
    EXPECT_EQ(got.Value, want.Value) << c.type << " " << common::TextForm(c.v);
    // Adding an owning VarBind must keep its value unchanged.
    VarBindList copy;
    copy.Add(want);
    EXPECT_EQ(copy.At(0).Value, want.Value) << c.type;
  }
}

// A name taken from the list itself survives the list growing under it.
TEST(OIDList, AddsItsOwnEntries) {
  OIDList l;
  l.Add(OID{1, 3, 6, 1, 4, 1, 318});
  // Each Add passes a reference into the list itself while the list may reallocate; after 200
  // rounds there are 201 entries, and Set(0, l[200]) does the same for an overwrite.
  for (int i = 0; i < 200; ++i) l.Add(l[static_cast<size_t>(i)]);
  l.Set(0, l[200]);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(l.At(i), (OID{1, 3, 6, 1, 4, 1, 318})) << i;
}

// Byte values serialize as base64 ("hi" gives "aGk="), and units, manualOverride and enums are
// left out while empty or false.
TEST(NodeJSON, KeysAndBase64) {
  Node n;
  n.OIDStr = "1.3.6.1.2.1.1.5.0";
  n.Name = "sysName.0";
  n.ASNType = "OctetString";
  n.Value = common::Bytes{'h', 'i'};
  n.Access = "read-write";
  const nlohmann::json j = n;
  EXPECT_EQ(j["value"], "aGk=");
  EXPECT_EQ(j["oid"], "1.3.6.1.2.1.1.5.0");
  EXPECT_FALSE(j.contains("units"));
  EXPECT_FALSE(j.contains("manualOverride"));
  EXPECT_FALSE(j.contains("enums"));
  // A null value becomes JSON null, and enums appear as objects with a "label" key once set.
  n.Value = Value{};
  n.ManualOverride = true;
  n.Enums = {{"on", 1}};
  const nlohmann::json j2 = n;
  EXPECT_TRUE(j2["value"].is_null());
  EXPECT_EQ(j2["manualOverride"], true);
  EXPECT_EQ(j2["enums"][0]["label"], "on");
}
