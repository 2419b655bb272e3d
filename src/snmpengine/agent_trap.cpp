// Trap sending: one SNMPv2-Trap, encoded once, sent to every receiver from a
// socket of its own, so traps never depend on the agent being bound.
#include <memory>
#include <optional>
#include <string>

#include "snmpengine/agent.h"
#include "snmpengine/netaddr.h"
#include "snmpengine/security_params.h"
#include "snmpengine/trap_send.h"
#include "snmpengine/trap_target.h"
#include "snmpengine/v3message.h"

namespace snmpengine {

// One encoded trap on its way to its receivers.
struct Agent::trapSending {
  // The whole encoded message, sent unchanged to every receiver.
  std::vector<uint8_t> bytes;
  const char* version;
  std::string shownOID;
  size_t varBindCount;
};

// A failed lookup becomes an error naming the target and host, preferring the cause's message.
// Otherwise the datagram is sent and, when an event sink exists, one TRAP event is emitted. Ok is
// returned only after a send.
common::Status Agent::sendResolved(const trapSending& s, const TrapTarget& to,
                                   const common::Result<TrapAddr>& addr) const {
  if (!addr) {
    const common::Error& e = addr.error();
    const std::string why = e.Cause() != nullptr ? e.Cause()->Message() : e.Message();
    return common::Error(to.Text() + ": could not resolve " + to.Host + " (" + why + ")");
  }
  if (auto st = sendTrapDatagram(*addr, s.bytes.data(), s.bytes.size()); !st) {
    // The send error is kept as the cause, and SendTrap takes that cause back out for result.Err.
    return common::Error::WithCause(addr->Text + ": " + st.error().Message(), st.error());
  }
  if (hasEventSink()) {
    PacketEvent ev;
    ev.Category = kCategoryTrap;
    ev.Operation = "TRAP";
    ev.Version = s.version;
    ev.RemoteAddr = addr->Text;
    ev.PrimaryOID = s.shownOID;
    ev.VarBindCount = static_cast<int64_t>(s.varBindCount);
    ev.Summary = std::string("Sent SNMP") + s.version + " Trap " + s.shownOID + " -> " + addr->Text;
    emitEvent(std::move(ev));
  }
  return common::Ok();
}

// With no targets the result is empty and carries no error. Err holds the first failure and
// Failures one message per failed target. Pending lists targets awaiting a name lookup, whose
// outcome shows only as events. Sent counts the immediate sends.
Agent::TrapResult Agent::SendTrap(std::string_view trapOID, const std::vector<oidtree::VarBind>& varbinds) {
  TrapResult result;
  auto dotted = normalizeDottedOID(trapOID);
  if (!dotted) {
    result.Err = dotted.error();
    return result;
  }
  const Snapshot snap = snapshot();
  const std::vector<std::string>& targets = snap.cfg->TrapTargets;
  if (targets.empty()) return result;

  const std::vector<oidtree::VarBind> vbs = buildTrapVarBinds(SysUpTimeHundredths(), *dotted, varbinds);
  const bool v3 = snap.cfg->TrapsAsV3();
  const char* version = v3 ? "v3" : "v2c";

  PDURecord p;
  p.Type = pdu::kSNMPv2Trap;
  // fetch_add returns the old value, and the mask keeps the ID within 31 bits. For example, an old
  // value of 0x7FFFFFFF gives 0x80000000, which masks to 0.
  p.RequestID = (reqIDSeq_.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7FFFFFFFu;
  const oidtree::VarBindList list(vbs);
  p.VarBinds = &list;
  BerWriter w;
  if (v3) {
    compiledUSM& u = *snap.usm;
    const uint32_t msgID = (msgIDSeq_.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7FFFFFFFu;
    const uint8_t flags = levelFlags(u);
    const USMSecurityParams sec = buildSecurityParams(u, flags, u.username, EngineTime());
    V3MessageRecord m;
    m.MsgID = msgID;
    m.MsgFlags = flags;
    m.Security = &sec;
    // The context engine ID is the agent's own raw engine ID.
    m.ContextEngineID = std::string_view(reinterpret_cast<const char*>(u.engineIDRaw.data()), u.engineIDRaw.size());
    m.ContextName = "";
    m.PDU = p;
    if (auto st = EncodeV3Message(w, m); !st) {
      result.Err = common::Error::Wrap("marshal SNMPv3 Trap", st.error());
      return result;
    }
  } else if (auto st = EncodeCommunityMessage(w, kVersion2c, snap.cfg->ReadCommunity, p); !st) {
    result.Err = common::Error::Wrap("marshal SNMPv2c Trap", st.error());
    return result;
  }

  // The normalized OID without its first character, as events and summaries show it.
  const std::string shownOID = dotted->substr(1);
  auto remember = [&](const common::Error& e, const std::string& failure) {
    // Only the first error is kept in Err; every failure is listed.
    if (result.Err.ok()) result.Err = e;
    result.Failures.push_back(failure);
  };
  // Shared with the lookups still running when this returns.
  auto sending = std::make_shared<const trapSending>(
      trapSending{std::vector<uint8_t>(w.Data(), w.Data() + w.Size()), version, shownOID, vbs.size()});
  for (const std::string& text : targets) {
    auto target = parseTrapTarget(text);
    if (!target) {
      remember(target.error(), target.error().Message());
      continue;
    }
    // An address needs no name server; a name is looked up by the resolver.
    std::optional<common::Result<TrapAddr>> addr;
    // A literal IP is resolved here directly; for a name, Known returns a cached result or
    // nothing.
    if (ParseIP(target->Host)) {
      addr = resolveTrapUDPAddr(target->Host, target->Port);
    } else {
      addr = resolver_.Known(*target);
    }
    // With no address yet, the target is resolved asynchronously. Its callback sends later and
    // reports a failure only as a drop event, since result has already been returned.
    if (!addr) {
      result.Pending.push_back(target->Text());
      resolver_.Resolve(*target, [this, sending, to = *target](const common::Result<TrapAddr>& a) {
        auto st = sendResolved(*sending, to, a);
        if (!st && hasEventSink()) {
          PacketEvent ev;
          ev.Category = kCategoryDrop;
          ev.Operation = "TRAP";
          ev.Version = sending->version;
          ev.RemoteAddr = to.Text();
          ev.PrimaryOID = sending->shownOID;
          ev.Summary = "Trap " + sending->shownOID + " not sent: " + st.error().Message();
          emitEvent(std::move(ev));
        }
      });
      continue;
    }
    if (auto st = sendResolved(*sending, *target, *addr); !st) {
      // When the address resolved, the failure came from the send, so its cause (the socket error)
      // is kept. Otherwise the lookup error itself is kept.
      remember(addr->ok() ? *st.error().Cause() : addr->error(), st.error().Message());
      continue;
    }
    ++result.Sent;
  }
  return result;
}

}  // namespace snmpengine
