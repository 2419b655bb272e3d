// The request path: serving loop, datagram handling with fault injection,
// SNMPv1/SNMPv2c handling and PDU execution.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <climits>
#include <mutex>

#include "snmpengine/agent.h"
#include "snmpengine/agent_run.h"
#include "snmpengine/netaddr.h"

namespace snmpengine {

using oidtree::OID;
using oidtree::VarBind;

namespace {

constexpr uint32_t kSysUpTime0[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
constexpr uint32_t kSnmpInPkts0[] = {1, 3, 6, 1, 2, 1, 11, 1, 0};
constexpr int32_t kNoSuchName = 2;

template <size_t N>
bool oidIs(const OID& oid, const uint32_t (&ids)[N]) {
  return oid.size() == N && std::equal(ids, ids + N, oid.ids().begin());
}

int clampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

bool isException(uint8_t type) {
  return type == tag::kNoSuchObject || type == tag::kNoSuchInstance || type == tag::kEndOfMibView;
}

}  // namespace

Agent::Snapshot Agent::snapshot() const {
  std::shared_lock lock(mu_);
  return Snapshot{cfg_, usm_, tree_};
}

namespace {

constexpr size_t kBatch = 16;
constexpr size_t kMaxDatagram = 65535;

// Up to kBatch datagrams in and answers out per system call. The receive
// buffers are left uninitialised, so only the pages datagrams actually land
// in are ever touched.
struct Batch {
  std::unique_ptr<uint8_t[]> bufs{new uint8_t[kBatch * kMaxDatagram]};
  sockaddr_storage from[kBatch];
  iovec recvIov[kBatch];
  mmsghdr recvMsgs[kBatch];
  BerWriter outs[kBatch];
  iovec sendIov[kBatch];
  mmsghdr sendMsgs[kBatch];

  uint8_t* buf(size_t i) { return bufs.get() + i * kMaxDatagram; }
  void armReceive() {
    for (size_t i = 0; i < kBatch; ++i) {
      recvIov[i] = {buf(i), kMaxDatagram};
      recvMsgs[i] = {};
      recvMsgs[i].msg_hdr.msg_name = &from[i];
      recvMsgs[i].msg_hdr.msg_namelen = sizeof from[i];
      recvMsgs[i].msg_hdr.msg_iov = &recvIov[i];
      recvMsgs[i].msg_hdr.msg_iovlen = 1;
    }
  }
  void addAnswer(size_t slot, size_t i) {
    sendIov[slot] = {const_cast<uint8_t*>(outs[slot].Data()), outs[slot].Size()};
    sendMsgs[slot] = {};
    sendMsgs[slot].msg_hdr.msg_name = &from[i];
    sendMsgs[slot].msg_hdr.msg_namelen = recvMsgs[i].msg_hdr.msg_namelen;
    sendMsgs[slot].msg_hdr.msg_iov = &sendIov[slot];
    sendMsgs[slot].msg_hdr.msg_iovlen = 1;
  }
  // Send errors are ignored: an answer that cannot go out is skipped.
  void flush(int fd, size_t count) {
    size_t sent = 0;
    while (sent < count) {
      const int r = ::sendmmsg(fd, sendMsgs + sent, static_cast<unsigned>(count - sent), MSG_NOSIGNAL);
      if (r > 0) {
        sent += static_cast<size_t>(r);
      } else if (!(r < 0 && errno == EINTR)) {
        ++sent;
      }
    }
  }
};

}  // namespace

void Agent::serveConn(size_t socketIndex, std::shared_ptr<Run> run) {
  const int fd = run->sockets[socketIndex].Fd;
  Worker w;
  auto batch = std::make_unique<Batch>();
  for (;;) {
    if (run->stopped.load(std::memory_order_relaxed)) break;
    batch->armReceive();
    const int n = ::recvmmsg(fd, batch->recvMsgs, kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {run->wakeRead, POLLIN, 0}};
        ::poll(fds, 2, -1);
        continue;
      }
      if (run->stopped.load()) break;
      if (err == EBADF || err == ENOTSOCK) break;
      // Interrupted calls and errors reported for earlier sends (ICMP port
      // unreachable) do not concern the next datagram.
      continue;
    }
    size_t answers = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      const size_t len = batch->recvMsgs[i].msg_len;
      if (len == 0) continue;
      const auto* from = reinterpret_cast<const sockaddr*>(&batch->from[i]);
      int64_t delayMs = 0;
      if (!handleDatagram(w, ByteView(batch->buf(i), len), from, delayMs)) continue;
      if (delayMs > 0) {
        run->delayed.Enqueue(fd, from, batch->recvMsgs[i].msg_hdr.msg_namelen, w.out.Data(), w.out.Size(),
                             DelayedSender::Clock::now() + std::chrono::milliseconds(delayMs));
        continue;
      }
      std::swap(w.out, batch->outs[answers]);
      batch->addAnswer(answers, i);
      ++answers;
    }
    if (answers > 0) batch->flush(fd, answers);
  }
}

