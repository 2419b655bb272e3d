// The request path: serving loop, datagram handling with fault injection,
// SNMPv1/SNMPv2c handling and PDU execution.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "snmpengine/agent.h"
#include "snmpengine/agent_run.h"
#include "snmpengine/netaddr.h"
#include "snmpengine/v3message.h"

namespace snmpengine {

using oidtree::Arcs;
using oidtree::OID;
using oidtree::VarBindList;

namespace {

// Full OIDs of sysUpTime.0, snmpInPkts.0 and snmpInASNParseErrs.0. enrichDynamicSystemPDU swaps in
// live values for them at request time.
constexpr uint32_t kSysUpTime0[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
constexpr uint32_t kSnmpInPkts0[] = {1, 3, 6, 1, 2, 1, 11, 1, 0};
constexpr uint32_t kSnmpInASNParseErrs0[] = {1, 3, 6, 1, 2, 1, 11, 6, 0};
using errstatus::kNoSuchName;

// Exact match only: the length must equal N. So sysUpTime without its .0 instance, or any longer
// OID under it, does not match.
template <size_t N>
bool oidIs(Arcs oid, const uint32_t (&ids)[N]) {
  return oid.size() == N && std::equal(ids, ids + N, oid.begin());
}

// GETBULK's NonRepeaters and MaxRepetitions arrive as int64. A value such as 2^40 becomes INT_MAX
// instead of wrapping into some arbitrary or negative int.
int clampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The three SNMPv2 exception tags. SNMPv1 cannot carry them, so executePDU turns any of them into
// noSuchName for a v1 request.
bool isException(uint8_t type) {
  return type == tag::kNoSuchObject || type == tag::kNoSuchInstance || type == tag::kEndOfMibView;
}

}  // namespace

// Copies the three shared pointers under the shared lock. Holding them keeps this config, USM and
// tree alive for the whole datagram, even if Reconfigure or SetTree swaps them meanwhile. This is
// also why ReleaseRetiredTrees sees a tree in use as held.
Agent::Snapshot Agent::snapshot() const {
  std::shared_lock lock(mu_);
  return Snapshot{cfg_, usm_, tree_};
}

// Runs until the run is stopped. Every datagram of a batch is handled in order with this thread's
// one Worker, so its buffers are reused.
void Agent::serveConn(size_t socketIndex, std::shared_ptr<Run> run) {
  const platform::DatagramSocket& sock = run->sockets[socketIndex].Socket;
  Worker w;
  // Up to a batch of datagrams in and answers out per system call where the
  // OS allows it; answers are sent from `outs`, swapped with the worker's.
  using Batch = platform::DatagramBatch;
  auto batch = std::make_unique<Batch>();
  // Swapping a finished answer out of w.out keeps its bytes alive until SendReplies without
  // copying. The worker gets back an already grown buffer.
  auto outs = std::make_unique<BerWriter[]>(Batch::kSize);
  // Raised once the answer in the same slot of `outs` was sent.
  auto events = std::make_unique<std::optional<PacketEvent>[]>(Batch::kSize);
  int errorsInRow = 0;
  for (;;) {
    if (run->stopped.load(std::memory_order_relaxed)) break;
    const int n = sock.Receive(*batch);
    // Nothing pending: waits until the socket is readable or the run's wakeup fires, then checks
    // the stop flag again.
    if (n == 0) {
      sock.WaitReadable(*run->wake);
      continue;
    }
    // A negative count carries the error number, negated.
    if (n < 0) {
      const int err = -n;
      // Once stop is signalled, a receive error ends the loop instead of being retried.
      if (run->stopped.load()) break;
      // The socket itself is gone, so retrying would fail the same way forever.
      if (err == EBADF || err == ENOTSOCK) break;
      // Interrupted calls and errors reported for earlier sends (ICMP port
      // unreachable) do not concern the next datagram; an error that keeps
      // coming back is waited out instead of spinning on it.
      if (const int ms = receiveBackoffMs(++errorsInRow); ms > 0) {
        run->wake->WaitFor(ms);
      }
      continue;
    }
    // One good receive ends the error streak, so the next error starts the backoff over.
    errorsInRow = 0;
    size_t answers = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      const size_t len = batch->lens[i];
      // An empty datagram is skipped before handleDatagram, so it is not even counted in
      // snmpInPkts.
      if (len == 0) continue;
      const sockaddr* from = batch->sender(i);
      int64_t delayMs = 0;
      if (!handleDatagram(w, ByteView(batch->buf(i), len), from, delayMs)) continue;
      if (delayMs > 0) {
        // A delayed answer's event is raised now, when it is scheduled; the
        // sender reports only a send that fails.
        if (w.answerEvent) emitEvent(*w.answerEvent);
        run->delayed.Enqueue(sock, from, batch->fromLens[i], w.out.Data(), w.out.Size(),
                             DelayedSender::Clock::now() + std::chrono::milliseconds(delayMs),
                             std::move(w.answerEvent));
        // A moved-from optional still holds a value; resetting it keeps a stale event from
        // following the next answer.
        w.answerEvent.reset();
        continue;
      }
      std::swap(w.out, outs[answers]);
      events[answers] = std::move(w.answerEvent);
      w.answerEvent.reset();
      // Reply slot `answers` goes to the sender of datagram i. Slots fill densely even when
      // datagrams in between were dropped.
      batch->setReply(answers, i, outs[answers].Data(), outs[answers].Size());
      ++answers;
    }
    if (answers == 0) continue;
    // SendReplies leaves one error code per slot. Each slot's event is then raised, or replaced by
    // a DROP naming the error.
    sock.SendReplies(*batch, answers);
    for (size_t s = 0; s < answers; ++s) answerSent(events[s], batch->replyErr[s]);
  }
}

void Agent::answerSent(std::optional<PacketEvent>& ev, int err) const {
  if (!ev) return;
  // An answer that never left is not shown as answered.
  emitEvent(err == 0 ? std::move(*ev) : UnsentAnswerEvent(std::move(*ev), err));
  ev.reset();
}

std::optional<Agent::TestAnswer> Agent::HandleDatagramForTest(ByteView datagram, const sockaddr* from) {
  TestAnswer a;
  if (!HandleDatagramForTest(datagram, from, a.Bytes, a.DelayMs)) return std::nullopt;
  return a;
}

bool Agent::HandleDatagramForTest(ByteView datagram, const sockaddr* from, std::vector<uint8_t>& answer,
                                  int64_t& delayMs) {
  // Created on first use and kept, so successive test datagrams reuse buffers exactly as a serving
  // thread's Worker does.
  if (!testWorker_) testWorker_ = std::make_unique<Worker>();
  Worker& w = *testWorker_;
  delayMs = 0;
  if (!handleDatagram(w, datagram, from, delayMs)) return false;
  answer.assign(w.out.Data(), w.out.Data() + w.out.Size());
  // The event is raised as if the send succeeded, whatever delayMs is; a serving thread also
  // raises a delayed answer's event at once.
  answerSent(w.answerEvent, 0);
  return true;
}

bool Agent::handleDatagram(Worker& w, ByteView datagram, const sockaddr* from, int64_t& delayMs) {
  // Counted before faults and decoding, so dropped and malformed datagrams still show in
  // snmpInPkts.
  inPkts_.fetch_add(1, std::memory_order_relaxed);
  w.answerEvent.reset();
  // One snapshot for the whole datagram: fault settings, version mode, communities, USM and tree
  // all come from the same moment.
  const Snapshot snap = snapshot();

  const FaultConfig& faults = snap.cfg->Faults;
  // hasEventSink is checked first so the summary string is built only when someone listens.
  if (faults.CommLost) {
    if (hasEventSink()) emitDrop(from, "", "Comm Lost active \u2014 dropped SNMP request silently (SNMP Timeout)");
    return false;
  }
  // randPercent gives 0..99. With 25% configured, the draws 0..24 drop, which is 25 of 100 values;
  // 0% never drops.
  if (faults.PacketDropPct > 0 && randPercent() < faults.PacketDropPct) {
    if (hasEventSink()) {
      emitDrop(from, "", "UDP Packet Drop (" + std::to_string(faults.PacketDropPct) + "% fault injection)");
    }
    return false;
  }
  // The configured latency applies to every answer produced below; 0 means the serving thread
  // sends it in its batch.
  delayMs = faults.LatencyMs;

  // A datagram that does not even yield a version is counted as a parse error and dropped. A
  // decodable but unknown version falls to the default case and is dropped uncounted.
  auto peek = peekSNMPVersion(datagram);
  if (!peek) {
    inASNParseErrs_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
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
  // In v3-only mode, v1 and v2c are refused with a DROP event. In v1-only mode a v2c packet is
  // dropped without any event.
  if (mode == kVersionV3) {
    if (hasEventSink()) {
      emitDrop(from, versionText,
               std::string("Rejected SNMP") + versionText + " packet (instance configured for SNMPv3 only)");
    }
    return false;
  }
  if (mode == kVersionV1 && version != kVersion1) return false;

  // Decodes into the Worker's reused PDU, so its storage carries over between datagrams.
  auto community = decodeCommunityAndPDU(datagram, pos, end, w.pdu);
  if (!community) {
    inASNParseErrs_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const ::snmpengine::Config& cfg = *snap.cfg;
  bool writer = false;
  // The read community is tried first. The write community is considered only when configured
  // non-empty, and matching it makes this sender a writer.
  if (*community != cfg.ReadCommunity) {
    writer = !cfg.WriteCommunity.empty() && *community == cfg.WriteCommunity;
    if (!writer) {
      // The community the manager sent is what one needs to see when a poller
      // is set up wrong; it is shown quoted and cut, never as raw bytes.
      if (hasEventSink()) {
        emitDrop(from, versionText,
                 "Authentication failed: community mismatch (received " + common::Quote(community->substr(0, 64)) + ")");
      }
      return false;
    }
  }
  // Only a SET fills the principal. For other PDUs the Worker keeps whatever the last SET left
  // there.
  if (w.pdu.PDUType == pdu::kSetRequest) {
    w.principal.anyWriter = cfg.WritesConfigured();
    w.principal.mayWrite = writer;
    w.principal.who = version == kVersion1 ? (writer ? "v1 write community" : "v1 read community")
                                           : (writer ? "v2c write community" : "v2c read community");
    w.principal.from = from;
  }

  ExecResult r = executePDU(w, version, *snap.tree, *snap.usm);
  // Not handled means the PDU type gets no answer, for example a GETBULK in SNMPv1 or a Response.
  if (!r.Handled) return false;
  // Captures r and w.vbs by reference, so fitAnswer can change the error status and varbinds and
  // encode again with the same call.
  auto encode = [&] {
    PDURecord resp;
    resp.Type = pdu::kResponse;
    resp.RequestID = w.pdu.RequestID;
    resp.ErrorStatus = r.ErrorStatus;
    resp.ErrorIndex = r.ErrorIndex;
    resp.VarBinds = &w.vbs;
    return EncodeCommunityMessage(w.out, version, *community, resp);
  };
  // The limit is the largest UDP payload reachable at the sender's address.
  if (!fitAnswer(w, r, version, MaxUDPPayload(from), encode)) return false;
  setAnswerEvent(w, from, versionText, version == kVersion1 ? "SNMPv1" : "SNMPv2c", {}, r);
  return true;
}

// RFC 3416 4.2: an answer that would not fit what the manager can receive
// (`limit` bytes) becomes tooBig without varbinds (SNMPv1: with the
// request's, RFC 1157 4.1.2), except a GETBULK answer, which loses varbinds
// from its end until it fits (4.2.3). An answer the
// encoder cannot build (a value that got past the tree's checks) becomes
// genErr at the first varbind it cannot carry (4.2.1), so no request goes
// unanswered.
bool Agent::fitAnswer(Worker& w, ExecResult& r, int64_t version, size_t limit, EncodeRef encode) const {
  if (!encode()) {
    // Finds the first varbind whose encoded size cannot be computed. With three varbinds and the
    // third bad, bad is 2 and ErrorIndex is 3. If none fails alone, the index is one past the
    // last.
    size_t bad = 0;
    while (bad < w.vbs.size() && EncodedVarBindSize(w.vbs, bad)) ++bad;
    r.ErrorStatus = errstatus::kGenErr;
    r.ErrorIndex = static_cast<int32_t>(std::min<size_t>(bad + 1, INT32_MAX));
    buildNullVarBinds(w.pdu.OIDs, w.vbs);
    // Even the Null-valued copy of the request cannot be encoded: no answer is sent.
    if (!encode()) return false;
  }
  if (w.out.Size() <= limit) return true;
  if (w.pdu.PDUType == pdu::kGetBulkRequest) {
    // Pops varbinds from the end until their encoded sizes cover the excess, then encodes again.
    // For example, 1500 bytes against a 1472 limit drops trailing varbinds worth at least 28
    // bytes. value_or(1) still makes progress when a size is unknown.
    while (w.out.Size() > limit && !w.vbs.empty()) {
      const size_t excess = w.out.Size() - limit;
      size_t dropped = 0;
      while (!w.vbs.empty() && dropped < excess) {
        dropped += EncodedVarBindSize(w.vbs, w.vbs.size() - 1).value_or(1);
        w.vbs.PopBack();
        ++r.Cut;
      }
      if (!encode()) return false;
    }
    // A GETBULK cut down to nothing falls through to tooBig.
    if (!w.vbs.empty()) return true;
  }
  r.ErrorStatus = errstatus::kTooBig;
  r.ErrorIndex = 0;
  r.Cut = 0;
  // SNMPv1 echoes the request's OIDs with Null values; later versions send an empty list. If even
  // that exceeds the limit, no answer is sent.
  if (version == kVersion1) {
    buildNullVarBinds(w.pdu.OIDs, w.vbs);
  } else {
    w.vbs.clear();
  }
  return encode() && w.out.Size() <= limit;
}

void Agent::setAnswerEvent(Worker& w, const sockaddr* from, const char* version, std::string_view head,
                           std::string_view level, const ExecResult& r) const {
  // Without an event sink no event is built, so no text or varbind copy is made per request.
  if (!hasEventSink()) return;
  PacketEvent& ev = w.answerEvent.emplace();
  ev.Category = kCategorySNMP;
  ev.Operation = r.Operation;
  ev.Version = version;
  ev.RemoteAddr = UDPAddrText(from);
  ev.PrimaryOID = w.pdu.OIDs.empty() ? std::string() : w.pdu.OIDs.At(0).String();
  ev.VarBindCount = static_cast<int64_t>(w.vbs.size());
  ev.ErrorStatus = r.ErrorStatus;
  ev.ErrorIndex = r.ErrorIndex;
  if (!w.vbs.empty()) {
    // A raw copy in a few allocations; text is made only if someone reads it.
    ev.VarBinds = std::make_shared<const oidtree::VarBindList>(w.vbs.FirstOf(kEventVarBinds));
  }
  ev.Summary = std::string(head);
  if (!level.empty()) ev.Summary.append(" (").append(level).append(")");
  ev.Summary.append(" ").append(r.Operation).append(" ").append(ev.PrimaryOID);
  // The first matching case wins. A SET with a detail names its principal. A SET error without a
  // detail is shown as a read-only refusal. Only then tooBig, genErr, or the varbind count with
  // any GETBULK cut.
  if (w.pdu.PDUType == pdu::kSetRequest && !w.setDetail.empty()) {
    ev.Summary += " by " + w.principal.who + ": " + w.setDetail;
  } else if (w.pdu.PDUType == pdu::kSetRequest && r.ErrorStatus != 0) {
    ev.Summary += std::string(" refused (read-only agent): ") + ErrorStatusName(r.ErrorStatus);
  } else if (r.ErrorStatus == errstatus::kTooBig) {
    ev.Summary += " answered tooBig: the answer exceeds the manager's maximum message size";
  } else if (r.ErrorStatus == errstatus::kGenErr) {
    ev.Summary += " answered genErr: varbind " + std::to_string(r.ErrorIndex) + " cannot be encoded";
  } else {
    ev.Summary += " (" + std::to_string(w.vbs.size()) + " VarBinds)";
    if (r.Cut > 0) ev.Summary += ", " + std::to_string(r.Cut) + " more cut to fit the maximum message size";
  }
}

Agent::ExecResult Agent::executePDU(Worker& w, int64_t version, const oidtree::Tree& tree,
                                    const compiledUSM& u) const {
  const parsedPDU& p = w.pdu;
  VarBindList& out = w.vbs;
  // The answer list is cleared first, since the Worker reuses it from the last datagram.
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
        // A wrong instance of an engine object is missing as an instance.
        if (out.Type(i) == tag::kNoSuchObject && belowEngineObject(out.Name(i))) {
          out.SetNumber(i, tag::kNoSuchInstance, 0);
        }
        // Enriched before the v1 check so engine objects carry their live value. A Counter64 also
        // fails v1, which cannot carry it.
        enrichDynamicSystemPDU(out, i, u);
        if (v1 && (isException(out.Type(i)) || out.Type(i) == tag::kCounter64)) {
          failV1(i);
          break;
        }
      }
      return r;
    case pdu::kGetNextRequest:
      r.Operation = "GETNEXT";
      r.Handled = true;
      tree.GetNextVarBinds(p.OIDs, v1, engineObjectNames(), out);
      for (size_t i = 0; i < out.size(); ++i) {
        // For GETNEXT the exception check comes before enrichment, so a v1 request stops at the
        // first exception without touching it.
        if (v1 && isException(out.Type(i))) {
          failV1(i);
          break;
        }
        enrichDynamicSystemPDU(out, i, u);
      }
      return r;
    case pdu::kGetBulkRequest: {
      // SNMPv1 has no GETBULK: Handled stays false and nothing is answered.
      if (v1) return r;
      r.Operation = "GETBULK";
      r.Handled = true;
      // Whatever the manager asks, the tree returns at most kMaxBulkResults varbinds.
      tree.GetBulkVarBinds(p.OIDs, clampToInt(p.NonRepeaters), clampToInt(p.MaxRepetitions), kMaxBulkResults,
                           engineObjectNames(), out);
      for (size_t i = 0; i < out.size(); ++i) enrichDynamicSystemPDU(out, i, u);
      return r;
    }
    case pdu::kSetRequest:
      return executeSet(w, version, tree);
    default:
      // Responses, reports, traps and unknown PDUs are not for an agent
      // (RFC 3412 7.2): dropped without an answer.
      return r;
  }
}

void Agent::fillEngineObject(EngineObject o, const compiledUSM& u, VarBindList& vbs, size_t i) const {
  // The statistics go out as Counter32 from relaxed loads. Each value is read at request time, not
  // under any lock.
  auto counter = [&](const std::atomic<uint32_t>& c) {
    vbs.SetNumber(i, tag::kCounter32, c.load(std::memory_order_relaxed));
  };
  switch (o) {
    case EngineObject::EngineID:
      vbs.SetBytes(i, tag::kOctetString,
                   std::string_view(reinterpret_cast<const char*>(u.engineIDRaw.data()), u.engineIDRaw.size()));
      return;
    case EngineObject::EngineBoots:
      vbs.SetNumber(i, tag::kInteger, static_cast<uint64_t>(int64_t{u.engineBoots}));
      return;
    case EngineObject::EngineTime:
      vbs.SetNumber(i, tag::kInteger, static_cast<uint64_t>(int64_t{EngineTime()}));
      return;
    case EngineObject::MaxMessageSize:
      vbs.SetNumber(i, tag::kInteger, static_cast<uint64_t>(int64_t{kV3MsgMaxSize}));
      return;
    case EngineObject::UnknownSecurityModels: return counter(unknownSecurityModels_);
    case EngineObject::InvalidMsgs: return counter(invalidMsgs_);
    case EngineObject::UnknownContexts: return counter(unknownContexts_);
    case EngineObject::UnsupportedSecLevels: return counter(unsupportedSecLevels_);
    case EngineObject::NotInTimeWindows: return counter(notInTimeWindows_);
    case EngineObject::UnknownUserNames: return counter(unknownUserNames_);
    case EngineObject::UnknownEngineIDs: return counter(unknownEngineIDs_);
    case EngineObject::WrongDigests: return counter(wrongDigests_);
    case EngineObject::DecryptionErrors: return counter(decryptionErrors_);
  }
}

// A value is replaced only when both the OID and the tree's stored type match. snmpInPkts is
// truncated to 32 bits, wrapping like a Counter32: 2^32+5 reads as 5.
void Agent::enrichDynamicSystemPDU(VarBindList& vbs, size_t i, const compiledUSM& u) const {
  const uint8_t type = vbs.Type(i);
  if (type == tag::kTimeTicks && oidIs(vbs.Name(i), kSysUpTime0)) {
    vbs.SetNumber(i, type, SysUpTimeHundredths());
  } else if (type == tag::kCounter32 && oidIs(vbs.Name(i), kSnmpInPkts0)) {
    vbs.SetNumber(i, type, static_cast<uint32_t>(inPkts_.load(std::memory_order_relaxed)));
  } else if (type == tag::kCounter32 && oidIs(vbs.Name(i), kSnmpInASNParseErrs0)) {
    vbs.SetNumber(i, type, inASNParseErrs_.load(std::memory_order_relaxed));
  } else if (type != tag::kEndOfMibView) {
    // Engine objects answer whatever the tree holds (a GET finds them
    // missing there); the name of an endOfMibView is no answer.
    if (const auto o = engineObjectAt(vbs.Name(i))) fillEngineObject(*o, u, vbs, i);
  }
}

// Replaces the whole list with one Null varbind per request OID, in request order.
void Agent::buildNullVarBinds(const oidtree::OIDList& oids, VarBindList& out) {
  out.clear();
  for (size_t i = 0; i < oids.size(); ++i) out.Add(oids[i], tag::kNull);
}

int Agent::randPercent() {
  // Serving threads share one generator, so draws are serialised under rngMu_.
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

// The event callback runs without mu_ held. Stop takes mu_ exclusively and may be called from
// inside a callback, so holding it here would deadlock. mu_ is taken shared only to fill a missing
// instance ID or name.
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
