// The system's socket declarations (BSD sockets on Linux, Winsock on
// Windows) and the few helpers whose behaviour differs between them. Code
// outside this layer includes this header instead of the system ones.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/client_sockets.h"

namespace platform {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// strerror's text, as the system words it ("Connection refused").
std::string SystemErrorText(int err);
// `op`: <text>, keeping the errno value.
common::Error SocketError(const std::string& op, int err);

// Makes a socket about to be bound the only one on its port: no other
// socket, of this program or another, can then bind the same port on the
// same address, the wildcard address or a specific one while it lives, so
// two instances or two copies never split a port's traffic. A stream
// listener may still take a port whose last connections are closing. 0, or
// the socket error code.
int ClaimPortAlone(SocketHandle s, bool listener);

// The UDP port of a service name ("snmptrap"), from the system's services list.
std::optional<uint16_t> LookupUDPService(const std::string& name);

// The name of a network interface by index, or its number as text.
std::string InterfaceName(uint32_t index);

struct InterfaceAddress {
  std::string Interface;
  sockaddr_storage Addr{};
};
// Every address of every interface that is up.
std::vector<InterfaceAddress> ListInterfaceAddresses();

}  // namespace platform
