// Trap receiver texts: "host:port", "[ipv6]:port", "host:" (port 162), a bare
// IPv4 or IPv6 address or "[ipv6]" (port 162), or a host name (port 162).
// The port is decimal 1-65535; a host is an IP address or a DNS name.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace snmpengine {

inline constexpr const char* kDefaultTrapPort = "162";

struct TrapTarget {
  std::string Host;
  std::string Port;  // decimal 1-65535
  // "host:port", "[ipv6]:port": the receiver as the page lists it.
  std::string Text() const;
};

common::Result<TrapTarget> parseTrapTarget(std::string_view text);

}  // namespace snmpengine
