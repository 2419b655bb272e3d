/*
 * Converts between owning common::Value varbinds and the flat VarBindList form the encoder reads.
 * WireValueOf decides how a stored value travels for a BER tag, as a number or a byte view.
 * AddStored and FillVarBindTagged build on it, while Add(VarBind) copies an already-typed varbind.
 * At and ownedValue rebuild owning values from the flat fields.
 */
#include "oidtree/varbind_list.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "common/text.h"
#include "oidtree/node_meta.h"

namespace oidtree {

namespace {

// Any numeric alternative is cast to T; every non-numeric kind gives 0.
template <typename T>
T numberOf(const common::Value& v) {
  return std::visit(
      [](const auto& x) -> T {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<X> || std::is_floating_point_v<X>) {
          return static_cast<T>(x);
        } else {
          return T{};
        }
      },
      v);
}

// The bytes of a text or byte-string value; nothing for other kinds.
std::string_view bytesOf(const common::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<common::Bytes>(&v)) return {reinterpret_cast<const char*>(b->data()), b->size()};
  return {};
}

// The value's text form, without surrounding white space.
std::string_view trimmedText(const common::Value& v, std::string& spill) {
  if (const auto* s = std::get_if<std::string>(&v)) return common::TrimSpace(*s);
  spill = common::TextForm(v);
  return common::TrimSpace(spill);
}

// The owning form of a value on the wire.
common::Value ownedValue(uint8_t type, uint64_t number, std::string_view bytes) {
  // Integer numbers hold the bits of an int64, so casting back restores the sign: a stored
  // 0xFFFFFFFFFFFFFFFB returns -5.
  switch (type) {
    case ber::kInteger: return static_cast<int64_t>(number);
    case ber::kCounter32:
    case ber::kGauge32:
    case ber::kTimeTicks:
    case ber::kCounter64: return number;
    case ber::kObjectIdentifier: {
      std::string s(bytes);
      if (s.empty() || s.front() != '.') s.insert(s.begin(), '.');
      return s;
    }
    case ber::kOctetString:
    case ber::kIpAddress:
    case 0x44:  // Opaque
      return std::string(bytes);
    // Null and any unknown type carry no value.
    default: return std::monostate{};
  }
}

}  // namespace

WireValue WireValueOf(uint8_t tag, const common::Value& v, std::string& spill) {
  WireValue w;
  w.Type = tag;
  switch (tag) {
    case ber::kInteger: {
      auto r = toInt64(v);
      // A value that cannot become an int64 goes out as 0; negatives travel as their
      // two's-complement bits.
      w.Number = static_cast<uint64_t>(r ? *r : int64_t{0});
      return w;
    }
    case ber::kCounter32:
    case ber::kGauge32:
    case ber::kTimeTicks: {
      auto r = toUint64(v);
      // Only the low 32 bits are kept for these types, and a failed conversion gives 0.
      w.Number = r ? static_cast<uint32_t>(*r) : 0u;
      return w;
    }
    case ber::kCounter64: {
      auto r = toUint64(v);
      w.Number = r ? *r : uint64_t{0};
      return w;
    }
    case ber::kObjectIdentifier:
      // The view may point into v or into spill, so both must outlive the returned WireValue.
      w.Bytes = trimmedText(v, spill);
      // The encoder fails on an empty ObjectIdentifier or IpAddress, so empty text is replaced by
      // a fixed placeholder.
      if (w.Bytes.empty()) w.Bytes = "0.0";
      return w;
    case ber::kIpAddress:
      w.Bytes = trimmedText(v, spill);
      if (w.Bytes.empty()) w.Bytes = "0.0.0.0";
      return w;
    default:
      // Every other tag, unknown ones included, goes as OctetString. Strings and byte strings are
      // viewed in place, and any other kind is spilled into its text form.
      w.Type = ber::kOctetString;
      if (std::holds_alternative<std::string>(v) || std::holds_alternative<common::Bytes>(v)) {
        w.Bytes = bytesOf(v);
      } else {
        spill = common::TextForm(v);
        w.Bytes = spill;
      }
      return w;
  }
}

void FillVarBindTagged(uint8_t tag, const common::Value& v, VarBind& out) {
  // spill lives only for this call, which is why ownedValue must copy the bytes before returning.
  std::string spill;
  const WireValue w = WireValueOf(tag, v, spill);
  out.Type = w.Type;
  out.Value = ownedValue(w.Type, w.Number, w.Bytes);
}

VarBindList VarBindList::FirstOf(size_t n) const {
  n = std::min(n, size());
  // A first pass sums the name arcs and byte lengths, so each buffer is reserved exactly once.
  size_t arcs = 0, bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    arcs += Name(i).size();
    bytes += items_[i].bytesLen;
  }
  VarBindList out;
  out.names_.Reserve(n, arcs);
  out.items_.reserve(n);
  // Past the short-string buffer, so the text storage is always one allocation.
  out.bytes_.reserve(std::max<size_t>(bytes, 64));
  for (size_t i = 0; i < n; ++i) {
    out.names_.Add(Name(i));
    const Item& it = items_[i];
    // Offsets are rebased onto the new buffer, which holds only these n items' bytes, back to
    // back; numeric items append nothing because their length is 0.
    out.items_.push_back({it.type, it.number, static_cast<uint32_t>(out.bytes_.size()), it.bytesLen});
    out.bytes_.append(Bytes(i));
  }
  return out;
}

VarBind VarBindList::At(size_t i) const {
  VarBind vb;
  vb.Oid = names_.At(i);
  vb.Type = Type(i);
  vb.Value = ownedValue(vb.Type, Number(i), Bytes(i));
  return vb;
}

void VarBindList::Add(const VarBind& vb) {
  // The name and an empty item are pushed first; the Set calls below then overwrite item size()-1
  // in place.
  Add(vb.Oid.ids(), vb.Type);
  const size_t i = size() - 1;
  switch (vb.Type) {
    case ber::kInteger:
      SetNumber(i, vb.Type, static_cast<uint64_t>(numberOf<int64_t>(vb.Value)));
      return;
    case ber::kCounter32:
    case ber::kGauge32:
    case ber::kTimeTicks:
    case ber::kCounter64:
      SetNumber(i, vb.Type, numberOf<uint64_t>(vb.Value));
      return;
    case ber::kOctetString:
    case 0x44:  // Opaque
      SetBytes(i, vb.Type, bytesOf(vb.Value));
      return;
    case ber::kObjectIdentifier:
    case ber::kIpAddress:
      // Only a string value is copied; anything else leaves the item without bytes.
      if (const auto* s = std::get_if<std::string>(&vb.Value)) SetBytes(i, vb.Type, *s);
      return;
    // Null and other types keep the empty item pushed above.
    default:
      return;
  }
}

void VarBindList::AddStored(Arcs name, uint8_t tag, const common::Value& value) {
  std::string spill;
  // The tag may come back changed (unknown tags become OctetString), so w.Type, not tag, picks the
  // branch below.
  const WireValue w = WireValueOf(tag, value, spill);
  Add(name, w.Type);
  const size_t i = size() - 1;
  switch (w.Type) {
    case ber::kOctetString:
    case ber::kObjectIdentifier:
    case ber::kIpAddress:
      SetBytes(i, w.Type, w.Bytes);
      return;
    // Besides the three byte types, WireValueOf returns only Integer, the 32-bit unsigned types or
    // Counter64, so every remaining case is a number.
    default:
      SetNumber(i, w.Type, w.Number);
  }
}

}  // namespace oidtree
