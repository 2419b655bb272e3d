/*
 * Round-trips SNMPv3 messages through EncodeV3Message and the decoders, then checks the decoders'
 * exact error texts on hand-built malformed input. Decoding always runs in one order:
 * peekSNMPVersion finds the version and the outer end. decodeV3HeaderAndUSM then reads the global
 * data and USM fields from that position and records where the digest and the scoped PDU sit.
 * decodeScopedPDU reads the scoped PDU directly, or after usm::decryptScopedPDU when the privacy
 * flag is set. V3MessageRecord holds its inputs by pointer or view, so the security parameters,
 * binding lists and engine ID are locals that outlive each encode.
 */
#include "snmpengine/v3message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace snmpengine;
using usm::AuthProto;
using usm::PrivProto;

namespace {

// Fixed engine ID used both to localize the keys and as the message's authoritative and context
// engine ID, so the keys and the message always match.
common::Bytes engineID() { return {0x80, 0x00, 0xEA, 0x5F, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}; }

// Localized authentication and privacy keys; a field stays empty when its protocol is None.
struct Keys {
  common::Bytes auth, priv;
};

// Both keys come from the same engine ID; the privacy key is localized with the authentication
// protocol's hash, so every combo that uses privacy also names an auth protocol.
Keys keysFor(AuthProto a, PrivProto p) {
  Keys k;
  const auto e = engineID();
  if (a != AuthProto::None) k.auth = *usm::deriveLocalizedKey(a, "auth-pass-123", e);
  if (p != PrivProto::None) {
    k.priv = *usm::deriveLocalizedKey(a, "priv-pass-456", e);
    // Cut to 16 bytes: an MD5 key already has 16, a SHA1 key loses 4 of its 20 and a SHA256 key 16
    // of its 32.
    k.priv.resize(16);
  }
  return k;
}

// Builds n string bindings with sub-identifiers 1..n under 1.3.6.1.2.1.1, so n = 40 gives
// .1.3.6.1.2.1.1.40.0 as the last OID.
std::vector<oidtree::VarBind> someVarBinds(size_t n) {
  std::vector<oidtree::VarBind> vbs;
  for (size_t i = 0; i < n; ++i) {
    oidtree::VarBind vb;
    vb.Oid = oidtree::OID{1, 3, 6, 1, 2, 1, 1, static_cast<uint32_t>(i + 1), 0};
    // 0x04 is the OCTET STRING tag, which matches the string Value.
    vb.Type = 0x04;
    vb.Value = std::string("value number ") + std::to_string(i);
    vbs.push_back(vb);
  }
  return vbs;
}

}  // namespace

