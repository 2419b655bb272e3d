// SNMPv3 request handling, driven datagram by datagram through the agent's
// whole handling path with a test manager that builds any message it likes.
#include <gtest/gtest.h>

#include <map>
#include "platform/net.h"

#include <mutex>
#include <string>
#include <vector>

#include <set>
#include <thread>

#include "snmpengine/agent.h"
#include "snmpengine/engineid.h"
#include "snmpengine/security_params.h"
#include "v3_test_support.h"

using namespace snmpengine;
using namespace v3test;
using oidtree::OID;

namespace {

const OID kSysDescr0{1, 3, 6, 1, 2, 1, 1, 1, 0};
const OID kSysUpTime0{1, 3, 6, 1, 2, 1, 1, 3, 0};
const OID kUnsupportedSecLevels{1, 3, 6, 1, 6, 3, 15, 1, 1, 1, 0};
const OID kNotInTimeWindows{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
const OID kUnknownUserNames{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0};
const OID kUnknownEngineIDs{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const OID kWrongDigests{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0};
const OID kDecryptionErrors{1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0};

constexpr const char* kAuthPass = "GlimTorq60817?";
constexpr const char* kPrivPass = "VendKops39052%";

oidtree::Node node(const OID& oid, const char* type, common::Value v) {
  oidtree::Node n;
  n.Oid = oid;
  n.ASNType = type;
  n.Value = std::move(v);
  return n;
}

std::shared_ptr<oidtree::Tree> testTree() {
  auto t = std::make_shared<oidtree::Tree>();
  std::vector<oidtree::Node> nodes = {
      node(kSysDescr0, "OctetString", std::string("Corvane test UPS")),
      node(kSysUpTime0, "TimeTicks", uint32_t{0}),
  };
  t->ReplaceAll(nodes);
  return t;
}

struct EventLog {
  std::mutex mu;
  std::vector<PacketEvent> events;
  EventCallback callback() {
    return [this](const PacketEvent& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
    };
  }
  std::vector<PacketEvent> take() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
};

struct V3Setup {
  std::string level = "authPriv";
  std::string auth = "SHA256";
  std::string priv = "AES";
  std::string versionMode = "v3";
  uint32_t boots = 1;
};

class AgentV3 : public ::testing::Test {
 protected:
  void build(const V3Setup& s) {
    Config cfg = DefaultConfig("ups-v3-test", "UPS-V3", 0);
    cfg.VersionMode = s.versionMode;
    cfg.V3.SecurityLevel = s.level;
    cfg.V3.AuthProtocol = s.auth;
    cfg.V3.PrivProtocol = s.priv;
    cfg.V3.EngineBoots = s.boots;
    auto a = NewAgent(testTree(), log.callback(), cfg);
    ASSERT_TRUE(a.ok()) << a.error().Message();
    agent = std::move(*a);
    engineID = *ParseEngineIDHex(agent->EngineIDHex());
    const AuthProto ap = *usm::authProtoFromName(normalizeAuthProto(s.auth));
    const PrivProto pp = *usm::privProtoFromName(normalizePrivProto(s.priv));
    keys = makeKeys(s.level == "noAuthNoPriv" ? AuthProto::None : ap, s.level == "authPriv" ? pp : PrivProto::None,
                    kAuthPass, kPrivPass, engineID);
    from.sin_family = AF_INET;
    from.sin_port = htons(40000);
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  // A request at the configured level with the agent's engine ID, boots and time.
  Request request(std::vector<OID> oids = {kSysDescr0}) {
    Request r;
    r.flags = v3flags::kReportable;
    if (keys.auth != AuthProto::None) r.flags |= v3flags::kAuth;
    if (keys.priv != PrivProto::None) r.flags |= v3flags::kPriv;
    r.engineID = engineID;
    r.boots = agent->Config().V3.EngineBoots;
    r.time = agent->EngineTime();
    r.user = "upsmon";
    r.oids = std::move(oids);
    r.requestID = 4321;
    r.msgID = 99;
    return r;
  }

  std::optional<Agent::TestAnswer> send(const Bytes& msg) {
    return agent->HandleDatagramForTest(msg, reinterpret_cast<const sockaddr*>(&from));
  }

  // Sends and decodes the answer with the manager's keys.
  Reply exchange(const Request& r, const Keys& k) {
    auto ans = send(encodeRequest(r, k));
    EXPECT_TRUE(ans.has_value());
    if (!ans) return {};
    auto rep = decodeReply(ans->Bytes, keys);
    EXPECT_TRUE(rep.ok()) << rep.error().Message();
    return rep.ok() ? *rep : Reply{};
  }
  Reply exchange(const Request& r) { return exchange(r, keys); }

  EventLog log;
  std::unique_ptr<Agent> agent;
  Bytes engineID;
  Keys keys;
  sockaddr_in from{};
};

void expectReport(const Reply& rep, const OID& counter, uint64_t value, uint8_t flags) {
  EXPECT_EQ(rep.pduType, pdu::kReport);
  EXPECT_EQ(rep.flags, flags);
  ASSERT_EQ(rep.vbs.size(), 1u);
  EXPECT_EQ(rep.vbs[0].oid, counter);
  EXPECT_EQ(rep.vbs[0].tag, 0x41);
  EXPECT_EQ(rep.vbs[0].number, value);
}

// Replaces msgData of an authenticated request and signs it again: the way to
// send ciphertext the encoder would never produce.
Bytes withMsgData(const Bytes& msg, const Bytes& newData, const Keys& k) {
  auto peek = *peekSNMPVersion(msg);
  auto h = *decodeV3HeaderAndUSM(msg, peek.Pos, peek.End);
  auto outer = *berReadTLV(msg, 0);
  Bytes content(msg.begin() + static_cast<std::ptrdiff_t>(outer.ValueStart),
                msg.begin() + static_cast<std::ptrdiff_t>(h.ScopedStart));
  const size_t authInContent = h.AuthValueStart - outer.ValueStart;
  content.insert(content.end(), newData.begin(), newData.end());
  Bytes out = {0x30};
  if (content.size() < 128) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(content.size() >> 8));
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  const size_t authPos = out.size() + authInContent;
  out.insert(out.end(), content.begin(), content.end());
  usm::signMessage(k.auth, k.authKey, out, authPos);
  return out;
}

}  // namespace

TEST_F(AgentV3, DiscoveryReportsEngineIDBootsAndTimeAndCountsEveryRequest) {
  build({});
  Request r;  // reportable noAuthNoPriv, empty engine ID and user
  const Keys none;
  Reply rep = exchange(r, none);
  expectReport(rep, kUnknownEngineIDs, 1, 0);
  EXPECT_EQ(rep.engineID, engineID);
  EXPECT_EQ(rep.boots, 1u);
  EXPECT_LE(rep.time, agent->EngineTime());
  EXPECT_EQ(rep.msgID, 77u);
  EXPECT_EQ(rep.contextEngineID, std::string(engineID.begin(), engineID.end()));
  EXPECT_EQ(rep.requestID, 1u);  // plain context: the request's own ID
  auto ev = log.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Category, "SNMP");
  EXPECT_EQ(ev[0].Operation, "REPORT");
  EXPECT_EQ(ev[0].Version, "v3");
  EXPECT_EQ(ev[0].RemoteAddr, "127.0.0.1:40000");
  EXPECT_EQ(ev[0].PrimaryOID, "1.3.6.1.6.3.15.1.1.4.0");
  EXPECT_EQ(ev[0].VarBindCount, 1);
  EXPECT_EQ(ev[0].Summary, "SNMPv3 EngineID Discovery Report (" + agent->EngineIDHex() + ")");

  expectReport(exchange(r, none), kUnknownEngineIDs, 2, 0);
  log.take();

  // A Response PDU gets no report, flag or not: still counted.
  r.pduType = pdu::kResponse;
  EXPECT_FALSE(send(encodeRequest(r, none)).has_value());
  EXPECT_TRUE(log.take().empty());
  r.pduType = pdu::kGetRequest;

  // A reconfiguration keeps the statistics.
  Config cfg = agent->Config();
  cfg.ReadCommunity = "other";
  ASSERT_TRUE(agent->Reconfigure(cfg).ok());
  r.flags = v3flags::kReportable;
  expectReport(exchange(r, none), kUnknownEngineIDs, 4, 0);
}

TEST_F(AgentV3, AuthPrivAnswersEncryptedAndAuthenticatedWithFreshSalts) {
  for (const char* priv : {"AES", "DES"}) {
    SCOPED_TRACE(priv);
    build({.priv = priv});
    Request r = request();
    Reply a = exchange(r);
    EXPECT_EQ(a.pduType, pdu::kResponse);
    EXPECT_EQ(a.flags, 3);
    EXPECT_TRUE(a.digestOK);
    EXPECT_EQ(a.user, "upsmon");
    EXPECT_EQ(a.msgID, 99u);
    EXPECT_EQ(a.requestID, 4321u);
    EXPECT_EQ(a.engineID, engineID);
    // An empty contextEngineID is answered with the agent's own.
    EXPECT_EQ(a.contextEngineID, std::string(engineID.begin(), engineID.end()));
    ASSERT_EQ(a.vbs.size(), 1u);
    EXPECT_EQ(a.vbs[0].oid, kSysDescr0);
    EXPECT_EQ(std::string(a.vbs[0].raw.begin(), a.vbs[0].raw.end()), "Corvane test UPS");

    r.contextEngineID = "ctx-engine";
    Reply b = exchange(r);
    EXPECT_EQ(b.contextEngineID, "ctx-engine");
    EXPECT_EQ(b.contextName, "");
    ASSERT_EQ(a.privParams.size(), 8u);
    ASSERT_EQ(b.privParams.size(), 8u);
    EXPECT_NE(a.privParams, b.privParams);
    if (std::string(priv) == "DES") {
      // Boots, then the salt counter.
      EXPECT_EQ(Bytes(a.privParams.begin(), a.privParams.begin() + 4), (Bytes{0, 0, 0, 1}));
    }
    auto ev = log.take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].Category, "SNMP");
    EXPECT_EQ(ev[0].Operation, "GET");
    EXPECT_EQ(ev[0].PrimaryOID, "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(ev[0].Summary, "SNMPv3 (authPriv) GET 1.3.6.1.2.1.1.1.0 (1 VarBinds)");
  }
}

