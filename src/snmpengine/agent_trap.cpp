// Trap sending: one SNMPv2-Trap, encoded once, sent to every receiver from a
// socket of its own, so traps never depend on the agent being bound.
#include <string>

#include "snmpengine/agent.h"
#include "snmpengine/security_params.h"
#include "snmpengine/trap_send.h"
#include "snmpengine/trap_target.h"
#include "snmpengine/v3message.h"

namespace snmpengine {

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

  const std::string shownOID = dotted->substr(1);
  auto remember = [&](const common::Error& e, const std::string& failure) {
    if (result.Err.ok()) result.Err = e;
    result.Failures.push_back(failure);
  };
  for (const std::string& text : targets) {
    auto target = parseTrapTarget(text);
    if (!target) {
      remember(target.error(), target.error().Message());
      continue;
    }
    auto addr = resolveTrapUDPAddr(target->Host, target->Port);
    if (!addr) {
      remember(addr.error(), target->Text() + ": " + addr.error().Message());
      continue;
    }
    if (auto st = sendTrapDatagram(*addr, w.Data(), w.Size()); !st) {
      remember(st.error(), addr->Text + ": " + st.error().Message());
      continue;
    }
    ++result.Sent;
    if (hasEventSink()) {
      PacketEvent ev;
      ev.Category = kCategoryTrap;
      ev.Operation = "TRAP";
      ev.Version = version;
      ev.RemoteAddr = addr->Text;
      ev.PrimaryOID = shownOID;
      ev.VarBindCount = static_cast<int64_t>(vbs.size());
      ev.Summary = std::string("Sent SNMP") + version + " Trap " + shownOID + " -> " + addr->Text;
      emitEvent(std::move(ev));
    }
  }
  return result;
}

}  // namespace snmpengine
