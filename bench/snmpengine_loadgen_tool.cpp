// SNMP load generator (v2c, or SNMPv3 with USM): keeps N requests outstanding
// over one UDP socket and reports requests/s, varbinds/s and latency percentiles.
//
//   snmpengine_loadgen_tool --target 127.0.0.1:1161 --mode get|getnext|bulk|set
//       [--community public] [--outstanding 16] [--seconds 5]
//       [--oid 1.3.6.1.2.1.1.1.0] [--subtree 1.3.6.1.2.1.1] [--max-rep 20]
//       [--value V [--type s|i]] [--label name] [--echo]
//       [--v3 --user upsmon --auth SHA-256|SHA|MD5 --auth-pass P
//             --priv AES|DES|none --priv-pass P]
//
// get:     GET of --oid.
// getnext: every outstanding slot walks --subtree with GETNEXT, starting over
//          when it leaves the subtree.
// bulk:    the same walk with GETBULK (non-repeaters 0, --max-rep).
// set:     SET of --oid to --value, an OCTET STRING or with --type i an
//          INTEGER (use the write community); an answer with an error
//          status counts as lost.
// --echo:  the target echoes datagrams; an answer is matched by request ID
//          only (for the UDP ceiling).
//
// --v3:    authPriv (or authNoPriv with --priv none) requests as user --user.
//          The engine ID, boots and time are discovered first (RFC 3414
//          discovery) and the keys derived once, before measuring; every answer
//          is authenticated and decrypted like a manager would. A report
//          (time window) resynchronises the clock and the request is sent again.
//
// Output: one line "label mode outstanding req/s varbinds/s p50_us p99_us lost".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "snmpengine/ber.h"
#include "snmpengine/message.h"
#include "snmpengine/usm_crypto.h"
#include "snmpengine/v3message.h"

using namespace snmpengine;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string target = "127.0.0.1:1161";
  std::string mode = "get";
  std::string community = "public";
  int outstanding = 16;
  double seconds = 5;
  std::string oid = "1.3.6.1.2.1.1.1.0";
  std::string subtree = "1.3.6.1.2.1.1";
  int maxRep = 20;
  std::string value = "ops@example.invalid";
  std::string type = "s";
  std::string label = "agent";
  bool echo = false;
  bool v3 = false;
  std::string user = "upsmon";
  std::string auth = "SHA-256";
  std::string authPass = "GlimTorq60817?";
  std::string priv = "AES";
  std::string privPass = "VendKops39052%";
};

bool parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--target") o.target = next();
    else if (a == "--mode") o.mode = next();
    else if (a == "--community") o.community = next();
    else if (a == "--outstanding") o.outstanding = std::stoi(next());
    else if (a == "--seconds") o.seconds = std::stod(next());
    else if (a == "--oid") o.oid = next();
    else if (a == "--subtree") o.subtree = next();
    else if (a == "--max-rep") o.maxRep = std::stoi(next());
    else if (a == "--value") o.value = next();
    else if (a == "--type") o.type = next();
    else if (a == "--label") o.label = next();
    else if (a == "--echo") o.echo = true;
    else if (a == "--v3") o.v3 = true;
    else if (a == "--user") o.user = next();
    else if (a == "--auth") o.auth = next();
    else if (a == "--auth-pass") o.authPass = next();
    else if (a == "--priv") o.priv = next();
    else if (a == "--priv-pass") o.privPass = next();
    else return false;
  }
  return o.outstanding > 0 && (o.mode == "get" || o.mode == "getnext" || o.mode == "bulk" || o.mode == "set") &&
         (o.type == "s" || o.type == "i");
}

bool resolve(const std::string& target, sockaddr_storage& ss, socklen_t& len) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = target.substr(0, colon);
  const int port = std::stoi(target.substr(colon + 1));
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::memset(&ss, 0, sizeof ss);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// One outstanding request slot.
struct Slot {
  uint32_t requestID = 0;
  Clock::time_point sentAt;
  bool busy = false;
  oidtree::OID cursor;  // walk position (getnext, bulk)
};

// What the generator needs of an answer, read without allocating: request ID,
// number of varbinds, whether the walk should start over, and the last name.
struct AnswerInfo {
  int32_t requestID = 0;
  size_t varbinds = 0;
  bool restart = false;
  bool refused = false;  // the error status is set
};

