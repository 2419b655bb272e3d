// SNMPv3 request handling under the user-based security model (RFC 3414) for
// the one configured user: engine-ID discovery, user and security-level
// checks, digest and time window, decryption, execution and the
// authenticated, encrypted response. Every USM failure counts in its
// statistic and is answered with a Report PDU when the request is reportable:
// by its PDU type when the scoped PDU can be read (RFC 3412 6.4), by its
// reportable flag only when it cannot.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/per_thread.h"
#include "common/text.h"
#include "snmpengine/agent.h"
#include "snmpengine/netaddr.h"
#include "snmpengine/security_params.h"
#include "snmpengine/usm_crypto.h"
#include "snmpengine/v3message.h"

namespace snmpengine {

namespace {

// usmStats* instances (SNMP-USER-BASED-SM-MIB).
const oidtree::OID kUnsupportedSecLevels{1, 3, 6, 1, 6, 3, 15, 1, 1, 1, 0};
const oidtree::OID kNotInTimeWindows{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
const oidtree::OID kUnknownUserNames{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0};
const oidtree::OID kUnknownEngineIDs{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const oidtree::OID kWrongDigests{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0};
const oidtree::OID kDecryptionErrors{1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0};
const oidtree::OID kUnknownSecurityModels{1, 3, 6, 1, 6, 3, 11, 2, 1, 1, 0};
const oidtree::OID kUnknownContexts{1, 3, 6, 1, 6, 3, 12, 1, 5, 0};

// Accepted distance between the manager's notion of our engine time and ours.
constexpr int64_t kTimeWindowSeconds = 150;

const char* levelName(bool auth, bool priv) {
  return priv ? kAuthPriv : auth ? kAuthNoPriv : kNoAuthNoPriv;
}

bool levelMatches(const std::string& level, bool auth, bool priv) {
  if (level == kAuthPriv) return auth && priv;
  if (level == kAuthNoPriv) return auth && !priv;
  if (level == kNoAuthNoPriv) return !auth && !priv;
  return false;
}

// The Confirmed Class (RFC 3411 2.8): the PDUs that expect an answer, and
// so a report when they cannot get one.
bool confirmedClass(uint8_t type) {
  return type == pdu::kGetRequest || type == pdu::kGetNextRequest || type == pdu::kGetBulkRequest ||
         type == pdu::kSetRequest || type == pdu::kInformRequest;
}

std::string_view bytesText(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Plaintext of the scoped PDU being handled, one buffer per serving thread.
struct PlaintextTag;
common::Bytes& plaintextScratch() { return common::PerThread<common::Bytes, PlaintextTag>::Get(); }

// A Report PDU carrying one usmStats counter, sent with `flags` (never
// reportable) as `user`.
bool marshalV3Report(BerWriter& out, compiledUSM& u, uint32_t engineTime, uint32_t msgID, uint32_t requestID,
                     std::string_view user, std::string_view contextName, uint8_t flags,
                     const oidtree::OID& counterOID, uint32_t value) {
  flags &= static_cast<uint8_t>(~v3flags::kReportable);
  const USMSecurityParams sec = buildSecurityParams(u, flags, user, engineTime);
  oidtree::VarBindList vbs;
  vbs.Add(counterOID);
  vbs.SetNumber(0, oidtree::ber::kCounter32, value);
  V3MessageRecord m;
  m.MsgID = msgID;
  m.MsgFlags = flags;
  m.Security = &sec;
  m.ContextEngineID = bytesText(u.engineIDRaw);
  m.ContextName = contextName;
  m.PDU.Type = pdu::kReport;
  m.PDU.RequestID = requestID;
  m.PDU.VarBinds = &vbs;
  return EncodeV3Message(out, m).ok();
}

}  // namespace

bool Agent::handleV3(Worker& w, ByteView datagram, size_t pos, size_t end, const sockaddr* from,
                     const Snapshot& snap) {
  const ::snmpengine::Config& cfg = *snap.cfg;
  if (cfg.VersionMode != kVersionV3 && cfg.VersionMode != kVersionAll) {
    if (hasEventSink()) emitDrop(from, "v3", "Dropped SNMPv3 request (SNMPv3 disabled on this UPS)");
    return false;
  }
  auto hr = decodeV3HeaderAndUSM(datagram, pos, end);
  if (!hr) {
    inASNParseErrs_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const parsedV3Header& h = *hr;
  // Privacy without authentication is no security level (RFC 3412 7.2 step
  // 5): counted and dropped without a report.
  if ((h.MsgFlags & (v3flags::kAuth | v3flags::kPriv)) == v3flags::kPriv) {
    invalidMsgs_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  compiledUSM& u = *snap.usm;
  const ByteView msg = datagram.first(end);
  const bool flaggedReportable = (h.MsgFlags & v3flags::kReportable) != 0;
  const bool auth = (h.MsgFlags & v3flags::kAuth) != 0;
  const bool priv = (h.MsgFlags & v3flags::kPriv) != 0;

  // Whether the scoped PDU travels in the clear and decodes (into w.pdu);
  // read once, when a failure is to be reported.
  std::optional<bool> plainDecoded;
  auto plainPDU = [&] {
    if (!plainDecoded) plainDecoded = !priv && decodeScopedPDU(msg, h.ScopedStart, w.pdu).ok();
    return *plainDecoded;
  };
  // Whether a failure is reported: the PDU's type decides when it can be
  // read (`plain`: it is not known to be unreadable), the flag otherwise.
  auto reportable = [&](bool plain) {
    if (plain && plainPDU()) return confirmedClass(w.pdu.PDUType);
    return flaggedReportable;
  };
  // Report with the given flags and user; request ID and context name of
  // a plaintext scoped PDU that decodes, otherwise 0 and an empty name.
  auto report = [&](const oidtree::OID& counterOID, uint32_t value, uint8_t flags, std::string_view user,
                    bool plain) -> bool {
    if (!reportable(plain)) return false;
    uint32_t requestID = 0;
    std::string_view contextName;
    if (plain && plainPDU()) {
      requestID = w.pdu.RequestID;
      contextName = w.pdu.ContextName;
    }
    return marshalV3Report(w.out, u, EngineTime(), h.MsgID, requestID, user, contextName, flags, counterOID, value);
  };
  // Raised once the report has been sent.
  auto reportEvent = [&](const char* primaryOID, std::string summary) {
    if (!hasEventSink()) return;
    PacketEvent& ev = w.answerEvent.emplace();
    ev.Category = kCategorySNMP;
    ev.Operation = "REPORT";
    ev.Version = "v3";
    ev.RemoteAddr = UDPAddrText(from);
    ev.PrimaryOID = primaryOID;
    ev.VarBindCount = 1;
    ev.Summary = std::move(summary);
  };

  // A refused request, reported (or dropped when it may not be) with the
  // reason the manager's user needs to see in the inspector.
  auto refuse = [&](const oidtree::OID& counterOID, uint32_t value, uint8_t flags, std::string_view user, bool plain,
                    std::string reason) -> bool {
    const bool sent = report(counterOID, value, flags, user, plain);
    if (!hasEventSink()) return sent;
    if (sent) {
      const std::string oid = counterOID.String();
      reportEvent(oid.c_str(), "SNMPv3 report: " + reason);
    } else {
      emitDrop(from, "v3", "Dropped SNMPv3 request: " + reason);
    }
    return sent;
  };

  // Only the user-based security model is known here (RFC 3412 7.2 step 3).
  if (h.SecurityModel != kSecurityModelUSM) {
    const uint32_t n = unknownSecurityModels_.fetch_add(1, std::memory_order_relaxed) + 1;
    return refuse(kUnknownSecurityModels, n, 0, {}, true,
                  "security model " + std::to_string(h.SecurityModel) + " is not USM (snmpUnknownSecurityModels)");
  }
  // Discovery: managers learn engine ID, boots and time from this report.
  if (!usm::constantTimeEqual(h.EngineID, u.engineIDRaw) || h.EngineID.empty()) {
    const uint32_t n = unknownEngineIDs_.fetch_add(1, std::memory_order_relaxed) + 1;
    const bool sent = report(kUnknownEngineIDs, n, 0, h.UserName, true);
    if (sent) {
      reportEvent("1.3.6.1.6.3.15.1.1.4.0", "SNMPv3 EngineID Discovery Report (" + u.engineIDHex + ")");
    }
    return sent;
  }
  if (h.UserName != u.username) {
    const uint32_t n = unknownUserNames_.fetch_add(1, std::memory_order_relaxed) + 1;
    return refuse(kUnknownUserNames, n, 0, h.UserName, true,
                  "unknown user " + common::Quote(h.UserName) + " (usmStatsUnknownUserNames)");
  }
  // The time-synchronisation probe of an authPriv manager (auth without priv,
  // boots and time 0) passes on to the time-window report below.
  const bool timeProbe = u.secLevel == kAuthPriv && reportable(true) && auth && !priv && h.EngineBoots == 0 &&
                         h.EngineTime == 0;
  if (!levelMatches(u.secLevel, auth, priv) && !timeProbe) {
    const uint32_t n = unsupportedSecLevels_.fetch_add(1, std::memory_order_relaxed) + 1;
    return refuse(kUnsupportedSecLevels, n, 0, h.UserName, true,
                  "unsupported security level: user " + common::Quote(h.UserName) + " sent " + levelName(auth, priv) +
                      ", configured for " + u.secLevel + " (usmStatsUnsupportedSecLevels)");
  }
  if (auth) {
    if (!usm::verifyMessageDigest(u.encoderAuth, u.authKey, msg, h.AuthValueStart, h.AuthValueEnd, h.AuthParams)) {
      const uint32_t n = wrongDigests_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (hasEventSink()) emitDrop(from, "v3", "SNMPv3 USM wrong digest for user " + common::Quote(h.UserName));
      return report(kWrongDigests, n, 0, h.UserName, true);
    }
    // Latched boots put every authenticated message outside the window
    // (RFC 3414 3.2 step 7a).
    const int64_t now = EngineTime();
    if (h.EngineBoots != u.engineBoots || u.engineBoots >= kMaxEngineBoots ||
        std::llabs(static_cast<int64_t>(h.EngineTime) - now) > kTimeWindowSeconds) {
      const uint32_t n = notInTimeWindows_.fetch_add(1, std::memory_order_relaxed) + 1;
      const bool sent = report(kNotInTimeWindows, n, v3flags::kAuth, u.username, true);
      if (sent) {
        reportEvent("1.3.6.1.6.3.15.1.1.2.0", "SNMPv3 Time-Window Sync Report (usmStatsNotInTimeWindows)");
      }
      return sent;
    }
  }

  if (!priv) {
    if (!decodeScopedPDU(msg, h.ScopedStart, w.pdu)) return false;
  } else {
    bool ok = false;
    if (auto enc = berReadOctetString(msg, h.ScopedStart)) {
      auto plain = usm::decryptScopedPDU(u.encoderPriv, u.privKey, h.EngineBoots, h.EngineTime, h.PrivParams,
                                         enc->Bytes);
      if (plain) {
        common::Bytes& scratch = plaintextScratch();
        scratch.swap(*plain);
        ok = decodeScopedPDU(scratch, 0, w.pdu).ok();
      }
    }
    if (!ok) {
      const uint32_t n = decryptionErrors_.fetch_add(1, std::memory_order_relaxed) + 1;
      return refuse(kDecryptionErrors, n, v3flags::kAuth, u.username, false,
                    "decryption error for user " + common::Quote(u.username) +
                        ": the privacy passphrase or protocol differs (usmStatsDecryptionErrors)");
    }
  }

  // This engine serves one context, the default (empty) one (RFC 3413 3.2).
  if (!w.pdu.ContextName.empty()) {
    const uint32_t n = unknownContexts_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!confirmedClass(w.pdu.PDUType)) return false;
    const uint8_t levelBits = h.MsgFlags & (v3flags::kAuth | v3flags::kPriv);
    if (!marshalV3Report(w.out, u, EngineTime(), h.MsgID, w.pdu.RequestID, u.username, w.pdu.ContextName,
                         levelBits, kUnknownContexts, n)) {
      return false;
    }
    reportEvent("1.3.6.1.6.3.12.1.5.0", "SNMPv3 unknown context " + common::Quote(w.pdu.ContextName) +
                                            " reported (snmpUnknownContexts)");
    return true;
  }

  if (w.pdu.PDUType == pdu::kSetRequest) {
    w.principal.anyWriter = cfg.WritesConfigured();
    w.principal.mayWrite = cfg.V3.WriteAccess;
    w.principal.who = "v3 user " + u.username;
    w.principal.from = from;
  }
  ExecResult r = executePDU(w, kVersion3, *snap.tree, u);
  if (!r.Handled) return false;

  const uint8_t flags = levelFlags(u);
  auto encode = [&] {
    const USMSecurityParams sec = buildSecurityParams(u, flags, u.username, EngineTime());
    V3MessageRecord m;
    m.MsgID = h.MsgID;
    m.MsgFlags = flags;
    m.Security = &sec;
    m.ContextEngineID = w.pdu.ContextEngineID.empty() ? bytesText(u.engineIDRaw) : w.pdu.ContextEngineID;
    m.ContextName = w.pdu.ContextName;
    m.PDU.Type = pdu::kResponse;
    m.PDU.RequestID = w.pdu.RequestID;
    m.PDU.ErrorStatus = r.ErrorStatus;
    m.PDU.ErrorIndex = r.ErrorIndex;
    m.PDU.VarBinds = &w.vbs;
    return EncodeV3Message(w.out, m);
  };
  // The manager's msgMaxSize (at least 484: checked when read), within what UDP carries.
  const size_t limit = std::min<size_t>(h.MsgMaxSize, MaxUDPPayload(from));
  if (!fitAnswer(w, r, kVersion3, limit, encode)) return false;
  setAnswerEvent(w, from, "v3", "SNMPv3", u.secLevel, r);
  return true;
}

}  // namespace snmpengine
