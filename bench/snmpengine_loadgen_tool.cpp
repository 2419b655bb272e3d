// SNMP v2c load generator: keeps N requests outstanding over one UDP socket
// and reports requests/s, varbinds/s and latency percentiles.
//
//   snmpengine_loadgen_tool --target 127.0.0.1:1161 --mode get|getnext|bulk
//       [--community public] [--outstanding 16] [--seconds 5]
//       [--oid 1.3.6.1.2.1.1.1.0] [--subtree 1.3.6.1.2.1.1] [--max-rep 20]
//       [--label name] [--echo]
//
// get:     GET of --oid.
// getnext: every outstanding slot walks --subtree with GETNEXT, starting over
//          when it leaves the subtree.
// bulk:    the same walk with GETBULK (non-repeaters 0, --max-rep).
// --echo:  the target echoes datagrams; an answer is matched by request ID
//          only (for the UDP ceiling).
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
  std::string label = "agent";
  bool echo = false;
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
    else if (a == "--label") o.label = next();
    else if (a == "--echo") o.echo = true;
    else return false;
  }
  return o.outstanding > 0 && (o.mode == "get" || o.mode == "getnext" || o.mode == "bulk");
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
};

bool readAnswer(ByteView d, const oidtree::OID& subtree, bool echo, AnswerInfo& info, std::vector<uint32_t>& lastName) {
  auto peek = peekSNMPVersion(d);
  if (!peek) return false;
  const ByteView msg = d.first(peek->End);
  auto c = berReadOctetString(msg, peek->Pos);
  if (!c) return false;
  auto hdr = berReadTLV(msg, c->Next);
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
  info.restart = es->Value != 0;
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
  const uint8_t pduType = o.mode == "get" ? pdu::kGetRequest
                          : o.mode == "getnext" ? pdu::kGetNextRequest
                                                : pdu::kGetBulkRequest;
  std::vector<Slot> slots(static_cast<size_t>(o.outstanding));
  for (auto& s : slots) s.cursor = o.mode == "get" ? getOID : subtree;

  BerWriter w;
  std::vector<oidtree::VarBind> vbs(1);
  uint32_t nextID = 1;
  auto send = [&](size_t i) {
    Slot& s = slots[i];
    // The request ID carries the slot so an answer finds its slot directly.
    s.requestID = (nextID++ << 8 | static_cast<uint32_t>(i & 0xFF)) & 0x7FFFFFFF;
    vbs[0].Oid = s.cursor;
    vbs[0].Type = tag::kNull;
    PDURecord p;
    p.Type = pduType;
    p.RequestID = s.requestID;
    p.ErrorStatus = 0;
    p.ErrorIndex = pduType == pdu::kGetBulkRequest ? o.maxRep : 0;
    p.VarBinds = &vbs;
    (void)EncodeCommunityMessage(w, kVersion2c, o.community, p);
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
      if (!readAnswer(ByteView(rbuf.data(), static_cast<size_t>(n)), subtree, o.echo, info, lastName)) continue;
      const size_t i = static_cast<uint32_t>(info.requestID) & 0xFF;
      if (i >= slots.size() || !slots[i].busy || slots[i].requestID != static_cast<uint32_t>(info.requestID)) {
        continue;  // a late answer to a request already given up
      }
      Slot& s = slots[i];
      const auto t = Clock::now();
      latUs.push_back(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t - s.sentAt).count()));
      ++answers;
      varbinds += o.echo ? 1 : info.varbinds;
      s.busy = false;
      if (o.mode != "get") {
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
        slots[i].cursor = o.mode == "get" ? getOID : subtree;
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
