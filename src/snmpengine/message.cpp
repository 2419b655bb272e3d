#include "snmpengine/message.h"

#include <arpa/inet.h>

#include <cstdio>
#include <variant>

namespace snmpengine {

using common::Error;
using common::Result;
using common::Status;

Result<VersionPeek> peekSNMPVersion(ByteView datagram) {
  auto outer = berReadTLV(datagram, 0);
  if (!outer) return outer.error();
  if (outer->Tag != tag::kSequence) {
    char s[8];
    std::snprintf(s, sizeof s, "%02x", outer->Tag);
    return Error(std::string("SNMP packet must start with SEQUENCE (0x30), got 0x") + s);
  }
  const ByteView msg = datagram.first(outer->ValueEnd);
  auto v = berReadInt64(msg, outer->ValueStart);
  if (!v) return v.error();
  return VersionPeek{v->Value, v->Next, outer->ValueEnd};
}

Result<size_t> decodePDU(ByteView buf, size_t pos, parsedPDU& out) {
  auto hdr = berReadTLV(buf, pos);
  if (!hdr) return Error::Wrap("read PDU header", hdr.error());
  out.PDUType = hdr->Tag;
  const ByteView p = buf.first(hdr->ValueEnd);
  auto rid = berReadInt64(p, hdr->ValueStart);
  if (!rid) return Error::Wrap("read PDU request-id", rid.error());
  out.RequestID = static_cast<uint32_t>(static_cast<uint64_t>(rid->Value));
  size_t at = rid->Next;
  const bool bulk = hdr->Tag == pdu::kGetBulkRequest;
  auto a = berReadInt64(p, at);
  if (!a) return Error::Wrap(bulk ? "read non-repeaters" : "read error-status", a.error());
  auto b = berReadInt64(p, a->Next);
  if (!b) return Error::Wrap(bulk ? "read max-repetitions" : "read error-index", b.error());
  if (bulk) {
    out.NonRepeaters = a->Value;
    out.MaxRepetitions = b->Value;
    out.ErrorStatus = out.ErrorIndex = 0;
  } else {
    out.ErrorStatus = a->Value;
    out.ErrorIndex = b->Value;
    out.NonRepeaters = out.MaxRepetitions = 0;
  }
  at = b->Next;

  auto list = berReadTLV(p, at);
  if (!list) return list.error();
  if (list->Tag != tag::kSequence) return Error("expected VarBindList SEQUENCE (0x30)");
  const ByteView l = p.first(list->ValueEnd);
  size_t n = 0;
  for (size_t cur = list->ValueStart; cur < list->ValueEnd;) {
    auto vb = berReadTLV(l, cur);
    if (!vb) return vb.error();
    if (vb->Tag != tag::kSequence) return Error("expected VarBind SEQUENCE (0x30)");
    const ByteView v = l.first(vb->ValueEnd);
    if (n == out.OIDs.size()) out.OIDs.emplace_back();
    auto name = berReadOIDInto(v, vb->ValueStart, out.OIDs[n].ids());
    if (!name) return name.error();
    auto val = berReadTLV(v, *name);
    if (!val) return Error::Wrap("malformed VarBind value TLV", val.error());
    ++n;
    cur = vb->Next;
  }
  out.OIDs.resize(n);
  out.VarBindList = l.subspan(list->ValueStart);
  return hdr->Next;
}

Result<std::string_view> decodeCommunityAndPDU(ByteView datagram, size_t pos, size_t end, parsedPDU& out) {
  const ByteView msg = datagram.first(std::min(end, datagram.size()));
  auto c = berReadOctetString(msg, pos);
  if (!c) return Error::Wrap("read community", c.error());
  auto p = decodePDU(msg, c->Next, out);
  if (!p) return p.error();
  out.ContextEngineID.clear();
  out.ContextName.clear();
  return c->Text();
}

namespace {

template <typename T>
bool numberOf(const common::Value& v, T& out) {
  return std::visit(
      [&](const auto& x) -> bool {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<X> || std::is_floating_point_v<X>) {
          out = static_cast<T>(x);
          return true;
        } else {
          return false;
        }
      },
      v);
}

const std::string* textOf(const common::Value& v) { return std::get_if<std::string>(&v); }

Status encodeValue(BerWriter& w, const oidtree::VarBind& vb) {
  switch (vb.Type) {
    case tag::kInteger: {
      int64_t x = 0;
      numberOf(vb.Value, x);
      w.WriteInteger(x);
      return common::Ok();
    }
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks: {
      uint64_t x = 0;
      numberOf(vb.Value, x);
      w.WriteUnsigned(vb.Type, static_cast<uint32_t>(x));
      return common::Ok();
    }
    case tag::kCounter64: {
      uint64_t x = 0;
      numberOf(vb.Value, x);
      w.WriteUnsigned(vb.Type, x);
      return common::Ok();
    }
    case tag::kOctetString:
    case tag::kOpaque: {
      if (const auto* s = textOf(vb.Value)) {
        w.WriteBytes(vb.Type, s->data(), s->size());
      } else if (const auto* b = std::get_if<common::Bytes>(&vb.Value)) {
        w.WriteBytes(vb.Type, b->data(), b->size());
      } else {
        w.WriteBytes(vb.Type, nullptr, 0);
      }
      return common::Ok();
    }
    case tag::kObjectIdentifier: {
      const auto* s = textOf(vb.Value);
      if (s == nullptr) return Error("ObjectIdentifier value is not text");
      return w.WriteOIDText(*s);
    }
    case tag::kIpAddress: {
      const auto* s = textOf(vb.Value);
      in_addr a4{};
      if (s != nullptr && inet_pton(AF_INET, s->c_str(), &a4) == 1) {
        w.WriteBytes(tag::kIpAddress, &a4, 4);
        return common::Ok();
      }
      in6_addr a6{};
      if (s != nullptr && inet_pton(AF_INET6, s->c_str(), &a6) == 1 && IN6_IS_ADDR_V4MAPPED(&a6)) {
        w.WriteBytes(tag::kIpAddress, a6.s6_addr + 12, 4);
        return common::Ok();
      }
      return Error("invalid IpAddress value");
    }
    case tag::kNull:
    case tag::kNoSuchObject:
    case tag::kNoSuchInstance:
    case tag::kEndOfMibView:
      w.WriteNull(vb.Type);
      return common::Ok();
    default: {
      char s[8];
      std::snprintf(s, sizeof s, "%02x", vb.Type);
      return Error(std::string("unsupported varbind type 0x") + s);
    }
  }
}

Status encodeVarBind(BerWriter& w, const oidtree::VarBind& vb) {
  const size_t m = w.Begin(tag::kSequence);
  const auto& ids = vb.Oid.ids();
  if (!EncodableOID(ids.data(), ids.size())) return Error("invalid varbind name " + vb.Oid.DottedString());
  w.WriteOID(ids.data(), ids.size());
  if (auto st = encodeValue(w, vb); !st) return st;
  w.End(m);
  return common::Ok();
}

}  // namespace