// The PDU at `pos` of `msg`.
bool readPDU(ByteView msg, size_t pos, const oidtree::OID& subtree, bool echo, AnswerInfo& info,
             std::vector<uint32_t>& lastName) {
  auto hdr = berReadTLV(msg, pos);
  if (!hdr) return false;
  const ByteView p = msg.first(hdr->ValueEnd);
  auto rid = berReadInt64(p, hdr->ValueStart);
  if (!rid) return false;
  info.requestID = static_cast<int32_t>(rid->Value);
  if (echo) return true;
  if (hdr->Tag != pdu::kResponse) return false;
  auto es = berReadInt64(p, rid->Next);
  if (!es) return false;
  auto ei = berReadInt64(p, es->Next);
  if (!ei) return false;
  auto list = berReadTLV(p, ei->Next);
  if (!list) return false;
  const ByteView l = p.first(list->ValueEnd);
  info.varbinds = 0;
  info.refused = es->Value != 0;
  info.restart = info.refused;
  for (size_t cur = list->ValueStart; cur < list->ValueEnd;) {
    auto vb = berReadTLV(l, cur);
    if (!vb) return false;
    const ByteView v = l.first(vb->ValueEnd);
    auto name = berReadOIDInto(v, vb->ValueStart, lastName);
    if (!name) return false;
    auto val = berReadTLV(v, *name);
    if (!val) return false;
    if (val->Tag == tag::kEndOfMibView) info.restart = true;
    ++info.varbinds;
    cur = vb->Next;
  }
  if (info.varbinds == 0) info.restart = true;
  if (!info.restart && (lastName.size() < subtree.size() ||
                        !std::equal(subtree.ids().begin(), subtree.ids().end(), lastName.begin()))) {
    info.restart = true;
  }
  return true;
}

bool readAnswer(ByteView d, const oidtree::OID& subtree, bool echo, AnswerInfo& info, std::vector<uint32_t>& lastName) {
  auto peek = peekSNMPVersion(d);
  if (!peek) return false;
  const ByteView msg = d.first(peek->End);
  auto c = berReadOctetString(msg, peek->Pos);
  if (!c) return false;
  return readPDU(msg, c->Next, subtree, echo, info, lastName);
}

// The SNMPv3 side: the agent's engine as discovered, the user's localized
// keys, and the agent's clock as this manager keeps it.
struct V3Session {
  common::Bytes engineID;
  uint32_t boots = 0;
  uint32_t timeBase = 0;
  Clock::time_point timeAt;
  usm::AuthProto auth = usm::AuthProto::SHA256;
  usm::PrivProto priv = usm::PrivProto::AES128;
  common::Bytes authKey;
  common::Bytes privKey;
  uint64_t salt = 0;
  common::Bytes plain;  // decrypted scoped PDU, reused

  uint32_t engineTime() const {
    return timeBase + static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - timeAt).count());
  }
  void adopt(uint32_t b, uint32_t t) {
    boots = b;
    timeBase = t;
    timeAt = Clock::now();
  }
};

// An SNMPv3 answer: authenticated and decrypted with the session's keys; the
// request ID is the msgID (this generator uses the same number for both).
// Reports set `report` and carry the engine's boots and time.
bool readV3Answer(ByteView d, V3Session& v3, const oidtree::OID& subtree, AnswerInfo& info,
                  std::vector<uint32_t>& lastName, bool& report) {
  report = false;
  auto peek = peekSNMPVersion(d);
  if (!peek || peek->Version != kVersion3) return false;
  const ByteView msg = d.first(peek->End);
  auto h = decodeV3HeaderAndUSM(msg, peek->Pos, peek->End);
  if (!h) return false;
  info.requestID = static_cast<int32_t>(h->MsgID);
  ByteView scoped = msg;
  size_t pos = h->ScopedStart;
  if (h->MsgFlags & v3flags::kAuth) {
    if (!usm::verifyMessageDigest(v3.auth, v3.authKey, msg, h->AuthValueStart, h->AuthValueEnd, h->AuthParams)) {
      return false;
    }
  }
  if (h->MsgFlags & v3flags::kPriv) {
    auto enc = berReadOctetString(msg, h->ScopedStart);
    if (!enc) return false;
    auto p = usm::decryptScopedPDU(v3.priv, v3.privKey, h->EngineBoots, h->EngineTime, h->PrivParams, enc->Bytes);
    if (!p) return false;
    v3.plain.swap(*p);
    scoped = v3.plain;
    pos = 0;
  }
  auto seq = berReadTLV(scoped, pos);
  if (!seq) return false;
  const ByteView s = scoped.first(seq->ValueEnd);
  auto ce = berReadOctetString(s, seq->ValueStart);
  if (!ce) return false;
  auto cn = berReadOctetString(s, ce->Next);
  if (!cn) return false;
  auto pduHdr = berReadTLV(s, cn->Next);
  if (!pduHdr) return false;
  if (pduHdr->Tag == pdu::kReport) {
    // Only an authenticated report may move the clock.
    if (h->MsgFlags & v3flags::kAuth) v3.adopt(h->EngineBoots, h->EngineTime);
    report = true;
    return true;
  }
  const int32_t msgID = info.requestID;
  if (!readPDU(s, cn->Next, subtree, false, info, lastName)) return false;
  info.requestID = msgID;
  return true;
}

