#include "platform/client_sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

// The system's message for `code`, first letter lower-case, without the
// trailing full stop and line break.
std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                 reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
  }
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "socket error " + std::to_string(code);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

struct Mapped {
  int wsa;
  int posix;
  const char* text;  // the Linux wording, so messages read the same everywhere
};

constexpr Mapped kErrors[] = {
    {WSAEADDRINUSE, EADDRINUSE, "address already in use"},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, "cannot assign requested address"},
    {WSAEACCES, EACCES, "permission denied"},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT, "address family not supported by protocol"},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT, "protocol not supported"},
    {WSAEINVAL, EINVAL, "invalid argument"},
    {WSAEMSGSIZE, EMSGSIZE, "message too long"},
    {WSAENETUNREACH, ENETUNREACH, "network is unreachable"},
    {WSAEHOSTUNREACH, EHOSTUNREACH, "no route to host"},
    {WSAECONNREFUSED, ECONNREFUSED, "connection refused"},
    {WSAECONNRESET, ECONNRESET, "connection reset by peer"},
    {WSAEWOULDBLOCK, EWOULDBLOCK, "resource temporarily unavailable"},
    {WSAETIMEDOUT, ETIMEDOUT, "connection timed out"},
    {WSAENOBUFS, ENOBUFS, "no buffer space available"},
    {WSAEMFILE, EMFILE, "too many open files"},
    {WSAENOTSOCK, ENOTSOCK, "socket operation on non-socket"},
    {WSAEINTR, EINTR, "interrupted system call"},
    {WSAEBADF, EBADF, "bad file descriptor"},
};

}  // namespace

int PortableSocketError(int code) {
  for (const auto& m : kErrors) {
    if (m.wsa == code) return m.posix;
  }
  return code;
}

int LastSocketError() {
  // The client library copies Winsock codes into errno in some places and
  // leaves them in WSAGetLastError in others.
  const int wsa = WSAGetLastError();
  return wsa != 0 ? wsa : errno;
}

bool IsTransientSocketError(int code) {
  return code == 0 || code == WSAEWOULDBLOCK || code == WSAEINPROGRESS || code == WSAEINTR || code == WSAEALREADY ||
         code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS || code == EINTR;
}

std::string SocketErrorText(int code) {
  for (const auto& m : kErrors) {
    if (m.wsa == code || m.posix == code) return m.text;
  }
  return systemMessage(static_cast<DWORD>(code));
}

std::string LookupErrorText(int code) { return systemMessage(static_cast<DWORD>(code)); }

// Winsock sockets are inheritable and the process's sockets cannot be listed
// cheaply, so nothing is marked here: child processes must be created with an
// explicit handle list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST) naming only the
// handles meant for them.
SocketInheritanceGuard::SocketInheritanceGuard() = default;
SocketInheritanceGuard::~SocketInheritanceGuard() = default;

}  // namespace platform