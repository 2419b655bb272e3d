// Object identifiers in SNMP lexicographic order.
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace oidtree {

class OID {
 public:
  OID() = default;
  OID(std::initializer_list<uint32_t> ids) : ids_(ids) {}
  explicit OID(std::vector<uint32_t> ids) : ids_(std::move(ids)) {}
  OID(const uint32_t* ids, size_t n) : ids_(ids, ids + n) {}
  explicit OID(std::span<const uint32_t> ids) : ids_(ids.begin(), ids.end()) {}

  std::string String() const;        // 1.3.6.1 (empty OID -> "")
  std::string DottedString() const;  // .1.3.6.1 (empty OID -> "")
  bool Equal(const OID& o) const { return ids_ == o.ids_; }
  bool HasPrefix(const OID& prefix) const;
  OID Clone() const { return *this; }
  OID Append(std::initializer_list<uint32_t> more) const;
  OID Append(const std::vector<uint32_t>& more) const;
  OID Parent() const;  // without the last sub-identifier (empty when length < 2)

  bool empty() const { return ids_.empty(); }
  size_t size() const { return ids_.size(); }
  uint32_t operator[](size_t i) const { return ids_[i]; }
  const std::vector<uint32_t>& ids() const { return ids_; }
  operator std::span<const uint32_t>() const { return ids_; }  // NOLINT(google-explicit-constructor)
  std::vector<uint32_t>& ids() { return ids_; }

  friend bool operator==(const OID& a, const OID& b) { return a.ids_ == b.ids_; }
  // Sub-identifier by sub-identifier as unsigned numbers; a proper prefix sorts first.
  friend std::strong_ordering operator<=>(const OID& a, const OID& b) { return Compare(a.ids_.data(), a.ids_.size(), b.ids_.data(), b.ids_.size()); }
  static std::strong_ordering Compare(const uint32_t* a, size_t na, const uint32_t* b, size_t nb);

 private:
  std::vector<uint32_t> ids_;
};

// Accepts "1.3.6.1" and ".1.3.6.1" with surrounding white space.
common::Result<OID> ParseOID(std::string_view text);

// Whether SNMP's BER can carry the OID (as a name or an ObjectIdentifier
// value): at least two arcs, a first arc of 0, 1 or 2 and, under 0 and 1, a
// second arc below 40.
bool IsBEREncodable(const OID& oid);
// The same as a status: "OID 1.45.1 cannot be sent over SNMP (...)".
common::Status CheckBEREncodable(const OID& oid);

}  // namespace oidtree