std::optional<Agent::TestAnswer> Agent::HandleDatagramForTest(ByteView datagram, const sockaddr* from) {
  Worker w;
  int64_t delayMs = 0;
  if (!handleDatagram(w, datagram, from, delayMs)) return std::nullopt;
  return TestAnswer{w.out.Bytes(), delayMs};
}

bool Agent::handleDatagram(Worker& w, ByteView datagram, const sockaddr* from, int64_t& delayMs) {
  inPkts_.fetch_add(1, std::memory_order_relaxed);
  const Snapshot snap = snapshot();

  const FaultConfig& faults = snap.cfg->Faults;
  if (faults.CommLost) {
    if (hasEventSink()) emitDrop(from, "", "Comm Lost active \u2014 dropped SNMP request silently (SNMP Timeout)");
    return false;
  }
  if (faults.PacketDropPct > 0 && randPercent() < faults.PacketDropPct) {
    if (hasEventSink()) {
      emitDrop(from, "", "UDP Packet Drop (" + std::to_string(faults.PacketDropPct) + "% fault injection)");
    }
    return false;
  }
  delayMs = faults.LatencyMs;

  auto peek = peekSNMPVersion(datagram);
  if (!peek) return false;
  switch (peek->Version) {
    case kVersion1:
    case kVersion2c:
      return handleV1V2c(w, datagram, peek->Version, peek->Pos, peek->End, from, snap);
    case kVersion3:
      return handleV3(w, datagram, peek->Pos, peek->End, from, snap);
    default:
      return false;
  }
}

bool Agent::handleV1V2c(Worker& w, ByteView datagram, int64_t version, size_t pos, size_t end,
                        const sockaddr* from, const Snapshot& snap) {
  const char* versionText = version == kVersion1 ? "v1" : "v2c";
  const std::string& mode = snap.cfg->VersionMode;
  if (mode == kVersionV3) {
    if (hasEventSink()) {
      emitDrop(from, versionText,
               std::string("Rejected SNMP") + versionText + " packet (instance configured for SNMPv3 only)");
    }
    return false;
  }
  if (mode == kVersionV1 && version != kVersion1) return false;

  auto community = decodeCommunityAndPDU(datagram, pos, end, w.pdu);
  if (!community) return false;
  if (*community != snap.cfg->ReadCommunity) {
    if (hasEventSink()) emitDrop(from, versionText, "Authentication failed: community mismatch");
    return false;
  }

  const ExecResult r = executePDU(w.pdu, version, *snap.tree, w.vbs);
  if (!r.Handled) return false;
  PDURecord resp;
  resp.Type = pdu::kResponse;
  resp.RequestID = w.pdu.RequestID;
  resp.ErrorStatus = r.ErrorStatus;
  resp.ErrorIndex = r.ErrorIndex;
  resp.VarBinds = &w.vbs;
  if (!EncodeCommunityMessage(w.out, version, *community, resp)) return false;

  if (hasEventSink()) {
    PacketEvent ev;
    ev.Category = kCategorySNMP;
    ev.Operation = r.Operation;
    ev.Version = versionText;
    ev.RemoteAddr = UDPAddrText(from);
    ev.PrimaryOID = w.pdu.OIDs.empty() ? std::string() : w.pdu.OIDs.front().String();
    ev.VarBindCount = static_cast<int64_t>(w.vbs.size());
    ev.Summary = std::string("SNMP") + versionText + " " + r.Operation + " " + ev.PrimaryOID + " (" +
                 std::to_string(w.vbs.size()) + " VarBinds)";
    emitEvent(std::move(ev));
  }
  return true;
}