// Every level and protocol pair: what the encoder writes, the reader takes
// apart again, the digest verifies at the recorded position and the scoped
// PDU decrypts. Small and large messages (long-form lengths move the
// authentication field while the message is built).
TEST(V3Message, EncodeDecodeRoundTripForEverySecurityCombination) {
  // Ten pairs: no security, each auth protocol alone, and each auth protocol with DES and with
  // AES128; privacy without authentication is never tried.
  const struct {
    AuthProto a;
    PrivProto p;
  } combos[] = {
      {AuthProto::None, PrivProto::None}, {AuthProto::MD5, PrivProto::None},    {AuthProto::SHA1, PrivProto::None},
      {AuthProto::SHA256, PrivProto::None}, {AuthProto::MD5, PrivProto::DES},   {AuthProto::SHA1, PrivProto::DES},
      {AuthProto::SHA256, PrivProto::DES}, {AuthProto::MD5, PrivProto::AES128}, {AuthProto::SHA1, PrivProto::AES128},
      {AuthProto::SHA256, PrivProto::AES128},
  };
  const auto eid = engineID();
  for (const auto& c : combos) {
    for (size_t nvb : {size_t{1}, size_t{40}}) {
      SCOPED_TRACE(std::string(usm::authProtoName(c.a)) + "/" + std::string(usm::privProtoName(c.p)) + " vbs " +
                   std::to_string(nvb));
      const Keys k = keysFor(c.a, c.p);
      USMSecurityParams sec;
      sec.EngineID = eid;
      sec.EngineBoots = 7;
      sec.EngineTime = 123456;
      sec.UserName = "upsmon";
      uint8_t flags = v3flags::kReportable;
      if (c.a != AuthProto::None) {
        flags |= v3flags::kAuth;
        sec.AuthProto = c.a;
        sec.AuthKey = k.auth;
      }
      if (c.p != PrivProto::None) {
        flags |= v3flags::kPriv;
        sec.PrivProto = c.p;
        sec.PrivKey = k.priv;
        // Eight salt bytes sent as msgPrivacyParameters; the decoder must hand them back
        // unchanged, as checked below.
        sec.PrivParams = {0, 0, 0, 7, 0xde, 0xad, 0xbe, 0xef};
      }
      const auto vbs = someVarBinds(nvb);
      V3MessageRecord m;
      m.MsgID = 4242;
      m.MsgFlags = flags;
      // m keeps pointers to sec and list and a view into eid, so all three must stay alive until
      // EncodeV3Message returns.
      m.Security = &sec;
      m.ContextEngineID = std::string_view(reinterpret_cast<const char*>(eid.data()), eid.size());
      m.ContextName = "ctx";
      m.PDU.Type = pdu::kGetRequest;
      m.PDU.RequestID = 0x89abcdef;  // negative as a signed request-id
      const oidtree::VarBindList list(vbs);
      m.PDU.VarBinds = &list;
      BerWriter w;
      ASSERT_TRUE(EncodeV3Message(w, m).ok());
      const common::Bytes msg = w.Bytes();

      auto peek = peekSNMPVersion(msg);
      ASSERT_TRUE(peek.ok());
      EXPECT_EQ(peek->Version, 3);
      // Decoding starts at peek->Pos and is bounded by peek->End, the end of the outer SEQUENCE.
      auto h = decodeV3HeaderAndUSM(msg, peek->Pos, peek->End);
      ASSERT_TRUE(h.ok()) << h.error().Message();
      EXPECT_EQ(h->MsgID, 4242u);
      EXPECT_EQ(h->MsgMaxSize, kV3MsgMaxSize);
      EXPECT_EQ(h->MsgFlags, flags);
      EXPECT_EQ(h->SecurityModel, 3u);
      EXPECT_EQ(common::Bytes(h->EngineID.begin(), h->EngineID.end()), eid);
      EXPECT_EQ(h->EngineBoots, 7u);
      EXPECT_EQ(h->EngineTime, 123456u);
      EXPECT_EQ(h->UserName, "upsmon");
      // In every combination the auth parameters field is exactly macLength(c.a) bytes long, and
      // AuthValueStart/End mark those same bytes inside msg; that span is what the digest check is
      // given.
      EXPECT_EQ(h->AuthParams.size(), usm::macLength(c.a));
      EXPECT_EQ(h->AuthValueEnd - h->AuthValueStart, usm::macLength(c.a));

      if (c.a != AuthProto::None) {
        EXPECT_TRUE(usm::verifyMessageDigest(c.a, k.auth, msg, h->AuthValueStart, h->AuthValueEnd, h->AuthParams));
      }
      parsedPDU pdu;
      if (c.p != PrivProto::None) {
        EXPECT_EQ(common::Bytes(h->PrivParams.begin(), h->PrivParams.end()),
                  common::Bytes(sec.PrivParams.begin(), sec.PrivParams.end()));
        // With privacy, msgData is an OCTET STRING of ciphertext; reading it from a view cut at
        // peek->End keeps the read inside the outer message.
        auto enc = berReadOctetString(ByteView(msg).first(peek->End), h->ScopedStart);
        ASSERT_TRUE(enc.ok());
        // Boots and time are taken from the decoded header rather than from sec, so decryption
        // depends on the decoder having read them correctly.
        auto plain = usm::decryptScopedPDU(c.p, k.priv, h->EngineBoots, h->EngineTime, h->PrivParams, enc->Bytes);
        ASSERT_TRUE(plain.ok()) << plain.error().Message();
        // The plaintext is a standalone scoped PDU, so decoding starts at offset 0.
        ASSERT_TRUE(decodeScopedPDU(*plain, 0, pdu).ok());
      } else {
        EXPECT_TRUE(h->PrivParams.empty());
        // Without privacy, the scoped PDU is read in place at ScopedStart.
        ASSERT_TRUE(decodeScopedPDU(ByteView(msg).first(peek->End), h->ScopedStart, pdu).ok());
      }
      EXPECT_EQ(pdu.ContextEngineID, std::string(eid.begin(), eid.end()));
      EXPECT_EQ(pdu.ContextName, "ctx");
      EXPECT_EQ(pdu.PDUType, pdu::kGetRequest);
      // The top bit of 0x89abcdef is set, so it must come back as the same unsigned 32-bit value.
      EXPECT_EQ(pdu.RequestID, 0x89abcdefu);
      ASSERT_EQ(pdu.OIDs.size(), nvb);
      // Only the count and the last OID are compared; for nvb = 40 that OID is
      // .1.3.6.1.2.1.1.40.0.
      EXPECT_EQ(pdu.OIDs.At(nvb - 1), vbs.back().Oid);
    }
  }
}

