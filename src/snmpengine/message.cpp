/*
 * Decodes and encodes the BER of SNMPv1/v2c messages and PDUs. peekSNMPVersion reads the version;
 * decodeCommunityAndPDU or decodePDU then parses the PDU header and keeps the varbind list as raw
 * bytes, which decodeRequestVarBinds later turns into values leniently. Output goes through a
 * BerWriter: EncodeCommunityMessage or EncodeScopedPDU wrap EncodePDU, which writes each varbind
 * through encodeVarBind and encodeValue. EncodedVarBindSize measures one varbind on a per-thread
 * scratch writer, and DecodeCommunityMessage decodes a whole community message strictly in one
 * pass.
 */
#include "snmpengine/message.h"

#include "common/per_thread.h"
#include "platform/net.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <variant>

namespace snmpengine {

using common::Error;
using common::Result;
using common::Status;

// Returns the version, the offset just after it and the end of the outer SEQUENCE. Reads are
// limited to that end, so bytes trailing the message are ignored.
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

// Parses the PDU header, request-id, the two header integers and the varbind list. Names are
// decoded into out.OIDs, values are only checked to be well-formed TLVs, and the result is the
// offset after the PDU.
Result<size_t> decodePDU(ByteView buf, size_t pos, parsedPDU& out) {
  auto hdr = berReadTLV(buf, pos);
  if (!hdr) return Error::Wrap("read PDU header", hdr.error());
  out.PDUType = hdr->Tag;
  const ByteView p = buf.first(hdr->ValueEnd);
  auto rid = berReadInt64(p, hdr->ValueStart);
  if (!rid) return Error::Wrap("read PDU request-id", rid.error());
  // Only the low 32 bits are kept: a request-id of -1 becomes 4294967295.
  out.RequestID = static_cast<uint32_t>(static_cast<uint64_t>(rid->Value));
  size_t at = rid->Next;
  const bool bulk = hdr->Tag == pdu::kGetBulkRequest;
  auto a = berReadInt64(p, at);
  if (!a) return Error::Wrap(bulk ? "read non-repeaters" : "read error-status", a.error());
  auto b = berReadInt64(p, a->Next);
  if (!b) return Error::Wrap(bulk ? "read max-repetitions" : "read error-index", b.error());
  // A GetBulk PDU puts non-repeaters and max-repetitions where other PDUs carry error-status and
  // error-index. The fields of the other kind are zeroed so that none remain from an earlier use
  // of out.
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
  out.OIDs.clear();
  for (size_t cur = list->ValueStart; cur < list->ValueEnd;) {
    auto vb = berReadTLV(l, cur);
    if (!vb) return vb.error();
    if (vb->Tag != tag::kSequence) return Error("expected VarBind SEQUENCE (0x30)");
    const ByteView v = l.first(vb->ValueEnd);
    auto name = out.OIDs.AddFilled([&](std::vector<uint32_t>& arcs) { return berReadOIDAppend(v, vb->ValueStart, arcs); });
    if (!name) return name.error();
    auto val = berReadTLV(v, *name);
    if (!val) return Error::Wrap("malformed VarBind value TLV", val.error());
    cur = vb->Next;
  }
  // Since l ends at the list's end, this is exactly the list's content; it points into buf's
  // bytes.
  out.VarBindList = l.subspan(list->ValueStart);
  return hdr->Next;
}

Result<std::string_view> decodeCommunityAndPDU(ByteView datagram, size_t pos, size_t end, parsedPDU& out) {
  const ByteView msg = datagram.first(std::min(end, datagram.size()));
  auto c = berReadOctetString(msg, pos);
  if (!c) return Error::Wrap("read community", c.error());
  auto p = decodePDU(msg, c->Next, out);
  if (!p) return p.error();
  // Community messages carry no context; clearing these fields stops values from an earlier use of
  // out from lingering.
  out.ContextEngineID.clear();
  out.ContextName.clear();
  return c->Text();
}

namespace {

Status encodeValue(BerWriter& w, uint8_t type, uint64_t number, std::string_view bytes) {
  // Picks the writer call by type: integer and unsigned types use number, while strings, Opaque,
  // OIDs and addresses use bytes.
  switch (type) {
    case tag::kInteger: {
      // INTEGER is Integer32: managers drop a whole answer with a longer one.
      const int64_t v = static_cast<int64_t>(number);
      // For example, 2147483648 fails here rather than being written.
      if (v < INT32_MIN || v > INT32_MAX) return Error("INTEGER value " + std::to_string(v) + " is outside Integer32");
      w.WriteInteger(v);
      return common::Ok();
    }
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
      // Counter32, Gauge32 and TimeTicks keep only the low 32 bits: 4294967301 is written as 5.
      w.WriteUnsigned(type, static_cast<uint32_t>(number));
      return common::Ok();
    case tag::kCounter64:
      w.WriteUnsigned(type, number);
      return common::Ok();
    case tag::kOctetString:
    case tag::kOpaque:
      w.WriteBytes(type, bytes.data(), bytes.size());
      return common::Ok();
    case tag::kObjectIdentifier:
      if (bytes.empty()) return Error("ObjectIdentifier value is not text");
      // The OID arrives as dotted text in bytes.
      return w.WriteOIDText(bytes);
    case tag::kIpAddress: {
      // inet_pton wants a terminated string; no address text is longer.
      char text[INET6_ADDRSTRLEN + 1];
      if (bytes.size() < sizeof text) {
        std::memcpy(text, bytes.data(), bytes.size());
        text[bytes.size()] = '\0';
        in_addr a4{};
        if (inet_pton(AF_INET, text, &a4) == 1) {
          w.WriteBytes(tag::kIpAddress, &a4, 4);
          return common::Ok();
        }
        in6_addr a6{};
        if (inet_pton(AF_INET6, text, &a6) == 1 && IN6_IS_ADDR_V4MAPPED(&a6)) {
          w.WriteBytes(tag::kIpAddress, a6.s6_addr + 12, 4);
          return common::Ok();
        }
      }
      return Error("invalid IpAddress value");
    }
    case tag::kNull:
    case tag::kNoSuchObject:
    case tag::kNoSuchInstance:
    case tag::kEndOfMibView:
      // These carry an empty value under their own tag.
      w.WriteNull(type);
      return common::Ok();
    default: {
      char s[8];
      std::snprintf(s, sizeof s, "%02x", type);
      return Error(std::string("unsupported varbind type 0x") + s);
    }
  }
}

Status encodeVarBind(BerWriter& w, const oidtree::VarBindList& vbs, size_t i) {
  // The SEQUENCE is opened before the checks, so on error the writer holds a partial varbind and
  // its output must not be used.
  const size_t m = w.Begin(tag::kSequence);
  const oidtree::Arcs name = vbs.Name(i);
  if (!EncodableOID(name.data(), name.size())) {
    return Error("invalid varbind name " + oidtree::OID(name).DottedString());
  }
  w.WriteOID(name.data(), name.size());
  if (auto st = encodeValue(w, vbs.Type(i), vbs.Number(i), vbs.Bytes(i)); !st) return st;
  w.End(m);
  return common::Ok();
}

}  // namespace

Status EncodeVarBindList(BerWriter& w, const oidtree::VarBindList& vbs) {
  const size_t list = w.Begin(tag::kSequence);
  for (size_t i = 0; i < vbs.size(); ++i) {
    if (auto st = encodeVarBind(w, vbs, i); !st) return st;
  }
  w.End(list);
  return common::Ok();
}

// Encodes the varbind on a per-thread scratch writer, which leaves the caller's writer untouched,
// and returns the full TLV size. Returns nullopt when the varbind cannot be encoded.
std::optional<size_t> EncodedVarBindSize(const oidtree::VarBindList& vbs, size_t i) {
  struct ScratchTag;
  BerWriter& scratch = common::PerThread<BerWriter, ScratchTag>::Get();
  scratch.Reset();
  if (!encodeVarBind(scratch, vbs, i)) return std::nullopt;
  return scratch.Size();
}

Status EncodePDU(BerWriter& w, const PDURecord& p) {
  const size_t m = w.Begin(p.Type);
  // The request-id goes out as Integer32, so 4294967295 is written as -1, the same way
  // DecodeCommunityMessage reads it back.
  w.WriteInteger(static_cast<int32_t>(p.RequestID));
  w.WriteInteger(p.ErrorStatus);
  w.WriteInteger(p.ErrorIndex);
  // A PDU without varbinds gets an empty list.
  static const oidtree::VarBindList kNone;
  if (auto st = EncodeVarBindList(w, p.VarBinds ? *p.VarBinds : kNone); !st) return st;
  w.End(m);
  return common::Ok();
}

Status EncodeCommunityMessage(BerWriter& w, int64_t version, std::string_view community, const PDURecord& p) {
  // The writer is reset, so the message starts at its first byte. EncodeScopedPDU does not reset
  // and appends to whatever the writer already holds.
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

// Reads one value TLV at pos into vb, keeping its tag in vb.Type, and returns the offset after it.
// Tags not listed leave the value empty.
Result<size_t> decodeVarBindValue(ByteView buf, size_t pos, oidtree::VarBind& vb) {
  auto t = berReadTLV(buf, pos);
  if (!t) return t.error();
  vb.Type = t->Tag;
  const ByteView v = buf.subspan(t->ValueStart, t->Length());
  switch (t->Tag) {
    case tag::kInteger: {
      // Read again from pos because berReadInt64 takes the whole TLV, not only its content.
      auto i = berReadInt64(buf, pos);
      if (!i) return i.error();
      vb.Value = i->Value;
      break;
    }
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kCounter64: {
      // Up to 9 content bytes are allowed, the ninth only as a leading zero, so 00 followed by
      // eight FF bytes gives 2^64-1; an empty value fails.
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
      // Stored as dotted text, the same form encodeValue takes back.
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

// These are the tags encodeValue can write again; in lenient decoding, a value with any other tag
// is treated as bad.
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

// The varbinds of a varbind list's content, each handed to `add`.
// `lenient`: a value that does not decode, or could not be encoded again,
// becomes Null instead of an error.
// `badTags` (lenient only) gets, per varbind, the tag of a value that did
// not decode, 0 for the others.
template <typename Add>
Status decodeVarBinds(ByteView l, bool lenient, Add&& add, std::vector<uint8_t>* badTags = nullptr) {
  oidtree::VarBind vb;
  if (badTags) badTags->clear();
  for (size_t cur = 0; cur < l.size();) {
    auto vbt = berReadTLV(l, cur);
    if (!vbt) return vbt.error();
    if (vbt->Tag != tag::kSequence) return Error("expected VarBind SEQUENCE (0x30)");
    const ByteView v = l.first(vbt->ValueEnd);
    // Reset for each varbind so that a value which fails to decode keeps nothing from the one
    // before.
    vb.Value = std::monostate{};
    vb.Type = tag::kNull;
    // The name is read into vb.Oid's own storage, which is reused across varbinds.
    auto name = berReadOIDInto(v, vbt->ValueStart, vb.Oid.ids());
    if (!name) return name.error();
    auto val = decodeVarBindValue(v, *name, vb);
    const bool bad = !val || !reEncodable(vb.Type);
    // A bad value whose tag was 0 is recorded as 1, because 0 marks a good varbind.
    if (badTags && lenient) badTags->push_back(bad ? std::max<uint8_t>(vb.Type, 1) : 0);
    // Without lenient, a value that decoded but cannot be encoded again is passed on as it is;
    // only a decode failure ends the loop.
    if (lenient && bad) {
      vb.Type = tag::kNull;
      vb.Value = std::monostate{};
    } else if (!val) {
      return val.error();
    }
    add(vb);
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
  // Kept as a signed 32-bit value: 4294967295 becomes -1.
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
  auto keep = [&m](const oidtree::VarBind& vb) { m.VarBinds.push_back(vb); };
  // Strict: the first value that fails to decode fails the whole message.
  if (auto st = decodeVarBinds(p.first(list->ValueEnd).subspan(list->ValueStart), false, keep); !st) {
    return st.error();
  }
  return m;
}

// Lenient decode of a varbind list's content into out. The error is dropped, so a broken varbind
// structure leaves out holding only the varbinds decoded before it.
void decodeRequestVarBinds(ByteView list, oidtree::VarBindList& out, std::vector<uint8_t>* badTags) {
  out.clear();
  (void)decodeVarBinds(list, true, [&out](const oidtree::VarBind& vb) { out.Add(vb); }, badTags);
}

}  // namespace snmpengine
