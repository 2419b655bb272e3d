// Trap receiver texts: "host:port", "[ipv6]:port", "host:" (port 162), a bare
// IPv4 or IPv6 address or "[ipv6]" (port 162), or a host name (port 162).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace snmpengine {

inline constexpr const char* kDefaultTrapPort = "162";

struct TrapTarget {
  std::string Host;
  std::string Port;  // kept as text; checked when the address is resolved
};

common::Result<TrapTarget> parseTrapTarget(std::string_view text);

}  // namespace snmpengine