TEST_F(AgentV3, SecurityLevelChecksAndTheTimeSynchronisationProbe) {
  build({});
  const uint8_t authOnly = v3flags::kReportable | v3flags::kAuth;
  // authPriv probe with boots and time 0, and the authNoPriv probe: both get
  // the authenticated time-window report carrying boots and time.
  for (uint8_t flags : {static_cast<uint8_t>(authOnly | v3flags::kPriv), authOnly}) {
    Request r = request();
    r.flags = flags;
    r.boots = 0;
    r.time = 0;
    Keys k = keys;
    if (!(flags & v3flags::kPriv)) k.priv = PrivProto::None;
    Reply rep = exchange(r, k);
    EXPECT_EQ(rep.vbs.size(), 1u);
    EXPECT_EQ(rep.vbs.at(0).oid, kNotInTimeWindows);
    EXPECT_EQ(rep.flags, v3flags::kAuth);
    EXPECT_TRUE(rep.digestOK);
    EXPECT_EQ(rep.user, "upsmon");
    EXPECT_EQ(rep.boots, 1u);
    auto ev = log.take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].PrimaryOID, "1.3.6.1.6.3.15.1.1.2.0");
    EXPECT_EQ(ev[0].Summary, "SNMPv3 Time-Window Sync Report (usmStatsNotInTimeWindows)");
  }
  // authNoPriv with the right boots and time is not a probe.
  Request r = request();
  r.flags = authOnly;
  Keys k = keys;
  k.priv = PrivProto::None;
  Reply rep = exchange(r, k);
  expectReport(rep, kUnsupportedSecLevels, 1, 0);
  EXPECT_EQ(rep.requestID, 4321u);
  // noAuthNoPriv; priv without auth is no security level at all: counted as
  // snmpInvalidMsgs and dropped without a report (RFC 3412 7.2).
  r.flags = v3flags::kReportable;
  expectReport(exchange(r, Keys{}), kUnsupportedSecLevels, 2, 0);
  r.flags = v3flags::kReportable | v3flags::kPriv;
  Bytes raw = encodeRequest(request(), keys);  // authPriv message ...
  auto peek = *peekSNMPVersion(raw);
  auto h = *decodeV3HeaderAndUSM(raw, peek.Pos, peek.End);
  (void)h;
  // ... with its flags byte changed to priv only (first byte of msgFlags).
  for (size_t i = 0; i + 2 < raw.size(); ++i) {
    if (raw[i] == 0x04 && raw[i + 1] == 0x01 && raw[i + 2] == 0x07) {
      raw[i + 2] = 0x06;
      break;
    }
  }
  EXPECT_FALSE(send(raw).has_value());
  // Every refusal above names its reason for whoever debugs the manager.
  for (const auto& e : log.take()) EXPECT_NE(e.Summary.find("security level"), std::string::npos) << e.Summary;

  // Unknown user: reported with the request's user name and an event naming it.
  Request u = request();
  u.user = "intruder";
  Reply ur = exchange(u);
  expectReport(ur, kUnknownUserNames, 1, 0);
  EXPECT_EQ(ur.user, "intruder");
  const auto unknown = log.take();
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_NE(unknown[0].Summary.find("unknown user \"intruder\""), std::string::npos) << unknown[0].Summary;
}

