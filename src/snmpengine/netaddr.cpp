/*
 * Turns text and socket addresses into IPAddr records that carry a canonical text, and formats UDP
 * endpoints. The two helpers fromV4 and fromV6 fill Text through inet_ntop. An IPv4-mapped IPv6
 * address becomes IPv4: IsV4 is set and the text is a dotted quad, but the original V6 bytes are
 * kept. ParseIP, IPFromSockaddr and UDPAddrText all go through these helpers, so one address gives
 * the same text on every path.
 */
#include "snmpengine/netaddr.h"

#include <cstring>

namespace snmpengine {

namespace {

IPAddr fromV4(const in_addr& a) {
  IPAddr ip;
  ip.IsV4 = true;
  ip.V4 = a;
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  ip.Text = buf;
  return ip;
}

IPAddr fromV6(const in6_addr& a) {
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    in_addr v4;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    IPAddr ip = fromV4(v4);
    // fromV4 leaves V6 zeroed, so the mapped bytes are put back here.
    ip.V6 = a;
    return ip;
  }
  IPAddr ip;
  ip.V6 = a;
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, buf, sizeof buf);
  ip.Text = buf;
  return ip;
}

}  // namespace

bool IPAddr::IsLoopback() const {
  if (IsV4) return (ntohl(V4.s_addr) >> 24) == 127;
  return IN6_IS_ADDR_LOOPBACK(&V6);
}

bool IPAddr::IsUnspecified() const {
  if (IsV4) return V4.s_addr == 0;
  return IN6_IS_ADDR_UNSPECIFIED(&V6);
}

bool IPAddr::IsMulticast() const {
  if (IsV4) return (ntohl(V4.s_addr) >> 28) == 0xE;
  return IN6_IS_ADDR_MULTICAST(&V6);
}

bool IPAddr::IsLinkLocalUnicastV6() const { return !IsV4 && IN6_IS_ADDR_LINKLOCAL(&V6); }

std::optional<IPAddr> ParseIP(std::string_view text) {
  // Over-long text is refused before it is copied. The copy is needed because inet_pton takes a
  // NUL-terminated string.
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string s(text);
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) return fromV4(a4);
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) return fromV6(a6);
  return std::nullopt;
}

std::optional<IPAddr> IPFromSockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) return fromV4(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  if (sa->sa_family == AF_INET6) return fromV6(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
  return std::nullopt;
}

std::string UDPAddrText(const sockaddr* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return fromV4(in->sin_addr).Text + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      return fromV6(in6->sin6_addr).Text + ":" + std::to_string(ntohs(in6->sin6_port));
    }
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    std::string host = buf;
    // A zone is added only for a nonzero scope id, as "%name" inside the brackets.
    if (in6->sin6_scope_id != 0) {
      host += "%" + platform::InterfaceName(in6->sin6_scope_id);
    }
    return "[" + host + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return {};
}

}  // namespace snmpengine
