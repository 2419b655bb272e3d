// Bindings in the inspector read as Net-SNMP's snmpget -On prints them.
#include <gtest/gtest.h>

#include "snmpengine/ber.h"
#include "snmpengine/varbind_text.h"

using namespace snmpengine;

TEST(VarBindText, AsNetSNMPPrintsThem) {
  const uint32_t name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
  // The number field carries every numeric type; INTEGER -3 is stored in two's complement and
  // printed signed.
  const struct {
    uint8_t type;
    uint64_t number;
    std::string bytes;
    std::string want;
  } cases[] = {
      {tag::kInteger, static_cast<uint64_t>(int64_t{-3}), "", "INTEGER: -3"},
      {tag::kOctetString, 0, "UPS \"7\"", "STRING: \"UPS \\\"7\\\"\""},
      {tag::kOctetString, 0, "", "\"\""},
      {tag::kOctetString, 0, std::string("\x80\x00\x1f", 3), "Hex-STRING: 80 00 1F"},
      {tag::kObjectIdentifier, 0, ".1.3.6.1.4.1.318", "OID: .1.3.6.1.4.1.318"},
      {tag::kIpAddress, 0, "127.0.0.1", "IpAddress: 127.0.0.1"},
      {tag::kCounter32, 7, "", "Counter32: 7"},
      {tag::kGauge32, 4294967295u, "", "Gauge32: 4294967295"},
      {tag::kTimeTicks, 4321, "", "Timeticks: (4321) 0:00:43.21"},
      {tag::kTimeTicks, 8640000 + 360000 * 2 + 6000 * 3 + 405, "", "Timeticks: (9378405) 1 day, 2:03:04.05"},
      {tag::kCounter64, 18446744073709551615u, "", "Counter64: 18446744073709551615"},
      {tag::kNull, 0, "", "NULL"},
      {tag::kNoSuchObject, 0, "", "No Such Object available on this agent at this OID"},
      {tag::kNoSuchInstance, 0, "", "No Such Instance currently exists at this OID"},
      {tag::kEndOfMibView, 0, "", "No more variables left in this MIB View (It is past the end of the MIB tree)"},
  };
  // Timeticks count hundredths of a second: 4321 is 43.21 s, and 9378405 is 8640000 for one day,
  // 720000 for two hours, 18000 for three minutes and 405 for 4.05 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    oidtree::VarBindList l;
    l.Add(name);
    // OIDs and IP addresses are given as dotted text through SetBytes. An empty string prints as
    // "" with no STRING: prefix, and non-printable bytes switch to Hex-STRING.
    if (c.type == tag::kOctetString || c.type == tag::kObjectIdentifier || c.type == tag::kIpAddress) {
      l.SetBytes(0, c.type, c.bytes);
    } else {
      l.SetNumber(0, c.type, c.number);
    }
    // Each line starts with the binding's numeric OID, with a leading dot.
    EXPECT_EQ(VarBindText(l, 0), ".1.3.6.1.2.1.1.5.0 = " + c.want);
  }
}