TEST_F(AgentV3, TimeWindowAcceptsOneHundredFiftySecondsAndReportsOneMore) {
  build({.priv = "DES"});
  auto attempt = [&](int64_t offset) -> std::optional<Reply> {
    // Retried until the agent's clock did not tick during the exchange, so the
    // distance seen by the agent is exactly `offset`.
    for (int i = 0; i < 20; ++i) {
      const uint32_t t0 = agent->EngineTime();
      Request r = request();
      r.time = static_cast<uint32_t>(t0 + offset);
      auto ans = send(encodeRequest(r, keys));
      if (agent->EngineTime() != t0) continue;
      if (!ans) return std::nullopt;
      return *decodeReply(ans->Bytes, keys);
    }
    ADD_FAILURE() << "clock kept ticking";
    return std::nullopt;
  };
  auto ok = attempt(150);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->pduType, pdu::kResponse);
  log.take();
  auto late = attempt(151);
  ASSERT_TRUE(late.has_value());
  expectReport(*late, kNotInTimeWindows, 1, v3flags::kAuth);
  EXPECT_TRUE(late->digestOK);
  EXPECT_EQ(late->time, agent->EngineTime());

  // Wrong boots are out of the window whatever the time.
  Request r = request();
  r.boots = 2;
  expectReport(exchange(r), kNotInTimeWindows, 2, v3flags::kAuth);

  // Not reportable: counted, not answered, no event.
  log.take();
  r.flags &= static_cast<uint8_t>(~v3flags::kReportable);
  EXPECT_FALSE(send(encodeRequest(r, keys)).has_value());
  EXPECT_TRUE(log.take().empty());
  r.flags |= v3flags::kReportable;
  expectReport(exchange(r), kNotInTimeWindows, 4, v3flags::kAuth);
}