Status EncodeVarBindList(BerWriter& w, const std::vector<oidtree::VarBind>& vbs) {
  const size_t list = w.Begin(tag::kSequence);
  for (const auto& vb : vbs) {
    if (auto st = encodeVarBind(w, vb); !st) return st;
  }
  w.End(list);
  return common::Ok();
}

std::optional<size_t> EncodedVarBindSize(const oidtree::VarBind& vb) {
  thread_local BerWriter scratch;
  scratch.Reset();
  if (!encodeVarBind(scratch, vb)) return std::nullopt;
  return scratch.Size();
}

Status EncodePDU(BerWriter& w, const PDURecord& p) {
  const size_t m = w.Begin(p.Type);
  w.WriteInteger(static_cast<int32_t>(p.RequestID));
  w.WriteInteger(p.ErrorStatus);
  w.WriteInteger(p.ErrorIndex);
  static const std::vector<oidtree::VarBind> kNone;
  if (auto st = EncodeVarBindList(w, p.VarBinds ? *p.VarBinds : kNone); !st) return st;
  w.End(m);
  return common::Ok();
}

Status EncodeCommunityMessage(BerWriter& w, int64_t version, std::string_view community, const PDURecord& p) {
  w.Reset();
  const size_t m = w.Begin(tag::kSequence);
  w.WriteInteger(version);
  w.WriteOctetString(community);
  if (auto st = EncodePDU(w, p); !st) return st;
  w.End(m);
  return common::Ok();
}

Status EncodeScopedPDU(BerWriter& w, std::string_view contextEngineID, std::string_view contextName,
                       const PDURecord& p) {
  const size_t m = w.Begin(tag::kSequence);
  w.WriteOctetString(contextEngineID);
  w.WriteOctetString(contextName);
  if (auto st = EncodePDU(w, p); !st) return st;
  w.End(m);
  return common::Ok();
}