// RFC 3414 discovery: a reportable, unauthenticated request with an empty
// engine ID; the report names engine ID, boots and time.
bool discover(int fd, V3Session& v3) {
  const oidtree::VarBindList none;
  USMSecurityParams sec;
  V3MessageRecord m;
  m.MsgID = 0x7FFFFF00;
  m.MsgFlags = v3flags::kReportable;
  m.Security = &sec;
  m.PDU.Type = pdu::kGetRequest;
  m.PDU.RequestID = 1;
  m.PDU.VarBinds = &none;
  BerWriter w;
  if (!EncodeV3Message(w, m)) return false;
  std::vector<uint8_t> buf(65536);
  for (int attempt = 0; attempt < 10; ++attempt) {
    ::send(fd, w.Data(), w.Size(), 0);
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 500) <= 0) continue;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) continue;
    const ByteView d(buf.data(), static_cast<size_t>(n));
    auto peek = peekSNMPVersion(d);
    if (!peek || peek->Version != kVersion3) continue;
    auto h = decodeV3HeaderAndUSM(d, peek->Pos, peek->End);
    if (!h || h->EngineID.empty()) continue;
    v3.engineID.assign(h->EngineID.begin(), h->EngineID.end());
    v3.adopt(h->EngineBoots, h->EngineTime);
    return true;
  }
  return false;
}

