// Winsock has no recvmmsg/sendmmsg: a batch is as many recvfrom calls as
// datagrams are waiting. Waiting uses an event per socket (WSAEventSelect
// for FD_READ) next to the Wakeup's event.
#include "platform/datagram_socket.h"

#include <iphlpapi.h>
#include <mstcpip.h>
#include <mswsock.h>

#include <cerrno>
#include <cstring>

#include "platform/win32.h"

namespace platform {

namespace {

struct WinsockStartup {
  WinsockStartup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
} winsockStartup;

// Winsock codes as POSIX errno values, as the callers compare them.
int lastError() { return PortableSocketError(WSAGetLastError()); }

}  // namespace

std::string SystemErrorText(int err) {
  std::string msg = SocketErrorText(err);
  if (!msg.empty() && msg[0] >= 'a' && msg[0] <= 'z') msg[0] = static_cast<char>(msg[0] - 'a' + 'A');
  return msg;
}

int ClaimPortAlone(SocketHandle s, bool) {
  // Without it Windows lets a specific-address bind share a port with a
  // wildcard one (and the reverse) for the same user. It must not be
  // combined with SO_REUSEADDR, which makes it fail.
  const BOOL one = TRUE;
  return setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) == 0
             ? 0
             : WSAGetLastError();
}

std::optional<uint16_t> LookupUDPService(const std::string& name) {
  // Winsock keeps the result in a buffer of the calling thread.
  const servent* res = getservbyname(name.c_str(), "udp");
  if (res == nullptr) return std::nullopt;
  return static_cast<uint16_t>(ntohs(static_cast<uint16_t>(res->s_port)));
}

std::string InterfaceName(uint32_t index) {
  char name[IF_MAX_STRING_SIZE + 1];
  return if_indextoname(index, name) ? std::string(name) : std::to_string(index);
}

std::vector<InterfaceAddress> ListInterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ULONG size = 16 * 1024;
  std::string buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp) continue;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
      InterfaceAddress ia;
      ia.Interface = a->FriendlyName ? Narrow(a->FriendlyName) : a->AdapterName;
      std::memcpy(&ia.Addr, sa, sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
      out.push_back(std::move(ia));
    }
  }
  return out;
}

common::Result<std::unique_ptr<Wakeup>> Wakeup::New() {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ev == nullptr) return common::Error("create stop signal: " + Win32ErrorText(GetLastError()));
  std::unique_ptr<Wakeup> w(new Wakeup());
  w->a_ = reinterpret_cast<intptr_t>(ev);
  return w;
}

Wakeup::~Wakeup() {
  if (a_ != -1) CloseHandle(reinterpret_cast<HANDLE>(a_));
}

void Wakeup::Signal() { SetEvent(reinterpret_cast<HANDLE>(a_)); }

void Wakeup::WaitFor(int ms) const { WaitForSingleObject(reinterpret_cast<HANDLE>(a_), static_cast<DWORD>(ms)); }

common::Result<DatagramSocket> DatagramSocket::Open(int family) {
  DatagramSocket s;
  s.handle_ = WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s.handle_ == INVALID_SOCKET) return SocketError("socket", lastError());
  if (family == AF_INET6) {
    const DWORD one = 1;
    if (setsockopt(s.handle_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
      return SocketError("setsockopt", lastError());
    }
  }
  if (const int err = ClaimPortAlone(s.handle_, false); err != 0) return SocketError("setsockopt", err);
  // Without this, an ICMP "port unreachable" for an earlier reply makes the
  // next recvfrom fail with WSAECONNRESET.
  BOOL reportReset = FALSE;
  DWORD ignored = 0;
  WSAIoctl(s.handle_, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &ignored, nullptr, nullptr);
  WSAEVENT ev = WSACreateEvent();
  if (ev == WSA_INVALID_EVENT) return SocketError("socket", lastError());
  s.event_ = reinterpret_cast<intptr_t>(ev);
  // Also makes the socket non-blocking.
  if (WSAEventSelect(s.handle_, ev, FD_READ) != 0) return SocketError("socket", lastError());
  return s;
}

void DatagramSocket::Close() {
  if (handle_ != INVALID_SOCKET) closesocket(handle_);
  handle_ = INVALID_SOCKET;
  if (event_ != 0) WSACloseEvent(reinterpret_cast<WSAEVENT>(event_));
  event_ = 0;
}

int DatagramSocket::Receive(DatagramBatch& b) const {
  int n = 0;
  while (static_cast<size_t>(n) < DatagramBatch::kSize) {
    int fromLen = sizeof b.from[n];
    const int r = recvfrom(handle_, reinterpret_cast<char*>(b.buf(static_cast<size_t>(n))),
                           static_cast<int>(DatagramBatch::kMaxDatagram), 0,
                           reinterpret_cast<sockaddr*>(&b.from[n]), &fromLen);
    if (r < 0) {
      const int err = lastError();
      // A datagram larger than the buffer is dropped as on Linux (truncated
      // there, refused here); what was received so far is handled.
      if (err == EMSGSIZE) continue;
      if (n > 0 || err == EWOULDBLOCK) return n;
      return -err;
    }
    b.lens[n] = static_cast<size_t>(r);
    b.fromLens[n] = fromLen;
    ++n;
  }
  return n;
}

void DatagramSocket::SendReplies(DatagramBatch& b, size_t count) const {
  for (size_t s = 0; s < count; ++s) {
    const size_t to = b.replyTo[s];
    const int r = sendto(handle_, reinterpret_cast<const char*>(b.replyData[s]), static_cast<int>(b.replyLens[s]), 0,
                         b.sender(to), b.fromLens[to]);
    b.replyErr[s] = r < 0 ? lastError() : 0;
  }
}

int DatagramSocket::SendTo(const uint8_t* data, size_t n, const sockaddr* to, socklen_t toLen,
                           int timeoutSeconds) const {
  for (int waited = 0;;) {
    const int r = sendto(handle_, reinterpret_cast<const char*>(data), static_cast<int>(n), 0, to, toLen);
    if (r >= 0) return static_cast<size_t>(r) == n ? 0 : kShortWrite;
    const int err = lastError();
    // The socket is non-blocking: wait for room, within the deadline.
    if (err != EWOULDBLOCK || waited >= timeoutSeconds * 1000) return err;
    Sleep(10);
    waited += 10;
  }
}

void DatagramSocket::WaitReadable(const Wakeup& wake) const {
  HANDLE events[2] = {reinterpret_cast<HANDLE>(event_), reinterpret_cast<HANDLE>(wake.a_)};
  WaitForMultipleObjects(2, events, FALSE, INFINITE);
  // Receive drains the socket next; a datagram arriving after that sets the
  // event again (recvfrom re-arms FD_READ).
  WSAResetEvent(reinterpret_cast<WSAEVENT>(event_));
}

}  // namespace platform
