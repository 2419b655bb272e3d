/*
 * Holds the DatagramSocket members that both OS builds share: error formatting, moves, binding and
 * reading the bound port. A move takes over the socket handle and the event, leaving the source
 * with kNoSocket and 0 so it no longer owns them.
 */
#include "platform/datagram_socket.h"

#include <utility>

namespace platform {

common::Error SocketError(const std::string& op, int err) {
  return common::Error(op + ": " + SocketErrorText(err), "", err);
}

DatagramSocket::DatagramSocket(DatagramSocket&& o) noexcept
    : handle_(std::exchange(o.handle_, kNoSocket)), event_(std::exchange(o.event_, 0)) {}

DatagramSocket& DatagramSocket::operator=(DatagramSocket&& o) noexcept {
  if (this != &o) {
    Close();
    handle_ = std::exchange(o.handle_, kNoSocket);
    event_ = std::exchange(o.event_, 0);
  }
  return *this;
}

common::Status DatagramSocket::Bind(const sockaddr* addr, socklen_t len) {
  if (::bind(handle_, addr, len) != 0) return SocketError("bind", PortableSocketError(LastSocketError()));
  return common::Ok();
}

// Returns 0 when getsockname fails. Otherwise it reads the port from the IPv6 or IPv4 layout
// according to the family and converts it from network byte order.
int DatagramSocket::LocalPort() const {
  sockaddr_storage got{};
  socklen_t gotLen = sizeof got;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&got), &gotLen) != 0) return 0;
  return got.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
}

}  // namespace platform