bool parseProtocols(const Options& o, V3Session& v3) {
  if (o.auth == "SHA-256" || o.auth == "SHA256") v3.auth = usm::AuthProto::SHA256;
  else if (o.auth == "SHA" || o.auth == "SHA1") v3.auth = usm::AuthProto::SHA1;
  else if (o.auth == "MD5") v3.auth = usm::AuthProto::MD5;
  else return false;
  if (o.priv == "AES") v3.priv = usm::PrivProto::AES128;
  else if (o.priv == "DES") v3.priv = usm::PrivProto::DES;
  else if (o.priv == "none") v3.priv = usm::PrivProto::None;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseArgs(argc, argv, o)) {
    std::fprintf(stderr, "usage: see the comment at the top of snmpengine_loadgen_tool.cpp\n");
    return 2;
  }
  sockaddr_storage to{};
  socklen_t toLen = 0;
  if (!resolve(o.target, to, toLen)) {
    std::fprintf(stderr, "bad target %s\n", o.target.c_str());
    return 2;
  }
  const int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int buf = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), toLen) != 0) {
    std::perror("connect");
    return 1;
  }

  const oidtree::OID getOID = *oidtree::ParseOID(o.oid);
  const oidtree::OID subtree = *oidtree::ParseOID(o.subtree);
  const bool single = o.mode == "get" || o.mode == "set";
  const uint8_t pduType = o.mode == "get"       ? pdu::kGetRequest
                          : o.mode == "set"     ? pdu::kSetRequest
                          : o.mode == "getnext" ? pdu::kGetNextRequest
                                                : pdu::kGetBulkRequest;
  V3Session v3;
  if (o.v3) {
    if (!parseProtocols(o, v3)) {
      std::fprintf(stderr, "unknown --auth or --priv protocol\n");
      return 2;
    }
    if (!discover(fd, v3)) {
      std::fprintf(stderr, "SNMPv3 engine discovery at %s failed\n", o.target.c_str());
      return 1;
    }
    // Key derivation happens here, once, not per request.
    v3.authKey = *usm::deriveLocalizedKey(v3.auth, o.authPass, v3.engineID);
    if (v3.priv != usm::PrivProto::None) {
      v3.privKey = *usm::deriveLocalizedKey(v3.auth, o.privPass, v3.engineID);
      v3.privKey.resize(16);
    }
  }
  const std::string_view contextEngineID(reinterpret_cast<const char*>(v3.engineID.data()), v3.engineID.size());
  std::vector<Slot> slots(static_cast<size_t>(o.outstanding));
  for (auto& s : slots) s.cursor = single ? getOID : subtree;

  oidtree::VarBind setValue{getOID, oidtree::ber::kOctetString, o.value};
  if (o.type == "i") setValue = {getOID, oidtree::ber::kInteger, int64_t{std::stoll(o.value)}};
  BerWriter w;
  oidtree::VarBindList vbs;
  uint32_t nextID = 1;
  auto send = [&](size_t i) {
    Slot& s = slots[i];
    // The request ID carries the slot so an answer finds its slot directly.
    s.requestID = (nextID++ << 8 | static_cast<uint32_t>(i & 0xFF)) & 0x7FFFFFFF;
    vbs.clear();
    if (pduType == pdu::kSetRequest) vbs.Add(setValue);
    else vbs.Add(s.cursor);
    PDURecord p;
    p.Type = pduType;
    p.RequestID = s.requestID;
    p.ErrorStatus = 0;
    p.ErrorIndex = pduType == pdu::kGetBulkRequest ? o.maxRep : 0;
    p.VarBinds = &vbs;
    if (o.v3) {
      USMSecurityParams sec;
      sec.EngineID = v3.engineID;
      sec.EngineBoots = v3.boots;
      sec.EngineTime = v3.engineTime();
      sec.UserName = o.user;
      sec.AuthProto = v3.auth;
      sec.AuthKey = v3.authKey;
      sec.PrivProto = v3.priv;
      sec.PrivKey = v3.privKey;
      const uint64_t salt = ++v3.salt;
      for (size_t b = 0; b < 8; ++b) sec.PrivParams[b] = static_cast<uint8_t>(salt >> (56 - 8 * b));
      V3MessageRecord m;
      m.MsgID = s.requestID;
      m.MsgFlags = static_cast<uint8_t>(v3flags::kAuth | v3flags::kReportable |
                                        (v3.priv != usm::PrivProto::None ? v3flags::kPriv : 0));
      m.Security = &sec;
      m.ContextEngineID = contextEngineID;
      m.PDU = p;
      (void)EncodeV3Message(w, m);
    } else {
      (void)EncodeCommunityMessage(w, kVersion2c, o.community, p);
    }
    s.sentAt = Clock::now();
    s.busy = true;
    ::send(fd, w.Data(), w.Size(), 0);
  };
  if (o.outstanding > 256) {
    std::fprintf(stderr, "at most 256 outstanding requests\n");
    return 2;
  }

  std::vector<uint32_t> latUs;
  latUs.reserve(2'000'000);
  uint64_t answers = 0, varbinds = 0, lost = 0;
  std::vector<uint8_t> rbuf(65536);
  std::vector<uint32_t> lastName;
  const auto warmEnd = Clock::now() + std::chrono::milliseconds(300);
  const auto end = warmEnd + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (size_t i = 0; i < slots.size(); ++i) send(i);
  bool measuring = false;
  Clock::time_point measureStart;
  for (;;) {
    const auto now = Clock::now();
    if (!measuring && now >= warmEnd) {
      measuring = true;
      measureStart = now;
      answers = varbinds = lost = 0;
      latUs.clear();
    }
    if (now >= end) break;
    pollfd pfd{fd, POLLIN, 0};
    ::poll(&pfd, 1, 50);
    for (;;) {
      const ssize_t n = ::recv(fd, rbuf.data(), rbuf.size(), 0);
      if (n <= 0) break;
      AnswerInfo info;
      bool report = false;
      const ByteView answer(rbuf.data(), static_cast<size_t>(n));
      if (o.v3 ? !readV3Answer(answer, v3, subtree, info, lastName, report)
               : !readAnswer(answer, subtree, o.echo, info, lastName)) {
        continue;
      }
      const size_t i = static_cast<uint32_t>(info.requestID) & 0xFF;
      if (i >= slots.size() || !slots[i].busy || slots[i].requestID != static_cast<uint32_t>(info.requestID)) {
        continue;  // a late answer to a request already given up
      }
      Slot& s = slots[i];
      if (pduType == pdu::kSetRequest && info.refused) {
        ++lost;
        send(i);
        continue;
      }
      if (report) {  // the clock was out of the window: resend with the adopted time
        send(i);
        continue;
      }
      const auto t = Clock::now();
      latUs.push_back(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t - s.sentAt).count()));
      ++answers;
      varbinds += o.echo ? 1 : info.varbinds;
      s.busy = false;
      if (!single) {
        if (info.restart || o.echo) s.cursor = subtree;
        else s.cursor.ids() = lastName;
      }
      send(i);
    }
    // Requests without an answer for a second are counted lost and replaced.
    const auto t = Clock::now();
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].busy && t - slots[i].sentAt > std::chrono::seconds(1)) {
        ++lost;
        slots[i].cursor = single ? getOID : subtree;
        send(i);
      }
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - measureStart).count();
  std::sort(latUs.begin(), latUs.end());
  auto pct = [&](double q) -> unsigned {
    if (latUs.empty()) return 0;
    return latUs[std::min(latUs.size() - 1, static_cast<size_t>(q * static_cast<double>(latUs.size())))];
  };
  std::printf("%s %s %d %.0f %.0f %u %u %llu\n", o.label.c_str(), o.mode.c_str(), o.outstanding,
              static_cast<double>(answers) / secs, static_cast<double>(varbinds) / secs, pct(0.50), pct(0.99),
              static_cast<unsigned long long>(lost));
  ::close(fd);
  return 0;
}