TEST_F(AgentV3, WrongDigestIsDroppedWithEventAndReport) {
  build({.auth = "MD5", .priv = "AES"});
  const Keys wrong = makeKeys(AuthProto::MD5, PrivProto::AES128, "not-the-passphrase", kPrivPass, engineID);
  Reply rep = exchange(request(), wrong);
  expectReport(rep, kWrongDigests, 1, 0);
  EXPECT_EQ(rep.requestID, 0u);  // encrypted: no plain context
  auto ev = log.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Category, "DROP");
  EXPECT_EQ(ev[0].Operation, "DROP");
  EXPECT_EQ(ev[0].Version, "v3");
  EXPECT_EQ(ev[0].Summary, "SNMPv3 USM wrong digest for user \"upsmon\"");

  // A forged message: one flipped bit anywhere after the header, or a digest
  // copied from another message, is never accepted.
  const Bytes good = encodeRequest(request(), keys);
  ASSERT_TRUE(send(good).has_value());
  log.take();
  auto peek = *peekSNMPVersion(good);
  auto h = *decodeV3HeaderAndUSM(good, peek.Pos, peek.End);
  for (size_t i = h.ScopedStart; i < good.size(); i += 3) {
    Bytes t = good;
    t[i] ^= 0x20;
    auto ans = send(t);
    ASSERT_TRUE(ans.has_value()) << i;
    auto rr = decodeReply(ans->Bytes, keys);
    ASSERT_TRUE(rr.ok());
    EXPECT_EQ(rr->pduType, pdu::kReport) << i;
    EXPECT_EQ(rr->vbs.at(0).oid, kWrongDigests) << i;
  }
  Bytes zeroDigest = good;
  std::fill(zeroDigest.begin() + static_cast<std::ptrdiff_t>(h.AuthValueStart),
            zeroDigest.begin() + static_cast<std::ptrdiff_t>(h.AuthValueEnd), 0);
  auto ans = send(zeroDigest);
  ASSERT_TRUE(ans.has_value());
  EXPECT_EQ(decodeReply(ans->Bytes, keys)->vbs.at(0).oid, kWrongDigests);
}