// Each flag needs its keys. Auth without AuthKey fails, priv without any key fails, and auth plus
// priv with only an auth key fails. Auth alone with a SHA1 key succeeds. One writer is reused
// across all four calls.
TEST(V3Message, EncoderRefusesFlagsWithoutKeys) {
  USMSecurityParams sec;
  const auto eid = engineID();
  sec.EngineID = eid;
  const oidtree::VarBindList none;
  V3MessageRecord m;
  m.Security = &sec;
  m.PDU.VarBinds = &none;
  BerWriter w;
  m.MsgFlags = v3flags::kAuth;
  EXPECT_FALSE(EncodeV3Message(w, m).ok());
  m.MsgFlags = v3flags::kPriv;
  EXPECT_FALSE(EncodeV3Message(w, m).ok());
  const Keys k = keysFor(AuthProto::SHA1, PrivProto::None);
  sec.AuthProto = AuthProto::SHA1;
  sec.AuthKey = k.auth;
  m.MsgFlags = v3flags::kAuth | v3flags::kPriv;
  EXPECT_FALSE(EncodeV3Message(w, m).ok());
  m.MsgFlags = v3flags::kAuth;
  EXPECT_TRUE(EncodeV3Message(w, m).ok());
}

namespace {

// A hand-built message: version, then the given global data, security
// parameters and msgData, each already encoded.
common::Bytes wrap(const common::Bytes& inner) {
  // The single length byte counts the three version bytes plus inner in short form, so inner must
  // stay under 125 bytes; every message built here does.
  common::Bytes out = {0x30, static_cast<uint8_t>(inner.size() + 3), 0x02, 0x01, 0x03};
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}
// Concatenates the parts in the given order.
common::Bytes cat(std::initializer_list<common::Bytes> parts) {
  common::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The success check below reads these global data as msgID 1, max size 1500, the reportable flag
// and security model 3; the model is the last byte, which otherModel relies on.
const common::Bytes kGlobalOK = {0x30, 0x0d, 0x02, 0x01, 0x01, 0x02, 0x02, 0x05, 0xdc,
                                 0x04, 0x01, 0x04, 0x02, 0x01, 0x03};
// SEQUENCE { "", 0, 0, "", "", "" } in an OCTET STRING.
const common::Bytes kUsmEmpty = {0x04, 0x10, 0x30, 0x0e, 0x04, 0x00, 0x02, 0x01, 0x00,
                                 0x02, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00};

}  // namespace

// Each body is wrapped so peekSNMPVersion accepts it, then must fail in decodeV3HeaderAndUSM with
// exactly the listed text: the field being parsed followed by the underlying BER error.
TEST(V3Message, HeaderDecoderErrorTexts) {
  const struct {
    const char* name;
    common::Bytes body;
    const char* want;
  } cases[] = {
      {"global not a sequence", cat({{0x04, 0x00}, kUsmEmpty}), "invalid SNMPv3 msgGlobalData SEQUENCE"},
      {"msgID not integer", cat({{0x30, 0x02, 0x04, 0x00}, kUsmEmpty}),
       "parse msgID: expected BER INTEGER (0x02), got 0x04"},
      {"maxSize missing", cat({{0x30, 0x03, 0x02, 0x01, 0x01}, kUsmEmpty}), "parse msgMaxSize: truncated BER TLV header"},
      {"flags empty",
       cat({{0x30, 0x0b, 0x02, 0x01, 0x01, 0x02, 0x01, 0x10, 0x04, 0x00, 0x02, 0x01, 0x03}, kUsmEmpty}),
       "invalid SNMPv3 msgFlags"},
      {"model missing", cat({{0x30, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x10, 0x04, 0x01, 0x04}, kUsmEmpty}),
       "parse msgSecurityModel: truncated BER TLV header"},
      // msgMaxSize is INTEGER (484..2147483647).
      {"maxSize 483", cat({{0x30, 0x0d, 0x02, 0x01, 0x01, 0x02, 0x02, 0x01, 0xe3, 0x04, 0x01, 0x04, 0x02, 0x01, 0x03},
                           kUsmEmpty}),
       "SNMPv3 msgMaxSize 483 is outside 484..2147483647"},
      {"maxSize negative", cat({{0x30, 0x0c, 0x02, 0x01, 0x01, 0x02, 0x01, 0xff, 0x04, 0x01, 0x04, 0x02, 0x01, 0x03},
                                kUsmEmpty}),
       "SNMPv3 msgMaxSize -1 is outside 484..2147483647"},
      {"security params not octets", cat({kGlobalOK, {0x30, 0x00}}),
       "parse msgSecurityParameters octet string: expected BER OCTET STRING (0x04), got 0x30"},
      {"usm not a sequence", cat({kGlobalOK, {0x04, 0x02, 0x04, 0x00}}), "invalid USM security parameters SEQUENCE"},
      {"engine id wrong", cat({kGlobalOK, {0x04, 0x04, 0x30, 0x02, 0x02, 0x00}}),
       "parse msgAuthoritativeEngineID: expected BER OCTET STRING (0x04), got 0x02"},
      {"boots missing", cat({kGlobalOK, {0x04, 0x04, 0x30, 0x02, 0x04, 0x00}}),
       "parse msgAuthoritativeEngineBoots: truncated BER TLV header"},
      {"time missing", cat({kGlobalOK, {0x04, 0x07, 0x30, 0x05, 0x04, 0x00, 0x02, 0x01, 0x00}}),
       "parse msgAuthoritativeEngineTime: truncated BER TLV header"},
      {"user missing",
       cat({kGlobalOK, {0x04, 0x0a, 0x30, 0x08, 0x04, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}}),
       "parse msgUserName: truncated BER TLV header"},
      {"auth missing",
       cat({kGlobalOK, {0x04, 0x0c, 0x30, 0x0a, 0x04, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x04, 0x00}}),
       "parse msgAuthenticationParameters: truncated BER TLV header"},
      {"priv missing",
       cat({kGlobalOK,
            {0x04, 0x0e, 0x30, 0x0c, 0x04, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00}}),
       "parse msgPrivacyParameters: truncated BER TLV header"},
  };
  for (const auto& c : cases) {
    const common::Bytes msg = wrap(c.body);
    auto peek = peekSNMPVersion(msg);
    ASSERT_TRUE(peek.ok()) << c.name;
    auto h = decodeV3HeaderAndUSM(msg, peek->Pos, peek->End);
    ASSERT_FALSE(h.ok()) << c.name;
    EXPECT_EQ(h.error().Message(), c.want) << c.name;
  }

  // The whole, well-formed header of a discovery request.
  const common::Bytes ok = wrap(cat({kGlobalOK, kUsmEmpty, {0x30, 0x00}}));
  auto peek = peekSNMPVersion(ok);
  auto h = decodeV3HeaderAndUSM(ok, peek->Pos, peek->End);
  ASSERT_TRUE(h.ok()) << h.error().Message();
  EXPECT_EQ(h->MsgID, 1u);
  EXPECT_EQ(h->MsgMaxSize, 1500u);
  EXPECT_EQ(h->MsgFlags, v3flags::kReportable);
  EXPECT_TRUE(h->EngineID.empty());
  EXPECT_TRUE(h->UserName.empty());
  // ScopedStart points at the two-byte empty SEQUENCE appended after the USM parameters, which is
  // this message's msgData.
  EXPECT_EQ(h->ScopedStart, ok.size() - 2);

  // Another security model: no USM fields are read.
  common::Bytes otherModel = kGlobalOK;
  otherModel.back() = 0x02;
  const common::Bytes m2 = wrap(cat({otherModel, {0x04, 0x01, 0xff}}));
  peek = peekSNMPVersion(m2);
  h = decodeV3HeaderAndUSM(m2, peek->Pos, peek->End);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->SecurityModel, 2u);
  // ScopedStart equals m2.size(), because the message ends right after the security parameters.
  EXPECT_EQ(h->ScopedStart, m2.size());
}

