// A minimal SNMPv3 manager for tests: builds requests with any flags, times
// and keys, and takes answers apart completely (values included), checking
// their digest and decrypting them with the manager's own keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "oidtree/node.h"
#include "snmpengine/ber.h"
#include "snmpengine/message.h"
#include "snmpengine/usm_crypto.h"
#include "snmpengine/v3message.h"

namespace v3test {

using common::Bytes;
using snmpengine::ByteView;
using snmpengine::usm::AuthProto;
using snmpengine::usm::PrivProto;

// The protocols and localised keys a test manager signs and encrypts with. Empty keys go with
// None.
struct Keys {
  AuthProto auth = AuthProto::None;
  PrivProto priv = PrivProto::None;
  Bytes authKey;
  Bytes privKey;
};

// The privacy key is localised with the auth protocol's hash from the privacy passphrase and cut
// to 16 bytes: MD5 keeps all 16, SHA1 drops 4 and SHA256 drops 16. No privacy key is made without
// auth. Dereferencing assumes the derivation succeeds.
inline Keys makeKeys(AuthProto a, PrivProto p, const std::string& authPass, const std::string& privPass,
                     const Bytes& engineID) {
  Keys k;
  k.auth = a;
  k.priv = p;
  if (a != AuthProto::None) k.authKey = *snmpengine::usm::deriveLocalizedKey(a, authPass, engineID);
  if (a != AuthProto::None && p != PrivProto::None) {
    k.privKey = *snmpengine::usm::deriveLocalizedKey(a, privPass, engineID);
    k.privKey.resize(16);
  }
  return k;
}

// Every header and PDU field can be set, so tests can send malformed or out-of-window requests. By
// default only the reportable flag is set.
struct Request {
  uint8_t flags = snmpengine::v3flags::kReportable;
  uint32_t msgID = 77;
  uint32_t msgMaxSize = 65507;
  Bytes engineID;
  uint32_t boots = 0;
  uint32_t time = 0;
  std::string user;
  uint8_t pduType = snmpengine::pdu::kGetRequest;
  uint32_t requestID = 1;
  int32_t nonRepeaters = 0;   // error-status position
  int32_t maxRepetitions = 0;  // error-index position
  std::vector<oidtree::OID> oids;
  std::string contextEngineID;
  std::string contextName;
  std::array<uint8_t, 8> salt{0, 0, 0, 1, 0, 0, 0, 9};
};

// Returns empty Bytes if encoding fails, so callers see failure as an empty message.
inline Bytes encodeRequest(const Request& r, const Keys& k) {
  snmpengine::USMSecurityParams sec;
  sec.EngineID = r.engineID;
  sec.EngineBoots = r.boots;
  sec.EngineTime = r.time;
  sec.UserName = r.user;
  sec.AuthProto = k.auth;
  sec.AuthKey = k.authKey;
  sec.PrivProto = k.priv;
  sec.PrivKey = k.privKey;
  sec.PrivParams = r.salt;
  std::vector<oidtree::VarBind> vbs;
  for (const auto& o : r.oids) {
    oidtree::VarBind vb;
    vb.Oid = o;
    vbs.push_back(vb);
  }
  snmpengine::V3MessageRecord m;
  m.MsgID = r.msgID;
  m.MsgMaxSize = r.msgMaxSize;
  m.MsgFlags = r.flags;
  // sec is referenced by pointer and stays in scope until EncodeV3Message returns.
  m.Security = &sec;
  m.ContextEngineID = r.contextEngineID;
  m.ContextName = r.contextName;
  m.PDU.Type = r.pduType;
  m.PDU.RequestID = r.requestID;
  m.PDU.ErrorStatus = r.nonRepeaters;
  m.PDU.ErrorIndex = r.maxRepetitions;
  // list holds the varbinds, with OIDs only and default values, and lives until the encode call
  // finishes, which keeps m.PDU.VarBinds valid.
  const oidtree::VarBindList list(vbs);
  m.PDU.VarBinds = &list;
  snmpengine::BerWriter w;
  auto st = snmpengine::EncodeV3Message(w, m);
  if (!st) return {};
  return w.Bytes();
}

// One decoded varbind: the value's tag, its content bytes, and those bytes read as an unsigned
// number.
struct VB {
  oidtree::OID oid;
  uint8_t tag = 0;
  Bytes raw;
  // Bytes past the eighth shift earlier ones out of the 64-bit value.
  uint64_t number = 0;  // integer-like values, big-endian unsigned
};

// Every header, security and PDU field of a decoded message, plus the raw wire bytes.
struct Reply {
  Bytes wire;
  uint32_t msgID = 0;
  uint8_t flags = 0;
  Bytes engineID;
  uint32_t boots = 0;
  uint32_t time = 0;
  std::string user;
  Bytes authParams;
  Bytes privParams;
  bool digestOK = false;  // only meaningful with the auth flag
  std::string contextEngineID;
  std::string contextName;
  uint8_t pduType = 0;
  uint32_t requestID = 0;
  int64_t errorStatus = 0;
  int64_t errorIndex = 0;
  std::vector<VB> vbs;
};

// Decodes a whole message; the digest is checked and the scoped PDU
// decrypted with `k` when the flags say so.
inline common::Result<Reply> decodeReply(ByteView msg, const Keys& k) {
  using namespace snmpengine;
  Reply out;
  out.wire.assign(msg.begin(), msg.end());
  // Reads the version and the message end. Bytes after End are left out of digest checking and
  // parsing.
  auto peek = peekSNMPVersion(msg);
  if (!peek) return peek.error();
  if (peek->Version != 3) return common::Error("not SNMPv3");
  auto h = decodeV3HeaderAndUSM(msg, peek->Pos, peek->End);
  if (!h) return h.error();
  out.msgID = h->MsgID;
  out.flags = h->MsgFlags;
  out.engineID.assign(h->EngineID.begin(), h->EngineID.end());
  out.boots = h->EngineBoots;
  out.time = h->EngineTime;
  out.user = std::string(h->UserName);
  out.authParams.assign(h->AuthParams.begin(), h->AuthParams.end());
  out.privParams.assign(h->PrivParams.begin(), h->PrivParams.end());
  const ByteView m = msg.first(peek->End);
  if (out.flags & v3flags::kAuth) {
    // A bad digest is only recorded, and decoding continues, so tests can inspect replies that
    // fail verification.
    out.digestOK = usm::verifyMessageDigest(k.auth, k.authKey, m, h->AuthValueStart, h->AuthValueEnd, h->AuthParams);
  }
  Bytes plain;
  ByteView scoped = m.subspan(h->ScopedStart);
  // With privacy, the scoped PDU is an octet string decrypted with the reply's own boots, time and
  // salt. scoped then points into plain, which lives until return.
  if (out.flags & v3flags::kPriv) {
    auto enc = berReadOctetString(m, h->ScopedStart);
    if (!enc) return enc.error();
    auto p = usm::decryptScopedPDU(k.priv, k.privKey, h->EngineBoots, h->EngineTime, h->PrivParams, enc->Bytes);
    if (!p) return p.error();
    plain = std::move(*p);
    scoped = plain;
  }
  auto seq = berReadTLV(scoped, 0);
  if (!seq) return seq.error();
  // Each nested level is cut to its own end, so a later read cannot run into the bytes that
  // follow.
  const ByteView s = scoped.first(seq->ValueEnd);
  auto ce = berReadOctetString(s, seq->ValueStart);
  if (!ce) return ce.error();
  auto cn = berReadOctetString(s, ce->Next);
  if (!cn) return cn.error();
  out.contextEngineID = std::string(ce->Text());
  out.contextName = std::string(cn->Text());
  auto pduT = berReadTLV(s, cn->Next);
  if (!pduT) return pduT.error();
  out.pduType = pduT->Tag;
  const ByteView p = s.first(pduT->ValueEnd);
  auto rid = berReadInt64(p, pduT->ValueStart);
  if (!rid) return rid.error();
  auto es = berReadInt64(p, rid->Next);
  if (!es) return es.error();
  auto ei = berReadInt64(p, es->Next);
  if (!ei) return ei.error();
  // The request ID is cast to 32 bits. The error fields keep their full signed 64-bit values.
  out.requestID = static_cast<uint32_t>(rid->Value);
  out.errorStatus = es->Value;
  out.errorIndex = ei->Value;
  auto list = berReadTLV(p, ei->Next);
  if (!list) return list.error();
  size_t pos = list->ValueStart;
  const ByteView l = p.first(list->ValueEnd);
  // Walks varbinds until the list's end, moving pos by each varbind's Next.
  while (pos < list->ValueEnd) {
    auto vbT = berReadTLV(l, pos);
    if (!vbT) return vbT.error();
    const ByteView v = l.first(vbT->ValueEnd);
    auto name = berReadOID(v, vbT->ValueStart);
    if (!name) return name.error();
    auto val = berReadTLV(v, name->Next);
    if (!val) return val.error();
    VB vb;
    vb.oid = name->Oid;
    vb.tag = val->Tag;
    vb.raw.assign(v.begin() + static_cast<std::ptrdiff_t>(val->ValueStart),
                  v.begin() + static_cast<std::ptrdiff_t>(val->ValueEnd));
    // Big-endian fold: raw {0x01, 0x02} gives 258.
    for (uint8_t b : vb.raw) vb.number = (vb.number << 8) | b;
    out.vbs.push_back(std::move(vb));
    pos = vbT->Next;
  }
  return out;
}

}  // namespace v3test
