// Arbitrary datagrams through the agent's whole handling path: counting,
// version dispatch, decoding, version gate and community check, execution
// against a tree, encoding and the packet event. The first byte picks the
// agent (its low three bits; agents 4..7 serve SNMPv3 users at every
// security level) and, with bit 4, asks the harness to make an SNMPv3
// datagram authentic: the msgData octets are encrypted with the user's
// privacy key as the message's flags say, then the digest is computed over
// the result, so mutations reach decryption, the scoped PDU and execution.
// The rest is the datagram. Every SNMPv1/v2c answer must decode as a Response
// to the request it answers (a SET refused, an oversize answer tooBig or a
// GETBULK cut, never more than a datagram carries), and PDUs meant for
// managers are never answered; every SNMPv3 answer must be a well-formed,
// correctly authenticated message, and a message whose digest is not
// authentic is never answered with anything but an unauthenticated report.
// The tree holds long strings (answers that do not fit), a node among the
// engine's own objects, which walks merge in, and writable objects: the
// agents "v1_v2c" and "all" take SETs from the write community "private", and
// the SNMPv3 users of agents 4 and 7 may write, so SETs reach every check and
// a hook that applies them to the tree.
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "snmpengine/agent.h"
#include "snmpengine/engineid.h"
#include "snmpengine/message.h"
#include "snmpengine/usm_crypto.h"
#include "snmpengine/v3message.h"

