/*
 * Turns any value into the stored form of one of the eight SNMP types. toInt64 and toUint64 read
 * each numeric kind of the value, or parse its trimmed text, and saturate floats at the integer
 * bounds. CoerceValue dispatches on the type name: it uses those two for the numeric types,
 * parseIPv4 for IpAddress, and ParseOID plus a BER check for ObjectIdentifier. Every failure comes
 * back as an error naming the value and the target type.
 */
#include "oidtree/value.h"

#include "platform/net.h"

#include <cmath>
#include <limits>

#include "common/text.h"
#include "oidtree/oid.h"

namespace oidtree {

using common::Error;
using common::Result;

// Exact, case-sensitive match against the eight names; any other spelling, such as "integer", is
// unsupported.
bool IsSupportedASNType(const std::string& t) {
  return t == kInteger || t == kOctetString || t == kObjectIdentifier || t == kIpAddress || t == kCounter32 ||
         t == kGauge32 || t == kTimeTicks || t == kCounter64;
}

namespace {
template <typename F>
int64_t truncToInt64(F f) {
  // Out-of-range floats saturate instead of invoking undefined behaviour.
  if (std::isnan(f)) return 0;
  // 9.2233720368547758e18 is 2^63, the first double beyond int64's range (int64's maximum has no
  // exact double). The test must be >= because casting 2^63 itself would be undefined.
  if (f >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}
template <typename F>
uint64_t truncToUint64(F f) {
  // Negative floats give 0 rather than wrapping; positive ones truncate toward zero, so 3.7
  // becomes 3.
  if (std::isnan(f) || f < 0) return 0;
  // 1.8446744073709552e19 is 2^64, likewise the first double past uint64's range.
  if (f >= 1.8446744073709552e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(f);
}
}  // namespace

Result<int64_t> toInt64(const Value& v) {
  // The case numbers are the alternatives' positions in common::Value, matched by the std::get in
  // each case; any alternative without a case is an error.
  switch (v.index()) {
    case 2: return static_cast<int64_t>(std::get<int8_t>(v));
    case 3: return static_cast<int64_t>(std::get<int16_t>(v));
    case 4: return static_cast<int64_t>(std::get<int32_t>(v));
    case 5: return std::get<int64_t>(v);
    case 6: return static_cast<int64_t>(std::get<uint8_t>(v));
    case 7: return static_cast<int64_t>(std::get<uint16_t>(v));
    case 8: return static_cast<int64_t>(std::get<uint32_t>(v));
    case 9: return static_cast<int64_t>(std::get<uint64_t>(v));
    case 10: return truncToInt64(std::get<float>(v));
    case 11: return truncToInt64(std::get<double>(v));
    case 12: {
      const auto& s = std::get<std::string>(v);
      // Surrounding white space is ignored, so " 42 " parses as 42.
      auto r = common::ParseInt64(common::TrimSpace(s));
      if (!r) return Error("strconv.ParseInt: parsing " + common::Quote(common::TrimSpace(s)) + ": " + r.error().Message());
      return r;
    }
    default: return Error("cannot convert " + common::KindName(v) + " to int64");
  }
}

Result<uint64_t> toUint64(const Value& v) {
  switch (v.index()) {
    // Negative signed values clamp to 0 instead of wrapping: -1 gives 0, not 2^64-1.
    case 4: return static_cast<uint64_t>(std::max<int32_t>(0, std::get<int32_t>(v)));
    case 5: return static_cast<uint64_t>(std::max<int64_t>(0, std::get<int64_t>(v)));
    case 6: return static_cast<uint64_t>(std::get<uint8_t>(v));
    case 7: return static_cast<uint64_t>(std::get<uint16_t>(v));
    case 8: return static_cast<uint64_t>(std::get<uint32_t>(v));
    case 9: return std::get<uint64_t>(v);
    case 10: return truncToUint64(std::get<float>(v));
    case 11: return truncToUint64(std::get<double>(v));
    case 12: {
      const auto& s = std::get<std::string>(v);
      auto r = common::ParseUint64(common::TrimSpace(s));
      if (!r) return Error("strconv.ParseUint: parsing " + common::Quote(common::TrimSpace(s)) + ": " + r.error().Message());
      return r;
    }
    default: return Error("cannot convert " + common::KindName(v) + " to uint64");
  }
}

namespace {
Result<std::string> parseIPv4(std::string_view s) {
  const std::string str(s);
  in_addr a4{};
  if (inet_pton(AF_INET, str.c_str(), &a4) == 1) {
    // inet_pton accepts only strict dotted quads, so the text is canonical already
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a4, buf, sizeof buf);
    return std::string(buf);
  }
  in6_addr a6{};
  // Otherwise only an IPv6 text whose first twelve bytes equal kMapped is accepted, and its last
  // four bytes are printed as a dotted quad; any other IPv6 address falls through to the error.
  if (inet_pton(AF_INET6, str.c_str(), &a6) == 1) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped, kMapped + 12, a6.s6_addr)) {
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, a6.s6_addr + 12, buf, sizeof buf);
      return std::string(buf);
    }
  }
  return Error("invalid IPv4 address " + common::Quote(s) + " for IpAddress ASN.1 type");
}
}  // namespace

