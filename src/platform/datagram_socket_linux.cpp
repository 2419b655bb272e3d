/*
 * Provides the Linux side of the UDP socket and the network helpers. Wakeup is a non-blocking
 * pipe: Signal writes one byte to b_, and both WaitFor and WaitReadable poll a_. Nothing in this
 * file reads that byte, so once signalled, every later wait returns at once. Receive and
 * SendReplies pass the whole DatagramBatch to recvmmsg and sendmmsg. Replies are addressed through
 * the sender slots that Receive filled, so SendReplies relies on a prior Receive into the same
 * batch.
 */
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/datagram_socket.h"

namespace platform {

std::string SystemErrorText(int err) { return std::strerror(err); }

// Only listener sockets get SO_REUSEADDR here. DatagramSocket::Open passes false, so a UDP socket
// is left unchanged and 0 is returned.
int ClaimPortAlone(SocketHandle s, bool listener) {
  // Linux refuses a second bind of a port in use unless both sockets asked
  // for sharing (SO_REUSEPORT), which is never asked here.
  if (!listener) return 0;
  const int one = 1;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 ? 0 : errno;
}

std::optional<uint16_t> LookupUDPService(const std::string& name) {
  servent se{};
  servent* res = nullptr;
  char buf[1024];
  // The reentrant form fills se from buf. A lookup failure or a missing entry gives nullopt, and
  // the stored port is converted from network byte order.
  if (getservbyname_r(name.c_str(), "udp", &se, buf, sizeof buf, &res) != 0 || res == nullptr) return std::nullopt;
  return static_cast<uint16_t>(ntohs(static_cast<uint16_t>(res->s_port)));
}

std::string InterfaceName(uint32_t index) {
  char name[IF_NAMESIZE];
  // Falls back to the decimal index when the index has no name.
  return if_indextoname(index, name) ? std::string(name) : std::to_string(index);
}

std::vector<InterfaceAddress> ListInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // Skips interfaces that are down or have no address. Only the size of the family's own
    // sockaddr is copied, so nothing is read past a shorter address.
    if ((i->ifa_flags & IFF_UP) == 0 || i->ifa_addr == nullptr) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress a;
    a.Interface = i->ifa_name ? i->ifa_name : "";
    std::memcpy(&a.Addr, i->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

common::Result<std::unique_ptr<Wakeup>> Wakeup::New() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return SocketError("create stop signal", errno);
  std::unique_ptr<Wakeup> w(new Wakeup());
  w->a_ = fds[0];
  w->b_ = fds[1];
  return w;
}

Wakeup::~Wakeup() {
  if (a_ >= 0) ::close(static_cast<int>(a_));
  if (b_ >= 0) ::close(static_cast<int>(b_));
}

void Wakeup::Signal() {
  const char b = 1;
  // The result is ignored: if the pipe is full, the write fails with EAGAIN, but the bytes already
  // waiting keep a_ readable.
  [[maybe_unused]] auto n = ::write(static_cast<int>(b_), &b, 1);
}

void Wakeup::WaitFor(int ms) const {
  pollfd fd{static_cast<int>(a_), POLLIN, 0};
  ::poll(&fd, 1, ms);
}

common::Result<DatagramSocket> DatagramSocket::Open(int family) {
  DatagramSocket s;
  s.handle_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.handle_ < 0) return SocketError("socket", errno);
  if (family == AF_INET6) {
    const int one = 1;
    // Keeps the IPv6 socket from receiving IPv4-mapped traffic.
    if (::setsockopt(s.handle_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
      return SocketError("setsockopt", errno);
    }
  }
  if (const int err = ClaimPortAlone(s.handle_, false); err != 0) return SocketError("setsockopt", err);
  return s;
}

void DatagramSocket::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = kNoSocket;
}

int DatagramSocket::Receive(DatagramBatch& b) const {
  iovec iov[DatagramBatch::kSize];
  mmsghdr msgs[DatagramBatch::kSize];
  for (size_t i = 0; i < DatagramBatch::kSize; ++i) {
    // Each message gets its own 65535-byte slot. msg_namelen is reset on every call because the
    // kernel overwrites it with the sender's real length.
    iov[i] = {b.buf(i), DatagramBatch::kMaxDatagram};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_name = &b.from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof b.from[i];
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  const int n = ::recvmmsg(handle_, msgs, DatagramBatch::kSize, MSG_DONTWAIT, nullptr);
  // "Nothing waiting" becomes 0; any other failure becomes a negative errno.
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -errno;
  for (int i = 0; i < n; ++i) {
    b.lens[i] = msgs[i].msg_len;
    b.fromLens[i] = msgs[i].msg_hdr.msg_namelen;
  }
  return n;
}

void DatagramSocket::SendReplies(DatagramBatch& b, size_t count) const {
  iovec iov[DatagramBatch::kSize];
  mmsghdr msgs[DatagramBatch::kSize];
  for (size_t s = 0; s < count; ++s) {
    iov[s] = {const_cast<uint8_t*>(b.replyData[s]), b.replyLens[s]};
    msgs[s] = {};
    msgs[s].msg_hdr.msg_name = &b.from[b.replyTo[s]];
    msgs[s].msg_hdr.msg_namelen = b.fromLens[b.replyTo[s]];
    msgs[s].msg_hdr.msg_iov = &iov[s];
    msgs[s].msg_hdr.msg_iovlen = 1;
    b.replyErr[s] = 0;
  }
  size_t sent = 0;
  while (sent < count) {
    // sendmmsg sends from the front of the remaining replies. If nothing goes out, the first
    // unsent reply gets the error and is skipped; EINTR is retried. For example, with 5 replies,
    // r=2 and then -1 ENETUNREACH sets replyErr[2] and continues with replies 3 and 4. A result of
    // 0 is recorded as EIO.
    const int r = ::sendmmsg(handle_, msgs + sent, static_cast<unsigned>(count - sent), MSG_NOSIGNAL);
    if (r > 0) {
      sent += static_cast<size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      b.replyErr[sent] = r < 0 ? errno : EIO;
      ++sent;
    }
  }
}

int DatagramSocket::SendTo(const uint8_t* data, size_t n, const sockaddr* to, socklen_t toLen,
                           int timeoutSeconds) const {
  if (timeoutSeconds > 0) {
    timeval deadline{timeoutSeconds, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
  }
  ssize_t sent;
  do {
    sent = ::sendto(handle_, data, n, MSG_NOSIGNAL, to, toLen);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;
  return static_cast<size_t>(sent) == n ? 0 : kShortWrite;
}

void DatagramSocket::WaitReadable(const Wakeup& wake) const {
  // Waits with no timeout until the socket or the wake pipe is readable. A poll error also
  // returns, so callers re-check and wait again.
  pollfd fds[2] = {{handle_, POLLIN, 0}, {static_cast<int>(wake.a_), POLLIN, 0}};
  ::poll(fds, 2, -1);
}

}  // namespace platform
