/*
 * Reads and writes SNMPv3 messages with USM security on top of the BER reader and writer.
 * decodeV3HeaderAndUSM walks msgGlobalData and the USM parameters, narrowing each read to its
 * enclosing container, and records the offsets a caller needs to check the digest and find the
 * scoped PDU. decodeScopedPDU then reads that PDU. EncodeV3Message first checks the flags against
 * the security record. When privacy is asked for, it encrypts the scoped PDU held in a per-thread
 * scratch writer. It then writes the message with a zeroed authentication field, tracking that
 * field's offset, and signs the finished bytes last.
 */
#include "snmpengine/v3message.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "common/per_thread.h"

namespace snmpengine {

using common::Error;
using common::Result;

Result<parsedV3Header> decodeV3HeaderAndUSM(ByteView datagram, size_t pos, size_t end) {
  // Every view below is a prefix of the datagram starting at its first byte, so positions read
  // through them, such as AuthValueStart and ScopedStart, are datagram offsets.
  const ByteView msg = datagram.first(std::min(end, datagram.size()));
  parsedV3Header h;

  auto global = berReadTLV(msg, pos);
  if (!global || global->Tag != tag::kSequence) return Error("invalid SNMPv3 msgGlobalData SEQUENCE");
  // Reads inside msgGlobalData are cut at its end, so a field cannot claim bytes of the security
  // parameters.
  const ByteView g = msg.first(global->ValueEnd);
  auto msgID = berReadInt64(g, global->ValueStart);
  if (!msgID) return Error::Wrap("parse msgID", msgID.error());
  auto maxSize = berReadInt64(g, msgID->Next);
  if (!maxSize) return Error::Wrap("parse msgMaxSize", maxSize.error());
  auto flags = berReadOctetString(g, maxSize->Next);
  if (!flags || flags->Bytes.size() != 1) return Error("invalid SNMPv3 msgFlags");  // OCTET STRING (SIZE(1))
  auto model = berReadInt64(g, flags->Next);
  if (!model) return Error::Wrap("parse msgSecurityModel", model.error());
  // msgMaxSize is INTEGER (484..2147483647): no engine can work with less.
  if (maxSize->Value < kV3MinMsgMaxSize || maxSize->Value > INT32_MAX) {
    return Error("SNMPv3 msgMaxSize " + std::to_string(maxSize->Value) + " is outside 484..2147483647");
  }
  h.MsgID = static_cast<uint32_t>(msgID->Value);
  h.MsgMaxSize = static_cast<uint32_t>(maxSize->Value);
  h.MsgFlags = flags->Bytes[0];
  h.SecurityModel = static_cast<uint32_t>(model->Value);

  auto sec = berReadOctetString(msg, global->Next);
  if (!sec) return Error::Wrap("parse msgSecurityParameters octet string", sec.error());
  h.ScopedStart = sec->Next;
  // Any other security model returns here with the USM fields left at their defaults; ScopedStart
  // is already set.
  if (h.SecurityModel != kSecurityModelUSM) return h;

  // The USM SEQUENCE must lie inside the OCTET STRING that wraps it, and its fields must lie
  // inside the SEQUENCE.
  const ByteView s = msg.first(sec->ValueEnd);
  auto seq = berReadTLV(s, sec->ValueStart);
  if (!seq || seq->Tag != tag::kSequence) return Error("invalid USM security parameters SEQUENCE");
  const ByteView u = s.first(seq->ValueEnd);
  auto engine = berReadOctetString(u, seq->ValueStart);
  if (!engine) return Error::Wrap("parse msgAuthoritativeEngineID", engine.error());
  auto boots = berReadInt64(u, engine->Next);
  if (!boots) return Error::Wrap("parse msgAuthoritativeEngineBoots", boots.error());
  auto time = berReadInt64(u, boots->Next);
  if (!time) return Error::Wrap("parse msgAuthoritativeEngineTime", time.error());
  auto user = berReadOctetString(u, time->Next);
  if (!user) return Error::Wrap("parse msgUserName", user.error());
  auto auth = berReadOctetString(u, user->Next);
  if (!auth) return Error::Wrap("parse msgAuthenticationParameters", auth.error());
  auto priv = berReadOctetString(u, auth->Next);
  if (!priv) return Error::Wrap("parse msgPrivacyParameters", priv.error());

  h.EngineID = engine->Bytes;
  h.EngineBoots = static_cast<uint32_t>(boots->Value);
  h.EngineTime = static_cast<uint32_t>(time->Value);
  h.UserName = user->Text();
  h.AuthParams = auth->Bytes;
  // The field's value offsets let the caller treat it as zeros when computing the digest, then
  // compare the result with AuthParams.
  h.AuthValueStart = auth->ValueStart;
  h.AuthValueEnd = auth->ValueEnd;
  h.PrivParams = priv->Bytes;
  return h;
}

// Returns the end of the SEQUENCE, not the end of buf, so any padding after it is left alone.
Result<size_t> decodeScopedPDU(ByteView buf, size_t pos, parsedPDU& out) {
  auto seq = berReadTLV(buf, pos);
  if (!seq || seq->Tag != tag::kSequence) return Error("expected ScopedPDU SEQUENCE (0x30)");
  const ByteView s = buf.first(seq->ValueEnd);
  auto engine = berReadOctetString(s, seq->ValueStart);
  if (!engine) return Error::Wrap("parse contextEngineID", engine.error());
  auto name = berReadOctetString(s, engine->Next);
  if (!name) return Error::Wrap("parse contextName", name.error());
  // The PDU is read within the SEQUENCE only.
  auto next = decodePDU(s, name->Next, out);
  if (!next) return next.error();
  // The context fields are assigned only once the PDU has decoded.
  out.ContextEngineID.assign(engine->Text());
  out.ContextName.assign(name->Text());
  return seq->Next;
}

namespace {

// Scratch for the plaintext scoped PDU of an encrypted message, one per thread.
struct ScopedScratchTag;
// Holds the plaintext only until encryptScopedPDU returns; each use starts with Reset.
BerWriter& scopedScratch() { return common::PerThread<BerWriter, ScopedScratchTag>::Get(); }

}  // namespace

common::Status EncodeV3Message(BerWriter& w, const V3MessageRecord& m) {
  // Without a security record, the defaults are used: an auth or priv flag then fails the checks
  // below, and a message with neither flag is written with empty USM fields.
  static const USMSecurityParams kNoSecurity;
  const USMSecurityParams& sec = m.Security != nullptr ? *m.Security : kNoSecurity;
  const bool auth = (m.MsgFlags & v3flags::kAuth) != 0;
  const bool priv = (m.MsgFlags & v3flags::kPriv) != 0;
  // Privacy without authentication is rejected.
  if (priv && !auth) return Error("SNMPv3 privacy requires authentication");
  const size_t macLen = auth ? usm::macLength(sec.AuthProto) : 0;
  // Authentication needs a protocol with a non-zero MAC length and a key.
  if (auth && (macLen == 0 || sec.AuthKey.empty())) return Error("SNMPv3 authentication protocol not configured");
  // The 16-byte minimum matches what encryptScopedPDU requires for both DES and AES.
  if (priv && (sec.PrivProto == usm::PrivProto::None || sec.PrivKey.size() < 16)) {
    return Error("privacy protocol not configured");
  }

  // With privacy the scoped PDU is built and encrypted before the message.
  common::Bytes cipher;
  // The plaintext scoped PDU is encoded and encrypted before w is reset, so the whole ciphertext
  // is ready to be written as one OCTET STRING.
  if (priv) {
    BerWriter& sw = scopedScratch();
    sw.Reset();
    auto st = EncodeScopedPDU(sw, m.ContextEngineID, m.ContextName, m.PDU);
    if (!st) return st;
    auto enc = usm::encryptScopedPDU(sec.PrivProto, sec.PrivKey, sec.EngineBoots, sec.EngineTime,
                                     ByteView(sec.PrivParams.data(), sec.PrivParams.size()),
                                     ByteView(sw.Data(), sw.Size()));
    if (!enc) return enc.error();
    cipher = std::move(*enc);
  }

  w.Reset();
  const size_t outer = w.Begin(tag::kSequence);
  w.WriteInteger(kVersion3);
  const size_t global = w.Begin(tag::kSequence);
  // Masking to 31 bits keeps each INTEGER in 0..2147483647; for example, MsgID 0x80000005 is
  // written as 5.
  w.WriteInteger(static_cast<int64_t>(m.MsgID & 0x7FFFFFFFu));
  w.WriteInteger(static_cast<int64_t>(m.MsgMaxSize & 0x7FFFFFFFu));
  w.WriteBytes(tag::kOctetString, &m.MsgFlags, 1);
  w.WriteInteger(kSecurityModelUSM);
  w.End(global);

  const size_t secOctets = w.Begin(tag::kOctetString);
  const size_t usmSeq = w.Begin(tag::kSequence);
  w.WriteBytes(tag::kOctetString, sec.EngineID.data(), sec.EngineID.size());
  w.WriteInteger(static_cast<int64_t>(sec.EngineBoots & 0x7FFFFFFFu));
  w.WriteInteger(static_cast<int64_t>(sec.EngineTime & 0x7FFFFFFFu));
  w.WriteBytes(tag::kOctetString, sec.UserName.data(), sec.UserName.size());
  // macLen is at most 24, so 32 zero bytes cover the placeholder; without auth, macLen is 0 and
  // the field is an empty OCTET STRING.
  static constexpr uint8_t kZeros[32] = {};
  w.WriteBytes(tag::kOctetString, kZeros, macLen);
  size_t authPos = w.Size() - macLen;  // shifts with every enclosing End below
  // The salt is written only with privacy; otherwise msgPrivacyParameters is empty.
  if (priv) {
    w.WriteBytes(tag::kOctetString, sec.PrivParams.data(), sec.PrivParams.size());
  } else {
    w.WriteBytes(tag::kOctetString, nullptr, 0);
  }
  // The field's offset grows by what each enclosing End returns, so after the outer End, authPos
  // is its offset in the final bytes.
  authPos += w.End(usmSeq);
  authPos += w.End(secOctets);

  // With privacy, msgData is the ciphertext as an OCTET STRING; without it, the scoped PDU is
  // encoded directly into w.
  if (priv) {
    w.WriteBytes(tag::kOctetString, cipher.data(), cipher.size());
  } else {
    auto st = EncodeScopedPDU(w, m.ContextEngineID, m.ContextName, m.PDU);
    if (!st) return st;
  }
  authPos += w.End(outer);

  // Signing comes last because the digest covers the complete message. The field still holds the
  // zeros messageDigest assumes, and the digest overwrites them in place.
  if (auth) usm::signMessage(sec.AuthProto, sec.AuthKey, std::span<uint8_t>(w.Bytes()), authPos);
  return common::Ok();
}

}  // namespace snmpengine
