/*
 * Turns one entry of a variable-binding list into one line in the -On style of Net-SNMP's tools:
 * the name as dotted numeric arcs, " = ", then the value rendered by its type tag. VarBindText
 * builds the name and valueText switches on the tag. Octet strings and Opaque values go through
 * octets, which uses printable to choose quoted text or hex pairs, and TimeTicks go through
 * timeticks.
 */
#include "snmpengine/varbind_text.h"

#include <cstdio>

#include "snmpengine/ber.h"

namespace snmpengine {

namespace {

// Net-SNMP shows an octet string as text when every byte is printable (or
// white space), else as hex pairs.
bool printable(std::string_view b) {
  for (unsigned char c : b) {
    // Outside 0x20–0x7e, only tab, newline and carriage return are accepted.
    if ((c < 0x20 || c > 0x7e) && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

std::string octets(std::string_view b) {
  // An empty string prints as a bare pair of quotes, without the STRING: prefix.
  if (b.empty()) return "\"\"";
  if (printable(b)) {
    std::string out = "STRING: \"";
    for (char c : b) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  std::string out = "Hex-STRING:";
  char hex[4];
  for (unsigned char c : b) {
    // Each byte adds a space and two upper-case hex digits, which with the terminator fill hex
    // exactly; bytes 01 and FF give Hex-STRING: 01 FF.
    std::snprintf(hex, sizeof hex, " %02X", c);
    out += hex;
  }
  return out;
}

std::string timeticks(uint64_t t) {
  // Ticks are hundredths of a second. 4321 gives 0:00:43.21; 9000000 gives 1 day, since
  // 9000000/360000 is 25 hours, and 25 mod 24 leaves 1, so the result is 1 day, 1:00:00.00.
  const uint64_t days = t / 8640000, hours = t / 360000 % 24, minutes = t / 6000 % 60, seconds = t / 100 % 60,
                 hundredths = t % 100;
  char buf[96];
  if (days > 0) {
    std::snprintf(buf, sizeof buf, "Timeticks: (%llu) %llu day%s, %llu:%02llu:%02llu.%02llu", (unsigned long long)t,
                  (unsigned long long)days, days == 1 ? "" : "s", (unsigned long long)hours,
                  (unsigned long long)minutes, (unsigned long long)seconds, (unsigned long long)hundredths);
  } else {
    std::snprintf(buf, sizeof buf, "Timeticks: (%llu) %llu:%02llu:%02llu.%02llu", (unsigned long long)t,
                  (unsigned long long)hours, (unsigned long long)minutes, (unsigned long long)seconds,
                  (unsigned long long)hundredths);
  }
  return buf;
}

std::string valueText(const oidtree::VarBindList& l, size_t i) {
  const uint64_t n = l.Number(i);
  switch (l.Type(i)) {
    case tag::kInteger:
      // The raw number is read as signed, so a stored 18446744073709551615 prints as INTEGER: -1.
      return "INTEGER: " + std::to_string(static_cast<int64_t>(n));
    case tag::kOctetString:
      return octets(l.Bytes(i));
    case tag::kNull:
      return "NULL";
    case tag::kObjectIdentifier: {
      const std::string_view oid = l.Bytes(i);
      // A dot is added only to non-empty text that lacks one, so 1.3.6 and .1.3.6 both show as
      // .1.3.6.
      return "OID: " + std::string(oid.empty() || oid.front() == '.' ? "" : ".") + std::string(oid);
    }
    case tag::kIpAddress:
      return "IpAddress: " + std::string(l.Bytes(i));
    case tag::kCounter32:
      return "Counter32: " + std::to_string(n);
    case tag::kGauge32:
      return "Gauge32: " + std::to_string(n);
    case tag::kTimeTicks:
      return timeticks(n);
    case tag::kCounter64:
      return "Counter64: " + std::to_string(n);
    case tag::kOpaque:
      return "Opaque: " + octets(l.Bytes(i));
    case tag::kNoSuchObject:
      return "No Such Object available on this agent at this OID";
    case tag::kNoSuchInstance:
      return "No Such Instance currently exists at this OID";
    case tag::kEndOfMibView:
      return "No more variables left in this MIB View (It is past the end of the MIB tree)";
    default:
      return "Wrong Type (type 0x" + std::to_string(l.Type(i)) + ")";
  }
}

}  // namespace

std::string VarBindText(const oidtree::VarBindList& list, size_t i) {
  std::string out;
  // Each arc gets a leading dot, so arcs 1, 3, 6 give .1.3.6.
  for (uint32_t arc : list.Name(i)) out.append(".").append(std::to_string(arc));
  return out + " = " + valueText(list, i);
}

}  // namespace snmpengine