TEST_F(AgentV3, UndecryptableScopedPDUsAreDecryptionErrors) {
  build({.auth = "SHA", .priv = "DES"});
  const Bytes msg = encodeRequest(request(), keys);
  Bytes twenty = {0x04, 20};
  twenty.resize(22, 0xab);
  Reply rep = *decodeReply(send(withMsgData(msg, twenty, keys))->Bytes, keys);
  expectReport(rep, kDecryptionErrors, 1, v3flags::kAuth);
  EXPECT_TRUE(rep.digestOK);
  EXPECT_EQ(rep.requestID, 0u);
  EXPECT_EQ(rep.contextName, "");
  EXPECT_EQ(rep.user, "upsmon");

  // Ciphertext that decrypts to no scoped PDU, and msgData that is no OCTET STRING.
  Bytes junk = {0x04, 32};
  junk.resize(34, 0x5c);
  expectReport(*decodeReply(send(withMsgData(msg, junk, keys))->Bytes, keys), kDecryptionErrors, 2, v3flags::kAuth);
  expectReport(*decodeReply(send(withMsgData(msg, {0x30, 0x00}, keys))->Bytes, keys), kDecryptionErrors, 3,
               v3flags::kAuth);
  const auto ev = log.take();
  ASSERT_EQ(ev.size(), 3u);
  for (const auto& e : ev) EXPECT_NE(e.Summary.find("decryption error for user"), std::string::npos) << e.Summary;
}

TEST_F(AgentV3, LowerConfiguredLevelsAnswerAtTheirOwnLevel) {
  // noAuthNoPriv: no time check at all.
  build({.level = "noAuthNoPriv"});
  Request r = request();
  r.boots = 999;
  r.time = 123456;
  Reply rep = exchange(r);
  EXPECT_EQ(rep.pduType, pdu::kResponse);
  EXPECT_EQ(rep.flags, 0);
  ASSERT_EQ(rep.vbs.size(), 1u);
  EXPECT_EQ(rep.vbs[0].oid, kSysDescr0);
  EXPECT_TRUE(rep.privParams.empty());
  EXPECT_TRUE(rep.authParams.empty());

  build({.level = "authNoPriv", .auth = "SHA256"});
  rep = exchange(request({kSysUpTime0}));
  EXPECT_EQ(rep.pduType, pdu::kResponse);
  EXPECT_EQ(rep.flags, v3flags::kAuth);
  EXPECT_TRUE(rep.digestOK);
  EXPECT_EQ(rep.authParams.size(), 24u);
  ASSERT_EQ(rep.vbs.size(), 1u);
  EXPECT_EQ(rep.vbs[0].tag, 0x43);
  EXPECT_LE(rep.vbs[0].number, agent->SysUpTimeHundredths());
}

TEST_F(AgentV3, DisabledVersionDropsWithEvent) {
  for (const char* mode : {"v1_v2c", "v1", "v2c", ""}) {
    build({.versionMode = mode});
    EXPECT_FALSE(send(encodeRequest(request(), keys)).has_value());
    auto ev = log.take();
    ASSERT_EQ(ev.size(), 1u) << mode;
    EXPECT_EQ(ev[0].Category, "DROP");
    EXPECT_EQ(ev[0].Version, "v3");
    EXPECT_EQ(ev[0].Summary, "Dropped SNMPv3 request (SNMPv3 disabled on this UPS)");
  }
  build({.versionMode = "all"});
  EXPECT_TRUE(send(encodeRequest(request(), keys)).has_value());
}

