/*
 * Tests the BER primitives and the SNMP community-message codec with table-driven cases. unhex
 * turns spaced hex text into bytes, and each case checks either the decoder's exact error text or
 * a printed form of the value it decoded. Writer tests encode values with BerWriter and read them
 * back with the matching reader, which checks the tag and length layout of the output. Message
 * tests encode a PDURecord with EncodeCommunityMessage, then decode the bytes with
 * DecodeCommunityMessage and with the request path. On the request path, peekSNMPVersion must run
 * first because decodeCommunityAndPDU takes its Pos and End.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <climits>
#include <string>
#include <vector>

#include "snmpengine/ber.h"
#include "snmpengine/message.h"

using namespace snmpengine;
using oidtree::OID;
using oidtree::VarBind;

namespace {

// Spaces are dropped and each pair of hex digits becomes one byte. A trailing odd digit is ignored
// because the loop needs i+1 < size, and an empty string gives an empty vector.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : s) {
    if (c != ' ') digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Lets tests compare errors as plain strings, so the expected text must match exactly.
std::string errorOf(const common::Error& e) { return e.Message(); }

}  // namespace

TEST(BerReader, ErrorsAndValues) {
  enum Kind { TLV, INT, OCTETS, OIDK };
  const struct {
    Kind kind;
    const char* hex;
    const char* wantErr;  // empty: success
    // Printed result: the TLV value length, the integer in decimal, the octet text, or the dotted
    // OID.
    const char* wantValue;
  } cases[] = {
      {TLV, "", "truncated BER TLV header", ""},
      {TLV, "30", "truncated BER TLV header", ""},
      {TLV, "30 80", "invalid BER length octets (0x80)", ""},
      {TLV, "30 85 00 00 00 00 01 00", "invalid BER length octets (0x85)", ""},
      {TLV, "30 82 01", "invalid BER length octets (0x82)", ""},
      {TLV, "30 05 01 02", "BER TLV value length 5 exceeds buffer (2 remaining)", ""},
      {TLV, "30 82 01 00 00", "BER TLV value length 256 exceeds buffer (1 remaining)", ""},
      {TLV, "04 81 02 61 62", "", "2"},
      {INT, "04 01 00", "expected BER INTEGER (0x02), got 0x04", ""},
      {INT, "02 00", "invalid BER INTEGER length 0", ""},
      {INT, "02 09 00 00 00 00 00 00 00 00 01", "invalid BER INTEGER length 9", ""},
      {INT, "02 01 ff", "", "-1"},
      {INT, "02 02 00 80", "", "128"},
      {INT, "02 02 ff 7f", "", "-129"},
      {INT, "02 08 80 00 00 00 00 00 00 00", "", "-9223372036854775808"},
      {OCTETS, "02 01 00", "expected BER OCTET STRING (0x04), got 0x02", ""},
      {OCTETS, "04 03 61 62 63 ff", "", "abc"},
      {OIDK, "04 01 00", "expected BER OBJECT IDENTIFIER (0x06), got 0x04", ""},
      {OIDK, "06 00", "empty BER OBJECT IDENTIFIER", ""},
      {OIDK, "06 03 2b 06 81", "unterminated base-128 OID sub-identifier", ""},
      {OIDK, "06 07 2b 90 80 80 80 80 00", "OID sub-identifier overflows uint32", ""},
      {OIDK, "06 06 2b 8f ff ff ff 7f", "", "1.3.4294967295"},
      {OIDK, "06 03 2b 06 01", "", "1.3.6.1"},
      {OIDK, "06 01 00", "", "0.0"},
      {OIDK, "06 01 4f", "", "1.39"},
      {OIDK, "06 01 50", "", "2.0"},
      {OIDK, "06 02 81 34", "", "2.100"},
  };
  // Exactly one of err and value is filled per case and the other stays empty, so the two checks
  // below cover success and failure together.
  for (const auto& c : cases) {
    const auto buf = unhex(c.hex);
    std::string err, value;
    switch (c.kind) {
      case TLV: {
        auto r = berReadTLV(buf, 0);
        // For "04 81 02 61 62", 0x81 means one long-form length octet follows, and that octet 0x02
        // gives Length 2.
        if (r) value = std::to_string(r->Length()); else err = errorOf(r.error());
        break;
      }
      case INT: {
        auto r = berReadInt64(buf, 0);
        // Content is two's complement, big-endian: "ff 7f" is 0xFF7F, which is -129, and "00 80"
        // needs the leading zero to stay 128.
        if (r) value = std::to_string(r->Value); else err = errorOf(r.error());
        break;
      }
      case OCTETS: {
        auto r = berReadOctetString(buf, 0);
        // Only the three declared bytes are read, so the trailing 0xff in "04 03 61 62 63 ff" is
        // not part of "abc".
        if (r) value = std::string(r->Text()); else err = errorOf(r.error());
        break;
      }
      case OIDK: {
        auto r = berReadOID(buf, 0);
        // The first content byte packs the first two arcs as 40*a+b: 0x2b is 43, giving 1.3; 0x4f
        // is 79, giving 1.39; and 0x50 is 80, giving 2.0. The base-128 pair "81 34" is 128+52=180,
        // which decodes to 2.100.
        if (r) value = r->Oid.String(); else err = errorOf(r.error());
        break;
      }
    }
    EXPECT_EQ(err, c.wantErr) << c.hex;
    EXPECT_EQ(value, c.wantValue) << c.hex;
  }
  // A position past the end never reads.
  const auto two = unhex("04 00");
  // Position 3 lies past the two-byte buffer. Only failure is checked here, not the message.
  EXPECT_FALSE(berReadTLV(two, 3).ok());
}

TEST(BerWriter, IntegersAreMinimalAndRoundTrip) {
  const int64_t ints[] = {0, 1, 127, 128, 255, 256, -1, -128, -129, 32767, -32768, INT32_MAX, INT32_MIN,
                          INT64_MAX, INT64_MIN};
  for (int64_t v : ints) {
    BerWriter w;
    w.WriteInteger(v);
    auto r = berReadInt64(w.Bytes(), 0);
    ASSERT_TRUE(r.ok()) << v;
    EXPECT_EQ(r->Value, v);
    // Next equal to Size shows the reader consumed exactly the one TLV the writer produced.
    EXPECT_EQ(r->Next, w.Size());
    // Minimal: the first two content bytes never carry a redundant sign byte.
    if (w.Size() > 3) {
      // Bytes 2 and 3 are the first content bytes, because the tag and the short-form length take
      // one byte each for values of at most 9 bytes.
      const uint8_t a = w.Bytes()[2], b = w.Bytes()[3];
      // A leading 0x00 before a byte whose high bit is clear, or a leading 0xFF before a byte
      // whose high bit is set, could be dropped without changing the value.
      EXPECT_FALSE((a == 0x00 && !(b & 0x80)) || (a == 0xFF && (b & 0x80))) << v;
    }
  }
  const struct {
    uint64_t v;
    const char* hex;
  } unsignedCases[] = {{0, "410100"},
                       {127, "41017f"},
                       {128, "41020080"},
                       {0xFFFFFFFFull, "410500ffffffff"},
                       {UINT64_MAX, "410900ffffffffffffffff"}};
  // Unsigned values get a 0x00 pad when their top bit is set, so they are not read back as
  // negative. For example, 128 encodes as 41 02 00 80, and UINT64_MAX takes 9 content bytes.
  for (const auto& c : unsignedCases) {
    BerWriter w;
    w.WriteUnsigned(tag::kCounter32, c.v);
    EXPECT_EQ(w.Bytes(), unhex(c.hex)) << c.v;
  }
}

TEST(BerWriter, LongLengthsAndNesting) {
  // The sizes straddle the length forms: 127 fits in short form, 128 and 255 need one long-form
  // octet, and 256 and 70000 need two and three.
  for (size_t n : {0u, 127u, 128u, 255u, 256u, 70000u}) {
    BerWriter w;
    // Begin returns a position that End later uses to patch in the length. Inner must be ended
    // before outer so that the outer length covers the finished inner TLV.
    const size_t outer = w.Begin(tag::kSequence);
    const size_t inner = w.Begin(tag::kSequence);
    w.WriteOctetString(std::string(n, 'x'));
    w.End(inner);
    w.End(outer);
    auto o = berReadTLV(w.Bytes(), 0);
    ASSERT_TRUE(o.ok()) << n;
    // The outer TLV and the inner one both end at the buffer end, because the inner SEQUENCE is
    // the last element written.
    EXPECT_EQ(o->ValueEnd, w.Size());
    auto i = berReadTLV(w.Bytes(), o->ValueStart);
    ASSERT_TRUE(i.ok());
    EXPECT_EQ(i->ValueEnd, w.Size());
    auto s = berReadOctetString(w.Bytes(), i->ValueStart);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->Bytes.size(), n);
  }
}

TEST(Message, ResponseRoundTripsEveryValueType) {
  // ParseOID's result is dereferenced directly, so every name in this table must parse.
  auto vb = [](const char* oid, uint8_t type, common::Value v) {
    VarBind b;
    b.Oid = *oidtree::ParseOID(oid);
    b.Type = type;
    b.Value = std::move(v);
    return b;
  };
  const std::vector<VarBind> vbs = {
      vb("1.3.6.1.2.1.1.1.0", tag::kOctetString, std::string("UPS \x00\xff", 6)),
      vb("1.3.6.1.2.1.1.2.0", tag::kObjectIdentifier, std::string(".1.3.6.1.4.1.534.1")),
      vb("1.3.6.1.2.1.1.3.0", tag::kTimeTicks, uint64_t{4294967295u}),
      vb("1.3.6.1.2.1.2.2.1.10.1", tag::kCounter32, uint64_t{1}),
      vb("1.3.6.1.2.1.2.2.1.5.1", tag::kGauge32, uint64_t{100000000}),
      vb("1.3.6.1.2.1.31.1.1.1.6.1", tag::kCounter64, uint64_t{0xFFFFFFFFFFFFFFFFull}),
      vb("1.3.6.1.2.1.4.20.1.1.10.0.0.5", tag::kIpAddress, std::string("10.0.0.5")),
      vb("1.3.6.1.2.1.33.1.2.3.0", tag::kInteger, int64_t{-42}),
      vb("1.3.6.1.2.1.99.0", tag::kNoSuchObject, std::monostate{}),
      vb("1.3.6.1.2.1.99.1", tag::kNoSuchInstance, std::monostate{}),
      vb("2.100.3", tag::kEndOfMibView, std::monostate{}),
      vb("1.3.6.1.2.1.1.5.0", tag::kNull, std::monostate{}),
  };
  PDURecord p;
  p.RequestID = 0xFFFFFFFB;  // the manager sent -5
  p.ErrorStatus = 2;
  p.ErrorIndex = 300;
  const oidtree::VarBindList list(vbs);
  p.VarBinds = &list;
  BerWriter w;
  ASSERT_TRUE(EncodeCommunityMessage(w, kVersion2c, "public", p).ok());
  auto m = DecodeCommunityMessage(w.Bytes());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // The test expects kVersion2c to decode as version number 1.
  EXPECT_EQ(m->Version, 1);
  EXPECT_EQ(m->Community, "public");
  EXPECT_EQ(m->PDUType, pdu::kResponse);
  // 0xFFFFFFFB is read back as a signed 32-bit request-id, giving -5.
  EXPECT_EQ(m->RequestID, -5);
  EXPECT_EQ(m->ErrorStatus, 2);
  EXPECT_EQ(m->ErrorIndex, 300);
  ASSERT_EQ(m->VarBinds.size(), vbs.size());
  for (size_t i = 0; i < vbs.size(); ++i) {
    EXPECT_EQ(m->VarBinds[i].Oid, vbs[i].Oid) << i;
    EXPECT_EQ(m->VarBinds[i].Type, vbs[i].Type) << i;
    // INTEGER values are compared as int64_t. Every other type is compared as the whole
    // common::Value variant.
    if (vbs[i].Type == tag::kInteger) {
      EXPECT_EQ(std::get<int64_t>(m->VarBinds[i].Value), std::get<int64_t>(vbs[i].Value));
    } else {
      EXPECT_EQ(m->VarBinds[i].Value, vbs[i].Value) << i;
    }
  }
  // The request decoder sees the same names.
  parsedPDU req;
  // peekSNMPVersion gives the Pos and End that decodeCommunityAndPDU resumes from.
  auto peek = peekSNMPVersion(w.Bytes());
  ASSERT_TRUE(peek.ok());
  auto community = decodeCommunityAndPDU(w.Bytes(), peek->Pos, peek->End, req);
  ASSERT_TRUE(community.ok());
  EXPECT_EQ(*community, "public");
  ASSERT_EQ(req.OIDs.size(), vbs.size());
  // Index 10 is the kEndOfMibView bind, whose first arc 2 uses the packed first byte beyond 80.
  EXPECT_EQ(req.OIDs.At(10).String(), "2.100.3");
  // The request side keeps RequestID as the unsigned wire value, while the response decoder
  // reports -5.
  EXPECT_EQ(req.RequestID, 0xFFFFFFFBu);
}

TEST(Message, EncoderRejectsWhatBERCannotCarry) {
  const struct {
    const char* name;
    uint8_t type;
    common::Value value;
  } cases[] = {
      {"1", tag::kNull, std::monostate{}},                                  // one arc
      {"3.1", tag::kNull, std::monostate{}},                                // first arc above 2
      {"1.40", tag::kNull, std::monostate{}},                               // second arc too big under 1
      {"1.3.6", tag::kObjectIdentifier, std::string("1.3..6")},             // bad OID text
      {"1.3.6", tag::kObjectIdentifier, std::string("1.3.99999999999")},    // sub-identifier overflow
      {"1.3.6", tag::kObjectIdentifier, std::string(".5")},                 // one arc
      {"1.3.6", tag::kIpAddress, std::string("300.1.1.1")},
      {"1.3.6", tag::kIpAddress, std::string("::1")},
      {"1.3.6", 0x47, std::monostate{}},
      // INTEGER is Integer32: never more than 4 value bytes.
      {"1.3.6", tag::kInteger, int64_t{3000000000LL}},
      {"1.3.6", tag::kInteger, int64_t{-2147483649LL}},
  };
  // Each case wraps a single VarBind in a PDU, and encoding must fail.
  for (const auto& c : cases) {
    std::vector<VarBind> vbs(1);
    vbs[0].Oid = *oidtree::ParseOID(c.name);
    vbs[0].Type = c.type;
    vbs[0].Value = c.value;
    PDURecord p;
    const oidtree::VarBindList list(vbs);
    p.VarBinds = &list;
    BerWriter w;
    EXPECT_FALSE(EncodeCommunityMessage(w, kVersion1, "public", p).ok()) << c.name;
  }
  // Integer32's bounds go in 4 bytes; Counter64 keeps its 8 (and a pad).
  for (const auto& [type, value, bytes] : {std::tuple{tag::kInteger, common::Value{int64_t{-2147483648LL}}, 4u},
                                           std::tuple{tag::kInteger, common::Value{int64_t{2147483647}}, 4u},
                                           std::tuple{tag::kCounter64, common::Value{~uint64_t{0}}, 9u}}) {
    // Each tuple gives a type, a value, and the number of content bytes the encoder must emit.
    std::vector<VarBind> one(1);
    one[0].Oid = *oidtree::ParseOID("1.3.6");
    one[0].Type = type;
    one[0].Value = value;
    PDURecord pdu;
    const oidtree::VarBindList l(one);
    pdu.VarBinds = &l;
    BerWriter out;
    ASSERT_TRUE(EncodeCommunityMessage(out, kVersion2c, "public", pdu).ok());
    const auto& b = out.Bytes();
    // The value is the message's last TLV: its length octet comes `bytes` before the end.
    EXPECT_EQ(b[b.size() - bytes - 1], bytes);
    // The tag byte sits right before the length octet. For the Counter64 maximum there are 9
    // content bytes, so the length is at size-10 and the tag at size-11.
    EXPECT_EQ(b[b.size() - bytes - 2], type);
  }
  // The IPv4-mapped form of an IPv4 address is carried as the IPv4 address.
  std::vector<VarBind> vbs(1);
  // The OID is valid, so only the IpAddress text decides whether encoding succeeds.
  vbs[0].Oid = *oidtree::ParseOID("1.3.6");
  vbs[0].Type = tag::kIpAddress;
  vbs[0].Value = std::string("::ffff:192.0.2.1");
  PDURecord p;
  const oidtree::VarBindList list(vbs);
  p.VarBinds = &list;
  BerWriter w;
  ASSERT_TRUE(EncodeCommunityMessage(w, kVersion1, "public", p).ok());
  // The decoder returns the dotted IPv4 text, not the "::ffff:" form that was encoded.
  EXPECT_EQ(std::get<std::string>(DecodeCommunityMessage(w.Bytes())->VarBinds[0].Value), "192.0.2.1");
}

TEST(Message, RequestDecodingErrors) {
  // version 1, community "public", then the PDU under test.
  auto msg = [](const std::string& pduHex) {
    // The fixed prefix is the version INTEGER 1 followed by the community OCTET STRING.
    auto p = unhex(pduHex);
    std::vector<uint8_t> body = unhex("02 01 01 04 06 70 75 62 6c 69 63");
    body.insert(body.end(), p.begin(), p.end());
    // The outer SEQUENCE uses a single short-form length byte, so every body here must stay under
    // 128 bytes.
    std::vector<uint8_t> out = {0x30, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  const struct {
    std::string pdu;
    const char* wantErr;
    size_t wantOIDs;
  } cases[] = {
      {"", "read PDU header: truncated BER TLV header", 0},
      {"a0 03 04 01 00", "read PDU request-id: expected BER INTEGER (0x02), got 0x04", 0},
      {"a0 03 02 01 07", "read error-status: truncated BER TLV header", 0},
      {"a5 06 02 01 07 02 01 00", "read max-repetitions: truncated BER TLV header", 0},
      {"a5 05 02 01 07 04 00", "read non-repeaters: expected BER INTEGER (0x02), got 0x04", 0},
      {"a0 0b 02 01 07 02 01 00 02 01 00 31 00", "expected VarBindList SEQUENCE (0x30)", 0},
      {"a0 0d 02 01 07 02 01 00 02 01 00 30 02 31 00", "expected VarBind SEQUENCE (0x30)", 0},
      {"a0 11 02 01 07 02 01 00 02 01 00 30 06 30 04 06 02 2b 06", "malformed VarBind value TLV: truncated BER TLV header", 0},
      {"a0 13 02 01 07 02 01 00 02 01 00 30 08 30 06 04 02 2b 06 05 00",
       "expected BER OBJECT IDENTIFIER (0x06), got 0x04", 0},
      // Empty list, and bytes after the value or after the list, are fine.
      {"a0 0b 02 01 07 02 01 00 02 01 00 30 00", "", 0},
      {"a1 16 02 01 07 02 01 00 02 01 00 30 09 30 07 06 02 2b 06 05 00 ff 99 99", "", 1},
  };
  for (const auto& c : cases) {
    const auto m = msg(c.pdu);
    auto peek = peekSNMPVersion(m);
    ASSERT_TRUE(peek.ok());
    parsedPDU p;
    auto r = decodeCommunityAndPDU(m, peek->Pos, peek->End, p);
    // Failure text is prefixed with the step that failed, such as "read PDU request-id:", and
    // success maps to an empty string.
    EXPECT_EQ(r.ok() ? std::string() : r.error().Message(), c.wantErr) << c.pdu;
    if (r.ok()) {
      EXPECT_EQ(p.OIDs.size(), c.wantOIDs) << c.pdu;
      // Every case that succeeds encodes request-id 7 as 02 01 07.
      EXPECT_EQ(p.RequestID, 7u);
    }
  }
  // peekSNMPVersion rejects any packet whose first byte is not the SEQUENCE tag.
  EXPECT_EQ(peekSNMPVersion(unhex("02 01 00")).error().Message(),
            "SNMP packet must start with SEQUENCE (0x30), got 0x02");
  // Pos and End both sit at the buffer's end, so the community read finds no header bytes.
  EXPECT_EQ(decodeCommunityAndPDU(unhex("30 03 02 01 01"), 5, 5, *std::make_unique<parsedPDU>()).error().Message(),
            "read community: truncated BER TLV header");
}