namespace {

using namespace snmpengine;

oidtree::Node node(const std::string& oid, const char* type, common::Value v) {
  oidtree::Node n;
  n.Oid = *oidtree::ParseOID(oid);
  n.ASNType = type;
  n.Value = std::move(v);
  return n;
}

std::shared_ptr<oidtree::Tree> fuzzTree() {
  std::vector<oidtree::Node> nodes = {
      node("0.0", "Integer", int64_t{0}),
      node("1.3.6.1.2.1.1.1.0", "OctetString", std::string("fuzz UPS")),
      node("1.3.6.1.2.1.1.2.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.534.1")),
      node("1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{1}),
      node("1.3.6.1.2.1.11.1.0", "Counter32", uint32_t{1}),
      node("1.3.6.1.2.1.31.1.1.1.6.1", "Counter64", uint64_t{1} << 40),
      node("1.3.6.1.6.3.12.1.0", "Integer", int64_t{12}),
      node("2.999.1", "IpAddress", std::string("192.0.2.1")),
  };
  for (int i = 1; i <= 8; ++i) {
    nodes.push_back(node("1.3.6.1.4.1.99999.9." + std::to_string(i), "OctetString", std::string(20000, 'L')));
  }
  const char* types[] = {"Integer", "OctetString", "Gauge32", "Counter32", "TimeTicks", "IpAddress", "Counter64",
                         "ObjectIdentifier"};
  for (int i = 0; i < 200; ++i) {
    common::Value v = int64_t{i};
    if (i % 8 == 1) v = std::string(static_cast<size_t>(i), 'x');
    if (i % 8 == 5) v = std::string("10.0.0.") + std::to_string(i);
    if (i % 8 == 7) v = std::string("1.3.6.") + std::to_string(i);
    nodes.push_back(node("1.3.6.1.4.1.99999.1." + std::to_string(i % 8 + 1) + "." + std::to_string(i / 8),
                         types[i % 8], v));
  }
  // Writable objects of each kind of check (a string with its SIZE, an
  // enumeration, an OBJECT IDENTIFIER, ranged numbers, TimeTicks, a Gauge32),
  // among them the control objects of every shipped module, whose names the
  // fuzzer's dictionary holds.
  using R = std::vector<oidtree::ValueRange>;
  using E = std::vector<oidtree::EnumOption>;
  auto writable = [&](const char* oid, const char* type, common::Value v, E enums, R ranges) {
    oidtree::Node n = node(std::string(oid) + ".0", type, std::move(v));
    n.ObjectOID = *oidtree::ParseOID(oid);
    n.Name = "writable";
    n.Access = "readwrite";
    n.Enums = std::move(enums);
    n.Ranges = std::move(ranges);
    nodes.push_back(std::move(n));
  };
  const E offCommands = {{"noTurnUpsOff", 1}, {"turnUpsOff", 2}, {"turnUpsOffGracefully", 3}};
  writable("1.3.6.1.2.1.1.5", "OctetString", std::string("fuzz"), {}, {{0, 255}});
  writable("1.3.6.1.2.1.33.1.1.5", "OctetString", std::string("fuzz"), {}, {{0, 63}});
  writable("1.3.6.1.2.1.33.1.7.1", "ObjectIdentifier", std::string("1.3.6.1.2.1.33.1.7.7.1"), {}, {});
  writable("1.3.6.1.2.1.33.1.7.2", "Integer", int64_t{1}, {}, {});
  writable("1.3.6.1.2.1.33.1.8.1", "Integer", int64_t{1}, {{"output", 1}, {"system", 2}}, {});
  writable("1.3.6.1.2.1.33.1.8.2", "Integer", int64_t{-1}, {}, {{-1, 2147483647}});
  writable("1.3.6.1.2.1.33.1.9.6", "Gauge32", uint64_t{5}, {}, {});
  writable("1.3.6.1.2.1.33.1.9.8", "Integer", int64_t{2}, {{"disabled", 1}, {"enabled", 2}, {"muted", 3}}, {});
  writable("1.3.6.1.4.1.318.1.1.1.5.2.10", "TimeTicks", uint64_t{2000}, {}, {});
  writable("1.3.6.1.4.1.318.1.1.1.6.2.1", "Integer", int64_t{1}, offCommands, {});
  writable("1.3.6.1.4.1.534.1.9.1", "Integer", int64_t{0}, {}, {{0, 2147483647}});
  writable("1.3.6.1.4.1.3808.1.1.1.6.2.1", "Integer", int64_t{1}, offCommands, {});
  writable("1.3.6.1.4.1.4555.1.1.7.1.7.2", "Integer", int64_t{0}, {}, {});
  writable("1.3.6.1.4.1.5491.10.1.8.2", "Integer", int64_t{-1}, {}, {{-1, 2147483647}});
  auto t = std::make_shared<oidtree::Tree>();
  t->ReplaceAll(std::move(nodes));
  return t;
}

// Applies a SET to `tree`, refusing one of three bindings, as a device's state may.
SetHook applyTo(std::shared_ptr<oidtree::Tree> tree) {
  return [tree](const SetRequest& r) {
    if (r.Bindings.size() == 3) return SetOutcome{errstatus::kInconsistentValue, 3, "three"};
    std::vector<oidtree::ValueUpdate> updates;
    for (const auto& b : r.Bindings) updates.push_back({b.Value.Oid, "", b.Value.Value, std::nullopt});
    if (!tree->BatchUpdate(updates, true)) return SetOutcome{errstatus::kCommitFailed, 1, "commit"};
    return SetOutcome{};
  };
}

std::unique_ptr<Agent> makeAgent(const char* versionMode) {
  Config c = DefaultConfig("ups-fuzz", "UPS-FUZZ", 0);
  c.ReadCommunity = "public";
  c.VersionMode = versionMode;
  c.V3.SecurityLevel = "noAuthNoPriv";  // no key derivation at start-up
  const std::string mode = versionMode;
  if (mode == "v1_v2c" || mode == "all") c.WriteCommunity = "private";
  size_t events = 0;
  auto tree = fuzzTree();
  auto a = NewAgent(tree, [events](const PacketEvent& e) mutable { events += e.Summary.size(); }, c);
  if (!a.ok()) __builtin_trap();
  (*a)->SetSetHook(applyTo(tree));
  return std::move(*a);
}

// The SNMPv3 users of agents 4..7, all on one engine ID.
constexpr const char* kV3EngineHex = "8000EA5F05F0F0F0F0F0F0F0F0";
constexpr const char* kAuthPass = "fuzz-auth-passphrase";
constexpr const char* kPrivPass = "fuzz-priv-passphrase";

struct V3User {
  const char* versionMode;
  const char* level;
  const char* auth;
  const char* priv;
  usm::AuthProto authProto;
  usm::PrivProto privProto;
  common::Bytes authKey;
  common::Bytes privKey;
};

V3User v3Users[] = {
    {"v3", "authPriv", "SHA256", "AES", usm::AuthProto::SHA256, usm::PrivProto::AES128, {}, {}},
    {"all", "authPriv", "MD5", "DES", usm::AuthProto::MD5, usm::PrivProto::DES, {}, {}},
    {"v3", "authNoPriv", "SHA", "", usm::AuthProto::SHA1, usm::PrivProto::None, {}, {}},
    {"all", "noAuthNoPriv", "", "", usm::AuthProto::None, usm::PrivProto::None, {}, {}},
};

std::unique_ptr<Agent> makeV3Agent(V3User& u) {
  Config c = DefaultConfig("ups-fuzz-v3", "UPS-FUZZ-V3", 0);
  c.VersionMode = u.versionMode;
  c.V3.SecurityLevel = u.level;
  c.V3.AuthProtocol = u.auth;
  c.V3.AuthPassphrase = kAuthPass;
  c.V3.PrivProtocol = u.priv;
  c.V3.PrivPassphrase = kPrivPass;
  c.V3.EngineIDHex = kV3EngineHex;
  c.V3.WriteAccess = u.authProto != usm::AuthProto::MD5 && u.authProto != usm::AuthProto::SHA1;
  // One tree for all of them: agents are replaced during a run (below) and
  // must cost little to make.
  static const std::shared_ptr<oidtree::Tree> tree = fuzzTree();
  auto a = NewAgent(tree, [](const PacketEvent&) {}, c);
  if (!a.ok()) __builtin_trap();
  (*a)->SetSetHook(applyTo(tree));
  const common::Bytes engine = *ParseEngineIDHex(kV3EngineHex);
  if (u.authProto != usm::AuthProto::None) u.authKey = *usm::deriveLocalizedKey(u.authProto, kAuthPass, engine);
  if (u.privProto != usm::PrivProto::None) {
    u.privKey = *usm::deriveLocalizedKey(u.authProto, kPrivPass, engine);
    u.privKey.resize(16);
  }
  return std::move(*a);
}

// Encrypts msgData in place (same length only: AES, or DES on whole blocks)
// and writes the digest, as an authentic manager of user `u` would.
void makeAuthentic(std::vector<uint8_t>& msg, const V3User& u) {
  auto peek = peekSNMPVersion(msg);
  if (!peek || peek->Version != kVersion3) return;
  auto h = decodeV3HeaderAndUSM(msg, peek->Pos, peek->End);
  if (!h || h->SecurityModel != kSecurityModelUSM) return;
  if ((h->MsgFlags & v3flags::kPriv) && u.privProto != usm::PrivProto::None) {
    auto data = berReadOctetString(ByteView(msg).first(peek->End), h->ScopedStart);
    if (data && (u.privProto == usm::PrivProto::AES128 || (!data->Bytes.empty() && data->Bytes.size() % 8 == 0))) {
      auto enc = usm::encryptScopedPDU(u.privProto, u.privKey, h->EngineBoots, h->EngineTime, h->PrivParams,
                                       data->Bytes);
      if (enc && enc->size() == data->Bytes.size()) std::copy(enc->begin(), enc->end(), msg.begin() + data->ValueStart);
    }
  }
  if ((h->MsgFlags & v3flags::kAuth) && u.authProto != usm::AuthProto::None &&
      h->AuthValueEnd - h->AuthValueStart == usm::macLength(u.authProto)) {
    usm::signMessage(u.authProto, u.authKey, std::span<uint8_t>(msg.data(), peek->End), h->AuthValueStart);
  }
}

// The request's digest is authentic for user `u`.
bool authentic(ByteView msg, const V3User& u) {
  if (u.authProto == usm::AuthProto::None) return false;
  auto peek = peekSNMPVersion(msg);
  if (!peek) return false;
  auto h = decodeV3HeaderAndUSM(msg, peek->Pos, peek->End);
  if (!h || !(h->MsgFlags & v3flags::kAuth)) return false;
  return usm::verifyMessageDigest(u.authProto, u.authKey, msg.first(peek->End), h->AuthValueStart, h->AuthValueEnd,
                                  h->AuthParams);
}

// What every SNMPv3 answer of agent `u` must be.
void checkV3Answer(ByteView request, ByteView answer, const V3User& u) {
  auto peek = peekSNMPVersion(answer);
  if (!peek || peek->Version != kVersion3 || peek->End != answer.size()) __builtin_trap();
  auto h = decodeV3HeaderAndUSM(answer, peek->Pos, peek->End);
  if (!h || h->SecurityModel != kSecurityModelUSM || (h->MsgFlags & v3flags::kReportable)) __builtin_trap();
  auto reqPeek = peekSNMPVersion(request);
  if (!reqPeek) __builtin_trap();
  auto req = decodeV3HeaderAndUSM(request, reqPeek->Pos, reqPeek->End);
  // msgID is 0..2^31-1 on the wire; an out-of-range one comes back as its low 31 bits.
  if (!req || (req->MsgID & 0x7FFFFFFFu) != h->MsgID) __builtin_trap();
  const bool authed = (h->MsgFlags & v3flags::kAuth) != 0;
  // No forged digest is accepted: without an authentic request digest only
  // unauthenticated reports come back (and, for a user without
  // authentication, plain answers).
  if (authed && !authentic(request, u)) __builtin_trap();
  if (authed && !usm::verifyMessageDigest(u.authProto, u.authKey, answer, h->AuthValueStart, h->AuthValueEnd,
                                          h->AuthParams)) {
    __builtin_trap();
  }
  parsedPDU p;
  if (h->MsgFlags & v3flags::kPriv) {
    if (!authed) __builtin_trap();
    auto data = berReadOctetString(answer, h->ScopedStart);
    if (!data) __builtin_trap();
    auto plain = usm::decryptScopedPDU(u.privProto, u.privKey, h->EngineBoots, h->EngineTime, h->PrivParams,
                                       data->Bytes);
    if (!plain || !decodeScopedPDU(*plain, 0, p).ok()) __builtin_trap();
  } else if (!decodeScopedPDU(answer, h->ScopedStart, p).ok()) {
    __builtin_trap();
  }
  if (p.PDUType != pdu::kResponse && p.PDUType != pdu::kReport) __builtin_trap();
  if (p.PDUType == pdu::kReport && p.OIDs.size() != 1) __builtin_trap();
  // Responses go out at the user's own level, reports never encrypted but
  // the one about an unknown context, which answers an authentic request at
  // its own level.
  const uint8_t level = u.privProto != usm::PrivProto::None   ? 3
                        : u.authProto != usm::AuthProto::None ? 1
                                                              : 0;
  if (p.PDUType == pdu::kResponse && h->MsgFlags != level) __builtin_trap();
  static const oidtree::OID kUnknownContexts{1, 3, 6, 1, 6, 3, 12, 1, 5, 0};
  const bool contextReport = p.PDUType == pdu::kReport && p.OIDs.At(0) == kUnknownContexts;
  if (p.PDUType == pdu::kReport && (h->MsgFlags & v3flags::kPriv) && !contextReport) __builtin_trap();
  if (contextReport && h->MsgFlags != level) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<Agent> agents[] = {makeAgent("v1_v2c"), makeAgent("v1"), makeAgent("v3"), makeAgent("all")};
  static std::unique_ptr<Agent> v3Agents[] = {makeV3Agent(v3Users[0]), makeV3Agent(v3Users[1]),
                                              makeV3Agent(v3Users[2]), makeV3Agent(v3Users[3])};
  if (size == 0) return 0;
  const size_t pick = data[0] % 8;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(40000);
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  if (pick >= 4) {
    V3User& u = v3Users[pick - 4];
    // A fresh agent now and then keeps its engine time near the times the
    // corpus carries, so authentic messages stay inside the time window.
    if (v3Agents[pick - 4]->EngineTime() >= 100) v3Agents[pick - 4] = makeV3Agent(u);
    std::vector<uint8_t> msg(data + 1, data + size);
    if (data[0] & 0x10) makeAuthentic(msg, u);
    auto answer = v3Agents[pick - 4]->HandleDatagramForTest(msg, reinterpret_cast<const sockaddr*>(&from));
    // Agents in "all" mode also answer SNMPv1/v2c with the default community;
    // only their SNMPv3 answers are held to the rules below.
    auto reqPeek = peekSNMPVersion(msg);
    if (answer && reqPeek && reqPeek->Version == kVersion3) checkV3Answer(msg, answer->Bytes, u);
    return 0;
  }

  Agent& agent = *agents[pick];
  const ByteView datagram(data + 1, size - 1);
  auto answer = agent.HandleDatagramForTest(datagram, reinterpret_cast<const sockaddr*>(&from));
  if (!answer) return 0;
  auto peek = peekSNMPVersion(datagram);
  if (!peek) __builtin_trap();
  if (peek->Version == kVersion1 || peek->Version == kVersion2c) {
    auto m = DecodeCommunityMessage(answer->Bytes);
    if (!m.ok() || m->PDUType != pdu::kResponse || m->Version != peek->Version || (m->Community != "public" && m->Community != "private")) {
      __builtin_trap();
    }
    parsedPDU req;
    if (!decodeCommunityAndPDU(datagram, peek->Pos, peek->End, req).ok()) __builtin_trap();
    if (static_cast<uint32_t>(m->RequestID) != req.RequestID) __builtin_trap();
    if (answer->Bytes.size() > 65507) __builtin_trap();
    switch (req.PDUType) {
      case pdu::kGetRequest:
      case pdu::kGetNextRequest:
      case pdu::kGetBulkRequest:
      case pdu::kSetRequest:
        break;
      default:
        __builtin_trap();  // responses, reports, traps: never answered
    }
    if (m->ErrorStatus == 1) {
      // tooBig: SNMPv1 with the request's varbinds, SNMPv2c with none.
      const size_t carried = peek->Version == kVersion1 ? req.OIDs.size() : 0;
      if (m->VarBinds.size() != carried || m->ErrorIndex != 0) __builtin_trap();
    } else if (req.PDUType != pdu::kGetBulkRequest && m->VarBinds.size() != req.OIDs.size()) {
      __builtin_trap();
    }
    // The cap cuts whole repetitions after the first, which is answered whole.
    if (m->VarBinds.size() > std::max<size_t>(60, req.OIDs.size()) && req.PDUType == pdu::kGetBulkRequest) {
      __builtin_trap();
    }
    if (req.PDUType == pdu::kSetRequest && !req.OIDs.empty() && m->ErrorStatus != 1) {
      // The read community never writes; a refusal names a binding of the
      // request; SNMPv1 knows only its own statuses (RFC 3584 4.4).
      const bool refused = m->ErrorStatus != 0;
      if (m->Community == "public" && !refused) __builtin_trap();
      if (refused && (m->ErrorIndex < 1 || static_cast<size_t>(m->ErrorIndex) > req.OIDs.size())) __builtin_trap();
      if (!refused && m->ErrorIndex != 0) __builtin_trap();
      if (m->Version == kVersion1 && m->ErrorStatus != 0 && m->ErrorStatus != 2 && m->ErrorStatus != 3 &&
          m->ErrorStatus != 5) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