// The engine's objects over SNMPv3, and SET refused without writing.
TEST_F(AgentV3, EngineObjectsAndSetOverV3) {
  build({});
  Request discovery;  // counts usmStatsUnknownEngineIDs
  ASSERT_TRUE(send(encodeRequest(discovery, Keys{})).has_value());
  const OID boots{1, 3, 6, 1, 6, 3, 10, 2, 1, 2, 0};
  const OID engineIDObject{1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0};
  Reply rep = exchange(request({engineIDObject, boots, kUnknownEngineIDs}));
  ASSERT_EQ(rep.vbs.size(), 3u);
  EXPECT_EQ(rep.vbs[0].raw, engineID);
  EXPECT_EQ(rep.vbs[1].tag, 0x02);
  EXPECT_EQ(rep.vbs[1].number, agent->Config().V3.EngineBoots);
  EXPECT_EQ(rep.vbs[2].tag, 0x41);
  EXPECT_EQ(rep.vbs[2].number, 1u);

  Request set = request({kSysDescr0});
  set.pduType = pdu::kSetRequest;
  rep = exchange(set);
  EXPECT_EQ(rep.pduType, pdu::kResponse);
  EXPECT_EQ(rep.errorStatus, 17);
  EXPECT_EQ(rep.errorIndex, 1);
  auto events = log.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Operation, "SET");
  EXPECT_EQ(events.back().Summary, "SNMPv3 (authPriv) SET 1.3.6.1.2.1.1.1.0 refused (read-only agent): notWritable");

  // Reports, responses and traps sent to the agent are dropped without a word.
  for (uint8_t type : {pdu::kResponse, pdu::kReport, pdu::kSNMPv2Trap}) {
    Request r = request();
    r.pduType = type;
    EXPECT_FALSE(send(encodeRequest(r, keys)).has_value()) << int{type};
  }
  EXPECT_TRUE(log.take().empty());
}

// Sets the msgFlags of an unauthenticated request (its header holds them as
// 04 01 <flags> before the security model 02 01 03), optionally as two octets.
Bytes withFlags(Bytes msg, uint8_t flags, bool twoOctets) {
  for (size_t i = 0; i + 5 < msg.size(); ++i) {
    if (msg[i] == 0x04 && msg[i + 1] == 0x01 && msg[i + 3] == 0x02 && msg[i + 4] == 0x01 && msg[i + 5] == 0x03) {
      msg[i + 2] = flags;
      if (twoOctets) {
        msg[i + 1] = 0x02;
        msg.insert(msg.begin() + static_cast<std::ptrdiff_t>(i + 3), 0x00);
        msg[1] += 1;  // outer SEQUENCE (short form in these small messages)
        msg[6] += 1;  // msgGlobalData, after 30 LL 02 01 03
      }
      return msg;
    }
  }
  ADD_FAILURE() << "no msgFlags found";
  return msg;
}

TEST_F(AgentV3, MsgFlagsAreOneOctetAndPrivacyNeedsAuthentication) {
  build({});
  const Bytes discovery = encodeRequest(Request{}, Keys{});
  ASSERT_LT(discovery.size(), 128u);
  // Two octets of flags: not a valid message, dropped before anything counts.
  EXPECT_FALSE(send(withFlags(discovery, v3flags::kReportable, true)).has_value());
  // Privacy without authentication: snmpInvalidMsgs, no report.
  EXPECT_FALSE(send(withFlags(discovery, v3flags::kReportable | v3flags::kPriv, false)).has_value());
  EXPECT_TRUE(log.take().empty());
  // The first discovery that counts is the next one.
  auto ans = send(discovery);
  ASSERT_TRUE(ans.has_value());
  expectReport(*decodeReply(ans->Bytes, Keys{}), kUnknownEngineIDs, 1, 0);
  const OID invalidMsgs{1, 3, 6, 1, 6, 3, 11, 2, 1, 2, 0};
  Reply rep = exchange(request({invalidMsgs}));
  ASSERT_EQ(rep.vbs.size(), 1u);
  EXPECT_EQ(rep.vbs[0].number, 1u);
}

