// Windows (Winsock) form of client_sockets.cpp.
#ifdef _WIN32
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
                                 nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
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

}  // namespace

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

std::string SocketErrorText(int code) { return systemMessage(static_cast<DWORD>(code)); }

std::string LookupErrorText(int code) { return systemMessage(static_cast<DWORD>(code)); }

// Winsock sockets are inheritable and the process's sockets cannot be listed
// cheaply, so nothing is marked here: child processes must be created with an
// explicit handle list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST) naming only the
// handles meant for them.
SocketInheritanceGuard::SocketInheritanceGuard() = default;
SocketInheritanceGuard::~SocketInheritanceGuard() = default;

}  // namespace platform
#endif  // _WIN32