// Malformed scoped PDUs fail with texts naming the field. On success, the returned value is the
// offset just past the scoped PDU SEQUENCE.
TEST(V3Message, ScopedPDUDecoderErrorTexts) {
  const struct {
    common::Bytes in;
    const char* want;
  } cases[] = {
      {{0x04, 0x00}, "expected ScopedPDU SEQUENCE (0x30)"},
      {{0x30, 0x02, 0x02, 0x00}, "parse contextEngineID: expected BER OCTET STRING (0x04), got 0x02"},
      {{0x30, 0x02, 0x04, 0x00}, "parse contextName: truncated BER TLV header"},
      {{0x30, 0x04, 0x04, 0x00, 0x04, 0x00}, "read PDU header: truncated BER TLV header"},
  };
  for (const auto& c : cases) {
    parsedPDU p;
    auto r = decodeScopedPDU(c.in, 0, p);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // Trailing bytes (DES padding) are ignored.
  const common::Bytes padded = {0x30, 0x12, 0x04, 0x01, 0x45, 0x04, 0x00, 0xa0, 0x0b, 0x02, 0x01, 0x05, 0x02,
                                0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00};
  parsedPDU p;
  auto r = decodeScopedPDU(padded, 0, p);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(p.ContextEngineID, "E");
  EXPECT_EQ(p.RequestID, 5u);
  // 20 is the two header bytes plus 0x12 = 18 content bytes; the last three zero bytes of the
  // 23-byte input are left unread.
  EXPECT_EQ(*r, 20u);
}
