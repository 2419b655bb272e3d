// The pieces of trap sending that do not need an agent: the fixed leading
// varbinds, receiver address resolution and the short-lived sender socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "oidtree/node.h"
#include "platform/net.h"

namespace snmpengine {

// sysUpTime.0 and snmpTrapOID.0, the first two varbinds of every trap.
inline constexpr const char* kSysUpTimeOID = "1.3.6.1.2.1.1.3.0";
inline constexpr const char* kSnmpTrapOID = "1.3.6.1.6.3.1.1.4.1.0";
// How long one receiver's send may block.
inline constexpr int kTrapWriteDeadlineSeconds = 2;

// Trimmed, with a leading "."; fails with "trap OID cannot be empty".
common::Result<std::string> normalizeDottedOID(std::string_view text);

// sysUpTime.0 (TimeTicks), snmpTrapOID.0 (the dotted trap OID as an
// ObjectIdentifier value), then the caller's varbinds unchanged.
std::vector<oidtree::VarBind> buildTrapVarBinds(uint32_t sysUpTimeHundredths, const std::string& dottedTrapOID,
                                                const std::vector<oidtree::VarBind>& extra);

struct TrapAddr {
  std::string Network;  // "udp4" or "udp6"
  sockaddr_storage Addr{};
  socklen_t Len = 0;
  std::string Text;  // "1.2.3.4:162" or "[::1]:162"
};

// An IP literal resolves to its own family (IPv4-mapped counts as IPv4); a
// host name is looked up as IPv4 first, then as IPv6, failing with
// "resolve trap host %q: %w" (the IPv6 attempt's error) when both fail.
common::Result<TrapAddr> resolveTrapUDPAddr(std::string_view host, std::string_view port);

// One new socket on the wildcard address of the family, a 2-second send
// deadline, one datagram, closed on every exit.
common::Status sendTrapDatagram(const TrapAddr& to, const uint8_t* data, size_t n);

}  // namespace snmpengine
