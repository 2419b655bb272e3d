// The names and varbinds of one SNMP request and its answer, kept in a few
// flat buffers that are reused from request to request: once they have grown
// to the largest request seen, filling them allocates nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oidtree/node.h"

namespace oidtree {

using Arcs = std::span<const uint32_t>;
// Names a request answers beside a tree's nodes, in OID order.
using ExtraNames = std::span<const OID>;

// A list of OIDs whose sub-identifiers live in one array. An entry read with
// operator[] stays valid until the list changes.
class OIDList {
 public:
  size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  void clear() {
    spans_.clear();
    arcs_.clear();
  }
  Arcs operator[](size_t i) const { return {arcs_.data() + spans_[i].at, spans_[i].len}; }
  OID At(size_t i) const { return OID((*this)[i].data(), spans_[i].len); }

  void Add(Arcs ids) { spans_.push_back(append(ids)); }
  void Set(size_t i, Arcs ids) { spans_[i] = append(ids); }
  void PopBack() { spans_.pop_back(); }
  void Reserve(size_t names, size_t arcs) {
    spans_.reserve(names);
    arcs_.reserve(arcs);
  }
  // Adds an entry whose sub-identifiers `fill(arcs)` appends to `arcs`; when
  // it fails, nothing is added and its result is returned.
  template <typename Fill>
  auto AddFilled(Fill&& fill) {
    const size_t at = arcs_.size();
    auto r = fill(arcs_);
    if (r) {
      spans_.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(arcs_.size() - at)});
    } else {
      arcs_.resize(at);
    }
    return r;
  }

 private:
  struct Span {
    uint32_t at = 0;
    uint32_t len = 0;
  };
  Span append(Arcs ids) {
    // `ids` may point into arcs_ itself.
    const size_t at = arcs_.size();
    const std::less<const uint32_t*> before;
    if (!ids.empty() && !before(ids.data(), arcs_.data()) && before(ids.data(), arcs_.data() + at)) {
      const size_t off = static_cast<size_t>(ids.data() - arcs_.data());
      arcs_.resize(at + ids.size());
      std::copy_n(arcs_.data() + off, ids.size(), arcs_.data() + at);
    } else {
      arcs_.insert(arcs_.end(), ids.begin(), ids.end());
    }
    return {static_cast<uint32_t>(at), static_cast<uint32_t>(ids.size())};
  }
  std::vector<Span> spans_;
  std::vector<uint32_t> arcs_;
};

// Varbinds as the SNMP encoder takes them: a name, a type code and either a
// number or bytes. Integer values are kept as the bits of an int64; the
// unsigned types as uint64; OctetString and Opaque values as their bytes, and
// ObjectIdentifier and IpAddress values as their text ("1.3.6.1",
// "192.0.2.1").
class VarBindList {
 public:
  VarBindList() = default;
  explicit VarBindList(const std::vector<VarBind>& vbs) {
    for (const VarBind& vb : vbs) Add(vb);
  }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() {
    names_.clear();
    items_.clear();
    bytes_.clear();
  }
  void PopBack() {
    names_.PopBack();
    items_.pop_back();
  }

  Arcs Name(size_t i) const { return names_[i]; }
  uint8_t Type(size_t i) const { return items_[i].type; }
  uint64_t Number(size_t i) const { return items_[i].number; }
  std::string_view Bytes(size_t i) const { return {bytes_.data() + items_[i].bytesAt, items_[i].bytesLen}; }
  // An owning copy of varbind i (ObjectIdentifier values as ".1.3.6.1").
  VarBind At(size_t i) const;
  // A copy of the first `n` varbinds (all when fewer) in storage sized up
  // front: the same few allocations whatever they hold.
  VarBindList FirstOf(size_t n) const;

  // Appends a varbind of the given type without a value (Null, exceptions).
  void Add(Arcs name, uint8_t type = ber::kNull) {
    names_.Add(name);
    items_.push_back({type, 0, 0, 0});
  }
  // Appends a copy of `vb`; a value its type cannot carry is left empty, so
  // the encoder writes 0 or no bytes, or fails for an ObjectIdentifier or IpAddress.
  void Add(const VarBind& vb);
  // Appends a node's value as its type's BER tag `tag` carries it.
  void AddStored(Arcs name, uint8_t tag, const common::Value& value);

  void SetName(size_t i, Arcs name) { names_.Set(i, name); }
  void SetNumber(size_t i, uint8_t type, uint64_t v) { items_[i] = {type, v, 0, 0}; }
  void SetBytes(size_t i, uint8_t type, std::string_view b) {
    items_[i] = {type, 0, static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(b.size())};
    bytes_.append(b);
  }

 private:
  struct Item {
    uint8_t type;
    uint64_t number;
    uint32_t bytesAt;
    uint32_t bytesLen;
  };
  OIDList names_;
  std::vector<Item> items_;
  std::string bytes_;
};

// How a stored value of a type with BER tag `tag` travels: the type code it
// goes as, and its number or bytes. `Bytes` views `value` itself, or `spill`
// when the value had to be turned into text first.
struct WireValue {
  uint8_t Type = ber::kNull;
  uint64_t Number = 0;
  std::string_view Bytes;
};
WireValue WireValueOf(uint8_t tag, const common::Value& value, std::string& spill);

}  // namespace oidtree