// The answer must fit the manager's msgMaxSize: tooBig for GET, cut for GETBULK.
TEST_F(AgentV3, AnswersFitTheManagersMaximumMessageSize) {
  build({.priv = "DES"});
  auto big = std::make_shared<oidtree::Tree>();
  std::vector<oidtree::Node> nodes;
  std::vector<OID> names;
  for (uint32_t i = 1; i <= 10; ++i) {
    names.push_back(OID{1, 3, 6, 1, 4, 1, 99999, 3, i});
    nodes.push_back(node(names.back(), "OctetString", std::string(300, 'x')));
  }
  big->ReplaceAll(nodes);
  ASSERT_TRUE(agent->SetTree(big).ok());

  Request get = request({names[0], names[1], names[2], names[3]});
  get.msgMaxSize = 1000;
  Reply rep = exchange(get);
  EXPECT_LE(rep.wire.size(), 1000u);
  EXPECT_EQ(rep.errorStatus, 1);
  EXPECT_EQ(rep.errorIndex, 0);
  EXPECT_TRUE(rep.vbs.empty());

  Request bulk = request({OID{1, 3, 6, 1, 4, 1, 99999}});
  bulk.pduType = pdu::kGetBulkRequest;
  bulk.maxRepetitions = 10;
  bulk.msgMaxSize = 1500;
  rep = exchange(bulk);
  EXPECT_LE(rep.wire.size(), 1500u);
  EXPECT_EQ(rep.errorStatus, 0);
  ASSERT_GE(rep.vbs.size(), 3u);
  EXPECT_LT(rep.vbs.size(), 10u);
  for (size_t i = 0; i < rep.vbs.size(); ++i) EXPECT_EQ(rep.vbs[i].oid, names[i]);

  // A msgMaxSize below the protocol's minimum of 484 is a parse error: the
  // message is dropped and counted in snmpInASNParseErrs.
  auto counted = std::make_shared<oidtree::Tree>();
  counted->ReplaceAll({node(OID{1, 3, 6, 1, 2, 1, 11, 6, 0}, "Counter32", uint32_t{0})});
  ASSERT_TRUE(agent->SetTree(counted).ok());
  get.oids = {OID{1, 3, 6, 1, 2, 1, 11, 6, 0}};
  for (uint32_t size : {100u, 483u}) {
    get.msgMaxSize = size;
    EXPECT_FALSE(send(encodeRequest(get, keys)).has_value()) << size;
  }
  get.msgMaxSize = 484;
  rep = exchange(get);
  EXPECT_EQ(rep.errorStatus, 0);
  ASSERT_EQ(rep.vbs.size(), 1u);
  EXPECT_EQ(rep.vbs[0].number, 2u);
}

