// IP address texts as the agent shows and accepts them: IPv4 (also
// IPv4-mapped IPv6) as a dotted quad, IPv6 in its standard compressed text,
// UDP endpoints as "1.2.3.4:161" or "[::1]:161".
#pragma once

#include "platform/net.h"

#include <optional>
#include <string>
#include <string_view>

namespace snmpengine {

struct IPAddr {
  bool IsV4 = false;  // IPv4, including IPv4-mapped IPv6
  in_addr V4{};
  in6_addr V6{};
  std::string Text;  // dotted quad or standard IPv6 text
  bool IsLoopback() const;
  bool IsUnspecified() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicastV6() const;
};

// Accepts exactly an IPv4 or IPv6 literal (no brackets, zones or blanks).
std::optional<IPAddr> ParseIP(std::string_view text);
std::optional<IPAddr> IPFromSockaddr(const sockaddr* sa);

// "1.2.3.4:161", "[::1]:161" (with "%zone" inside the brackets when the
// address has a scope); empty for an address of another family.
std::string UDPAddrText(const sockaddr* sa);

// The largest UDP payload the peer's network carries (65507 bytes over IPv4,
// 65527 over IPv6): an answer above it cannot be sent at all.
inline size_t MaxUDPPayload(const sockaddr* peer) {
  return peer != nullptr && peer->sa_family == AF_INET6 ? 65527 : 65507;
}

}  // namespace snmpengine