Result<size_t> decodeVarBindValue(ByteView buf, size_t pos, oidtree::VarBind& vb) {
  auto t = berReadTLV(buf, pos);
  if (!t) return t.error();
  vb.Type = t->Tag;
  const ByteView v = buf.subspan(t->ValueStart, t->Length());
  switch (t->Tag) {
    case tag::kInteger: {
      auto i = berReadInt64(buf, pos);
      if (!i) return i.error();
      vb.Value = i->Value;
      break;
    }
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kCounter64: {
      if (v.empty() || v.size() > 9 || (v.size() == 9 && v[0] != 0)) return Error("invalid unsigned value");
      uint64_t u = 0;
      for (uint8_t b : v) u = (u << 8) | b;
      vb.Value = u;
      break;
    }
    case tag::kOctetString:
    case tag::kOpaque:
      vb.Value = std::string(v.begin(), v.end());
      break;
    case tag::kObjectIdentifier: {
      auto o = berReadOID(buf, pos);
      if (!o) return o.error();
      vb.Value = o->Oid.DottedString();
      break;
    }
    case tag::kIpAddress: {
      if (v.size() != 4) return Error("invalid IpAddress length");
      vb.Value = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                 std::to_string(v[3]);
      break;
    }
    default:
      vb.Value = std::monostate{};
      break;
  }
  return t->Next;
}

namespace {

bool reEncodable(uint8_t type) {
  switch (type) {
    case tag::kInteger:
    case tag::kOctetString:
    case tag::kNull:
    case tag::kObjectIdentifier:
    case tag::kIpAddress:
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kOpaque:
    case tag::kCounter64:
    case tag::kNoSuchObject:
    case tag::kNoSuchInstance:
    case tag::kEndOfMibView:
      return true;
    default:
      return false;
  }
}

// The varbinds of a varbind list's content. `lenient`: a value that does not
// decode, or could not be encoded again, becomes Null instead of an error.
Status decodeVarBinds(ByteView l, std::vector<oidtree::VarBind>& out, bool lenient) {
  out.clear();
  for (size_t cur = 0; cur < l.size();) {
    auto vbt = berReadTLV(l, cur);
    if (!vbt) return vbt.error();
    if (vbt->Tag != tag::kSequence) return Error("expected VarBind SEQUENCE (0x30)");
    const ByteView v = l.first(vbt->ValueEnd);
    oidtree::VarBind vb;
    auto name = berReadOIDInto(v, vbt->ValueStart, vb.Oid.ids());
    if (!name) return name.error();
    auto val = decodeVarBindValue(v, *name, vb);
    if (lenient && (!val || !reEncodable(vb.Type))) {
      vb.Type = tag::kNull;
      vb.Value = std::monostate{};
    } else if (!val) {
      return val.error();
    }
    out.push_back(std::move(vb));
    cur = vbt->Next;
  }
  return common::Ok();
}

}  // namespace

Result<DecodedMessage> DecodeCommunityMessage(ByteView datagram) {
  auto peek = peekSNMPVersion(datagram);
  if (!peek) return peek.error();
  const ByteView msg = datagram.first(peek->End);
  auto c = berReadOctetString(msg, peek->Pos);
  if (!c) return Error::Wrap("read community", c.error());
  DecodedMessage m;
  m.Version = peek->Version;
  m.Community = std::string(c->Text());
  auto hdr = berReadTLV(msg, c->Next);
  if (!hdr) return Error::Wrap("read PDU header", hdr.error());
  m.PDUType = hdr->Tag;
  const ByteView p = msg.first(hdr->ValueEnd);
  auto rid = berReadInt64(p, hdr->ValueStart);
  if (!rid) return rid.error();
  m.RequestID = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rid->Value)));
  auto es = berReadInt64(p, rid->Next);
  if (!es) return es.error();
  auto ei = berReadInt64(p, es->Next);
  if (!ei) return ei.error();
  m.ErrorStatus = es->Value;
  m.ErrorIndex = ei->Value;
  auto list = berReadTLV(p, ei->Next);
  if (!list) return list.error();
  if (list->Tag != tag::kSequence) return Error("expected VarBindList SEQUENCE (0x30)");
  if (auto st = decodeVarBinds(p.first(list->ValueEnd).subspan(list->ValueStart), m.VarBinds, false); !st) {
    return st.error();
  }
  return m;
}

void decodeRequestVarBinds(ByteView list, std::vector<oidtree::VarBind>& out) {
  (void)decodeVarBinds(list, out, true);
}

}  // namespace snmpengine
