/*
 * Resolves trap receivers to UDP socket addresses and sends single datagrams. resolveTrapUDPAddr
 * first parses the port, which may be a number or a service name. It takes IP literals directly;
 * any other host goes to getaddrinfo as IPv4 and then as IPv6. fromV4 and fromV6 build the
 * TrapAddr, with its text from UDPAddrText. buildTrapVarBinds puts the two leading trap varbinds
 * first. sendTrapDatagram opens a new socket for each send, bound to the wildcard address of the
 * family.
 */
#include "snmpengine/trap_send.h"

#include <cerrno>

#include "common/text.h"
#include "platform/datagram_socket.h"
#include "snmpengine/netaddr.h"

namespace snmpengine {

using common::Error;
using common::Result;

namespace {

// The outer message holds the context and readable text, and the cause keeps the errno value under
// "errno".
Error sysError(const std::string& context, int err) {
  const std::string text = platform::SystemErrorText(err);
  return Error::WithCause(context + ": " + text, Error(text, "errno", err));
}

// Decimal 0..65535, or a UDP service name.
Result<uint16_t> parsePort(std::string_view host, std::string_view port) {
  // This text is used only in error messages. A host containing ":" is put in brackets: host "::1"
  // with port "x" gives "[::1]:x".
  const std::string addr = (host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                                      : std::string(host)) +
                           ":" + std::string(port);
  if (port.empty()) return Error("address " + addr + ": missing port");
  bool numeric = true;
  // Digits only means the port is numeric; an empty port was already refused. "70000" fails the
  // 65535 check. 0 passes here.
  for (char c : port) numeric = numeric && c >= '0' && c <= '9';
  if (numeric) {
    auto v = common::ParseUint64(port);
    if (!v || *v > 65535) return Error("address " + addr + ": invalid port");
    return static_cast<uint16_t>(*v);
  }
  const std::string name(port);
  // A non-numeric port, such as a service name, is looked up in the system's UDP service database.
  auto known = platform::LookupUDPService(name);
  if (!known) return Error("lookup udp/" + name + ": unknown port");
  return *known;
}

TrapAddr fromV4(const in_addr& a, uint16_t port) {
  TrapAddr t;
  t.Network = "udp4";
  auto* sin = reinterpret_cast<sockaddr_in*>(&t.Addr);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(port);
  sin->sin_addr = a;
  t.Len = sizeof(sockaddr_in);
  t.Text = UDPAddrText(reinterpret_cast<const sockaddr*>(&t.Addr));
  return t;
}

TrapAddr fromV6(const sockaddr_in6& src, uint16_t port) {
  TrapAddr t;
  t.Network = "udp6";
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&t.Addr);
  *sin6 = src;
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  t.Len = sizeof(sockaddr_in6);
  t.Text = UDPAddrText(reinterpret_cast<const sockaddr*>(&t.Addr));
  return t;
}

Result<TrapAddr> lookup(const std::string& host, int family, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return Error("lookup " + host + ": " + platform::LookupErrorText(rc));
  // This stays the result when no entry of the requested family comes back.
  Result<TrapAddr> out = Error("lookup " + host + ": no suitable address");
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // The first entry of the requested family wins, and the address is copied out before the list
    // is freed.
    if (ai->ai_family == AF_INET && family == AF_INET) {
      out = fromV4(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, port);
      break;
    }
    if (ai->ai_family == AF_INET6 && family == AF_INET6) {
      out = fromV6(*reinterpret_cast<const sockaddr_in6*>(ai->ai_addr), port);
      break;
    }
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace

Result<std::string> normalizeDottedOID(std::string_view text) {
  const std::string_view t = common::TrimSpace(text);
  if (t.empty()) return Error("trap OID cannot be empty");
  // An existing leading dot is kept: " .1.3 " gives ".1.3", and "1.3.6" gives ".1.3.6".
  if (t.front() == '.') return std::string(t);
  return "." + std::string(t);
}

std::vector<oidtree::VarBind> buildTrapVarBinds(uint32_t sysUpTimeHundredths, const std::string& dottedTrapOID,
                                                const std::vector<oidtree::VarBind>& extra) {
  std::vector<oidtree::VarBind> vbs;
  vbs.reserve(2 + extra.size());
  oidtree::VarBind up;
  // sysUpTime.0 comes first and snmpTrapOID.0 second, ahead of the caller's varbinds.
  up.Oid = oidtree::OID{1, 3, 6, 1, 2, 1, 1, 3, 0};
  up.Type = oidtree::ber::kTimeTicks;
  up.Value = uint64_t{sysUpTimeHundredths};
  vbs.push_back(std::move(up));
  oidtree::VarBind trapOID;
  trapOID.Oid = oidtree::OID{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
  trapOID.Type = oidtree::ber::kObjectIdentifier;
  trapOID.Value = dottedTrapOID;
  vbs.push_back(std::move(trapOID));
  vbs.insert(vbs.end(), extra.begin(), extra.end());
  return vbs;
}

Result<TrapAddr> resolveTrapUDPAddr(std::string_view host, std::string_view port) {
  auto p = parsePort(host, port);
  if (!p) return p.error();
  // A literal skips DNS. A mapped IPv6 literal goes the IPv4 way because ParseIP sets IsV4 for it.
  if (auto ip = ParseIP(host)) {
    if (ip->IsV4) return fromV4(ip->V4, *p);
    // The scope id stays 0 for a literal.
    sockaddr_in6 sin6{};
    sin6.sin6_addr = ip->V6;
    return fromV6(sin6, *p);
  }
  const std::string name(host);
  auto v4 = lookup(name, AF_INET, *p);
  // The IPv4 result wins when it succeeds; only the IPv6 error is reported when both fail.
  if (v4) return v4;
  auto v6 = lookup(name, AF_INET6, *p);
  if (v6) return v6;
  return Error::WithCause("resolve trap host " + common::Quote(host) + ": " + v6.error().Message(), v6.error());
}

common::Status sendTrapDatagram(const TrapAddr& to, const uint8_t* data, size_t n) {
  const int family = to.Addr.ss_family;
  auto sock = platform::DatagramSocket::Open(family);
  if (!sock) return sysError("open " + to.Network + " trap sender socket", sock.error().SysErrno());
  sockaddr_storage local{};
  socklen_t localLen = 0;
  // The port stays 0 in the zeroed storage, so the system picks a local port on the wildcard
  // address.
  if (family == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&local);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = in6addr_any;
    localLen = sizeof(sockaddr_in6);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&local);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(INADDR_ANY);
    localLen = sizeof(sockaddr_in);
  }
  if (auto st = sock->Bind(reinterpret_cast<const sockaddr*>(&local), localLen); !st) {
    return sysError("open " + to.Network + " trap sender socket", st.error().SysErrno());
  }
  const int err =
      sock->SendTo(data, n, reinterpret_cast<const sockaddr*>(&to.Addr), to.Len, kTrapWriteDeadlineSeconds);
  // A short write is a distinct code rather than an errno, so it gets its own message.
  if (err == platform::DatagramSocket::kShortWrite) return Error("send trap to " + to.Text + ": short write");
  // Any other nonzero result is an errno, turned into text by sysError.
  if (err != 0) return sysError("send trap to " + to.Text, err);
  return common::Ok();
}

}  // namespace snmpengine
