// Opening the agent's UDP sockets in one of the six bind modes, and the list
// of local addresses offered for binding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/datagram_socket.h"

namespace snmpengine {

// "Port Error on <network> <address>: <cause>", kind "PortBindError"; the
// cause (with the system errno where there is one) stays retrievable.
struct PortBindError {
  std::string Network;  // "udp", "udp4" or "udp6"
  std::string Address;
  common::Error Err;
  common::Error ToError() const;
};
inline constexpr const char* kPortBindErrorKind = "PortBindError";

// A bound UDP socket. IPv6 sockets are IPv6-only, so dual stack is two sockets.
struct UDPSocket {
  platform::DatagramSocket Socket;
  std::string Network;  // "udp4" or "udp6"
};

struct OpenedSockets {
  std::vector<UDPSocket> Sockets;
  std::vector<std::string> Endpoints;  // "udp4://0.0.0.0:1161", "udp6://[::1]:1161", ...
  int BoundPort = 0;
};

// On failure nothing stays open. Errors are PortBindErrors, except for an
// unknown mode ("unsupported BindMode %q").
common::Result<OpenedSockets> openSockets(std::string_view mode, std::string_view ip, int64_t port);
void closeSockets(std::vector<UDPSocket>& sockets);

struct LocalAddress {
  std::string Interface;  // "loopback" for the two fixed entries
  std::string IP;
  bool IsIPv6 = false;
  bool IsLoop = false;
  bool operator==(const LocalAddress&) const = default;
};
void to_json(nlohmann::json& j, const LocalAddress& a);

// 127.0.0.1 and ::1, then every address of every interface that is up, without
// unspecified, multicast and IPv6 link-local addresses or repeats; IPv4 first,
// each family sorted by its text.
std::vector<LocalAddress> ListLocalAddresses();

}  // namespace snmpengine
