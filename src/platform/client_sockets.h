// Sockets that a client library opens and drives on the program's behalf:
// their error codes as text, and keeping them out of child processes (the
// library opens them without close-on-exec, and a child holding a copy would
// keep the connection alive after the program closed it).
#pragma once

#include <string>
#include <vector>

namespace platform {

// The calling thread's last socket error code.
int LastSocketError();
// The POSIX errno value of a socket error code (Winsock's WSAEADDRINUSE
// gives EADDRINUSE); other codes unchanged.
int PortableSocketError(int code);
// True for codes that only mean "not yet": would block, in progress, interrupted.
bool IsTransientSocketError(int code);
// Lower-case text of a socket error code, such as "connection refused"; the
// same wording on every OS for the common codes ("address already in use").
std::string SocketErrorText(int code);
// Lower-case text of a host name lookup failure code (getaddrinfo's).
std::string LookupErrorText(int code);

// Marks every socket opened while it lived, by any call made in its scope, as
// not inherited by child processes. Sockets other threads open meanwhile may
// be marked too, which is harmless: the program never hands a socket to a
// child by inheritance.
class SocketInheritanceGuard {
 public:
  SocketInheritanceGuard();
  ~SocketInheritanceGuard();
  SocketInheritanceGuard(const SocketInheritanceGuard&) = delete;
  SocketInheritanceGuard& operator=(const SocketInheritanceGuard&) = delete;

 private:
  std::vector<int> before_;  // sorted
};

}  // namespace platform