Agent::ExecResult Agent::executePDU(const parsedPDU& p, int64_t version, const oidtree::Tree& tree,
                                    std::vector<VarBind>& out) const {
  out.clear();
  ExecResult r;
  const bool v1 = version == kVersion1;
  // SNMPv1 has no exception values: the first OID without an answer fails the
  // whole request with noSuchName, and the varbinds go back with Null values.
  auto failV1 = [&](size_t i) {
    r.ErrorStatus = kNoSuchName;
    r.ErrorIndex = static_cast<int32_t>(std::min<size_t>(i + 1, INT32_MAX));
    buildNullVarBinds(p.OIDs, out);
  };
  switch (p.PDUType) {
    case pdu::kGetRequest:
      r.Operation = "GET";
      r.Handled = true;
      tree.GetVarBinds(p.OIDs, out);
      for (size_t i = 0; i < out.size(); ++i) {
        if (v1 && (isException(out[i].Type) || out[i].Type == tag::kCounter64)) {
          failV1(i);
          break;
        }
        enrichDynamicSystemPDU(out[i]);
      }
      return r;
    case pdu::kGetNextRequest:
      r.Operation = "GETNEXT";
      r.Handled = true;
      tree.GetNextVarBinds(p.OIDs, v1, out);
      for (size_t i = 0; i < out.size(); ++i) {
        if (v1 && isException(out[i].Type)) {
          failV1(i);
          break;
        }
        enrichDynamicSystemPDU(out[i]);
      }
      return r;
    case pdu::kGetBulkRequest:
      if (v1) return r;
      r.Operation = "GETBULK";
      r.Handled = true;
      tree.GetBulkVarBinds(p.OIDs, clampToInt(p.NonRepeaters), clampToInt(p.MaxRepetitions), kMaxBulkResults, out);
      for (auto& vb : out) enrichDynamicSystemPDU(vb);
      return r;
    default:
      return r;
  }
}

void Agent::enrichDynamicSystemPDU(VarBind& vb) const {
  if (vb.Type == tag::kTimeTicks && oidIs(vb.Oid, kSysUpTime0)) {
    vb.Value = uint64_t{SysUpTimeHundredths()};
  } else if (vb.Type == tag::kCounter32 && oidIs(vb.Oid, kSnmpInPkts0)) {
    vb.Value = uint64_t{static_cast<uint32_t>(inPkts_.load(std::memory_order_relaxed))};
  }
}

void Agent::buildNullVarBinds(const std::vector<OID>& oids, std::vector<VarBind>& out) {
  out.clear();
  out.reserve(oids.size());
  for (const OID& o : oids) {
    VarBind vb;
    vb.Oid = o;
    vb.Type = tag::kNull;
    out.push_back(std::move(vb));
  }
}

int Agent::randPercent() {
  std::lock_guard lock(rngMu_);
  return static_cast<int>(std::uniform_int_distribution<int>(0, 99)(rng_));
}

void Agent::emitDrop(const sockaddr* from, const char* version, std::string summary) const {
  if (!hasEventSink()) return;
  PacketEvent ev;
  ev.Category = kCategoryDrop;
  ev.Operation = "DROP";
  ev.Version = version;
  ev.RemoteAddr = UDPAddrText(from);
  ev.Summary = std::move(summary);
  emitEvent(std::move(ev));
}

void Agent::emitEvent(PacketEvent ev) const {
  if (!onEvent_) return;
  if (ev.TimestampUTC == common::SystemTime{}) ev.TimestampUTC = std::chrono::system_clock::now();
  if (ev.InstanceID.empty() || ev.InstanceName.empty()) {
    std::shared_lock lock(mu_);
    if (ev.InstanceID.empty()) ev.InstanceID = cfg_->InstanceID;
    if (ev.InstanceName.empty()) ev.InstanceName = cfg_->InstanceName;
  }
  onEvent_(ev);
}

}  // namespace snmpengine