// Whether a failure is reported is decided by the PDU's type when the scoped
// PDU can be read (RFC 3412 6.4): Get, GetNext, GetBulk, Set and Inform are
// answered with a report, flag or not; Response, Report and Trap never are.
TEST_F(AgentV3, ReportsFollowThePDUType) {
  build({.level = "noAuthNoPriv"});
  const OID kUnknownSecurityModels{1, 3, 6, 1, 6, 3, 11, 2, 1, 1, 0};
  const OID kUnknownContexts{1, 3, 6, 1, 6, 3, 12, 1, 5, 0};
  // msgSecurityModel 9: the INTEGER after the one-octet msgFlags.
  auto withModel9 = [](Bytes msg) {
    for (size_t i = 0; i + 5 < msg.size(); ++i) {
      if (msg[i] == 0x04 && msg[i + 1] == 0x01 && msg[i + 3] == 0x02 && msg[i + 4] == 0x01 && msg[i + 5] == 0x03) {
        msg[i + 5] = 0x09;
        break;
      }
    }
    return msg;
  };
  enum Failure { UnknownEngine, UnknownUser, UnknownModel, UnknownContext };
  const struct {
    const char* name;
    Failure failure;
    uint8_t pduType;
    bool flagged;
    const OID* reported;  // nullptr: no answer
  } cases[] = {
      {"GET, not flagged, unknown engine", UnknownEngine, pdu::kGetRequest, false, &kUnknownEngineIDs},
      {"Inform, not flagged, unknown engine", UnknownEngine, pdu::kInformRequest, false, &kUnknownEngineIDs},
      {"Trap, flagged, unknown engine", UnknownEngine, pdu::kSNMPv2Trap, true, nullptr},
      {"Response, flagged, unknown user", UnknownUser, pdu::kResponse, true, nullptr},
      {"Report, flagged, unknown user", UnknownUser, pdu::kReport, true, nullptr},
      {"GET, not flagged, unknown user", UnknownUser, pdu::kGetRequest, false, &kUnknownUserNames},
      {"GETBULK, flagged, unknown security model", UnknownModel, pdu::kGetBulkRequest, true,
       &kUnknownSecurityModels},
      {"Response, flagged, unknown security model", UnknownModel, pdu::kResponse, true, nullptr},
      {"GET, flagged, unknown context", UnknownContext, pdu::kGetRequest, true, &kUnknownContexts},
      {"GETNEXT, not flagged, unknown context", UnknownContext, pdu::kGetNextRequest, false, &kUnknownContexts},
      {"Trap, flagged, unknown context", UnknownContext, pdu::kSNMPv2Trap, true, nullptr},
  };
  std::map<Failure, uint64_t> counts;  // every failure is counted, reported or not
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = request();
    r.pduType = c.pduType;
    r.flags = c.flagged ? v3flags::kReportable : 0;
    if (c.failure == UnknownEngine) r.engineID.clear();
    if (c.failure == UnknownUser) r.user = "nobody";
    if (c.failure == UnknownContext) r.contextName = "bridge1";
    Bytes msg = encodeRequest(r, keys);
    if (c.failure == UnknownModel) msg = withModel9(msg);
    auto ans = send(msg);
    const uint64_t count = ++counts[c.failure];
    if (c.reported == nullptr) {
      EXPECT_FALSE(ans.has_value());
      continue;
    }
    ASSERT_TRUE(ans.has_value());
    auto rep = decodeReply(ans->Bytes, keys);
    ASSERT_TRUE(rep.ok()) << rep.error().Message();
    expectReport(*rep, *c.reported, count, 0);
    EXPECT_EQ(rep->requestID, r.requestID);
  }
  // The default context is served.
  EXPECT_EQ(exchange(request()).pduType, pdu::kResponse);
}

// Latched boots: every authenticated message is outside the time window.
TEST_F(AgentV3, LatchedBootsPutEveryMessageOutOfTheWindow) {
  build({.boots = 2147483647});
  Request r = request();
  EXPECT_EQ(r.boots, 2147483647u);
  Reply rep = exchange(r);
  expectReport(rep, kNotInTimeWindows, 1, v3flags::kAuth);
  EXPECT_EQ(rep.boots, 2147483647u);
}

TEST(SecurityParams, SaltsNeverRepeatAcrossThreads) {
  for (const char* priv : {"AES", "DES"}) {
    SCOPED_TRACE(priv);
    auto u = compileUSM("ups-salt", "authPriv", "upsmon", "SHA", "GlimTorq60817?", priv, "VendKops39052%", "", 7);
    ASSERT_TRUE(u.ok()) << u.error().Message();
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<std::array<uint8_t, 8>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          got[t].push_back(buildSecurityParams(**u, v3flags::kAuth | v3flags::kPriv, "upsmon", 1).PrivParams);
        }
      });
    }
    for (auto& th : threads) th.join();
    std::set<std::array<uint8_t, 8>> all;
    for (const auto& v : got) {
      for (const auto& p : v) {
        all.insert(p);
        if (std::string(priv) == "DES") EXPECT_EQ(p[3], 7);  // boots first
      }
    }
    EXPECT_EQ(all.size(), size_t{kThreads * kEach});
    // Without priv no salt is drawn and no privacy key handed out.
    const auto plain = buildSecurityParams(**u, v3flags::kAuth, "upsmon", 1);
    EXPECT_EQ(plain.PrivProto, usm::PrivProto::None);
    EXPECT_TRUE(plain.PrivKey.empty());
    EXPECT_EQ(plain.AuthProto, usm::AuthProto::SHA1);
    const auto none = buildSecurityParams(**u, 0, "upsmon", 1);
    EXPECT_EQ(none.AuthProto, usm::AuthProto::None);
    EXPECT_TRUE(none.AuthKey.empty());
  }
}
