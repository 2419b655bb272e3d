/*
 * Implements OID: an ordering that compares arcs as unsigned numbers with a proper prefix first,
 * text with and without a leading dot, prefix tests, extension and parent, parsing of dotted text
 * with precise errors, and the check of whether SNMP's BER can carry a name.
 */
#include "oidtree/oid.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/text.h"

namespace oidtree {

std::strong_ordering OID::Compare(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
  // The tree's lookups compare names that share long prefixes: pass over
  // equal arcs two at a time, then find the first one that differs.
  const size_t n = std::min(na, nb);
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    if (x != y) break;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // All shared arcs match, so length decides: 1.3 sorts before 1.3.6.
  return na <=> nb;
}

std::string OID::String() const {
  std::string out;
  out.reserve(ids_.size() * 3);
  // Sixteen bytes hold the ten digits of the largest uint32.
  char buf[16];
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (i) out += '.';
    auto r = std::to_chars(buf, buf + sizeof buf, ids_[i]);
    out.append(buf, r.ptr);
  }
  return out;
}

std::string OID::DottedString() const {
  if (ids_.empty()) return {};
  return "." + String();
}

bool OID::HasPrefix(const OID& prefix) const {
  if (prefix.ids_.empty() || prefix.ids_.size() > ids_.size()) return false;
  return std::equal(prefix.ids_.begin(), prefix.ids_.end(), ids_.begin());
}

OID OID::Append(std::initializer_list<uint32_t> more) const {
  OID o = *this;
  o.ids_.insert(o.ids_.end(), more.begin(), more.end());
  return o;
}

OID OID::Append(const std::vector<uint32_t>& more) const {
  OID o = *this;
  o.ids_.insert(o.ids_.end(), more.begin(), more.end());
  return o;
}

OID OID::Parent() const {
  if (ids_.size() < 2) return {};
  return OID(ids_.data(), ids_.size() - 1);
}

common::Result<OID> ParseOID(std::string_view text) {
  std::string_view s = common::TrimSpace(text);
  // Only one leading dot is removed, so "..1" then fails below as an empty sub-identifier at index
  // 0.
  if (!s.empty() && s.front() == '.') s.remove_prefix(1);
  if (s.empty()) return common::Error("empty OID " + common::Quote(text));
  std::vector<uint32_t> ids;
  ids.reserve(s.size() / 2 + 1);
  size_t index = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "1..3", a trailing dot as in "1.3." and a lone ".".
    if (part.empty()) {
      return common::Error("empty sub-identifier at index " + std::to_string(index) + " in OID " + common::Quote(text));
    }
    uint32_t v = 0;
    const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    // Rejects a part with trailing characters such as "3a", a sign, or a value above 4294967295,
    // which from_chars reports as out of range.
    if (r.ec != std::errc() || r.ptr != part.data() + part.size() || part.front() == '+' || part.front() == '-') {
      const bool range = r.ec == std::errc::result_out_of_range;
      return common::Error("invalid sub-identifier " + common::Quote(part) + " in OID " + common::Quote(text) +
                           ": parsing " + common::Quote(part) +
                           (range ? ": value out of range" : ": invalid syntax"));
    }
    ids.push_back(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
    ++index;
  }
  return OID(std::move(ids));
}

bool IsBEREncodable(const OID& oid) {
  // Example: 1.45.1 fails because 45 is not below 40 under arc 1, while 2.100 passes because arc 2
  // puts no limit on the second arc.
  if (oid.size() < 2 || oid[0] > 2) return false;
  return oid[0] == 2 || oid[1] < 40;
}

common::Status CheckBEREncodable(const OID& oid) {
  if (IsBEREncodable(oid)) return common::Ok();
  return common::Error("OID " + oid.String() +
                       " cannot be sent over SNMP (it needs two or more arcs, the first 0, 1 or 2, and a second arc "
                       "below 40 under 0 and 1)");
}

}  // namespace oidtree