Result<Value> CoerceValue(const std::string& type, const Value& value) {
  if (type == kInteger) {
    auto r = toInt64(value);
    if (!r) return Error::WithCause("coerce " + common::TextForm(value) + " to Integer: " + r.error().Message(), r.error());
    // SNMP's INTEGER is Integer32: a manager drops an answer carrying more.
    if (*r < std::numeric_limits<int32_t>::min() || *r > std::numeric_limits<int32_t>::max()) {
      return Error("coerce " + common::TextForm(value) + " to Integer: " + std::to_string(*r) +
                   " is outside Integer32 (-2147483648..2147483647)");
    }
    // Held as int64 even though the range check limits it to Integer32.
    return Value{*r};
  }
  if (type == kGauge32 || type == kCounter32 || type == kTimeTicks) {
    auto r = toUint64(value);
    if (!r) return Error::WithCause("coerce " + common::TextForm(value) + " to " + type + ": " + r.error().Message(), r.error());
    // The cast keeps the low 32 bits, so 4294967301 is stored as 5; negatives are already 0 from
    // toUint64.
    return Value{static_cast<uint32_t>(*r)};
  }
  if (type == kCounter64) {
    auto r = toUint64(value);
    if (!r) return Error::WithCause("coerce " + common::TextForm(value) + " to Counter64: " + r.error().Message(), r.error());
    return Value{*r};
  }
  if (type == kIpAddress) {
    // The value's text form is parsed, so strings and other kinds both work; an invalid address
    // returns parseIPv4's error unchanged.
    const std::string text = common::TextForm(value);
    auto r = parseIPv4(common::TrimSpace(text));
    if (!r) return r.error();
    return Value{*r};
  }
  if (type == kOctetString) {
    // Strings and byte strings are kept exactly, without trimming; any other kind becomes its text
    // form.
    if (std::holds_alternative<common::Bytes>(value) || std::holds_alternative<std::string>(value)) return value;
    return Value{common::TextForm(value)};
  }
  if (type == kObjectIdentifier) {
    const std::string text = common::TextForm(value);
    auto r = ParseOID(common::TrimSpace(text));
    if (!r) return Error::WithCause("coerce " + text + " to ObjectIdentifier: " + r.error().Message(), r.error());
    // Parsing alone is not enough: the OID must also be BER-encodable. The stored value is the
    // parsed OID's String() form, not the input text.
    if (auto st = CheckBEREncodable(*r); !st) return Error("coerce " + text + " to ObjectIdentifier: " + st.error().Message());
    return Value{r->String()};
  }
  // Every name IsSupportedASNType rejects ends here.
  return Error("unsupported ASN.1 type " + common::Quote(type));
}

}  // namespace oidtree
