/*
 * Linux already reports socket errors as errno values, so PortableSocketError returns its input
 * unchanged, and the texts come from strerror and gai_strerror with the first letter lowered.
 * SocketInheritanceGuard lists /proc/self/fd when it is constructed. When it is destroyed, it sets
 * close-on-exec on every new descriptor that is a socket. Without /proc both lists are empty and
 * nothing is marked.
 */
#include "platform/client_sockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Open descriptors, sorted; empty when /proc is not mounted.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return fds;
  const int own = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which do not parse as numbers, and the directory stream's own
    // descriptor, which is closed right after the scan.
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    fds.push_back(static_cast<int>(fd));
  }
  ::closedir(d);
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace

int LastSocketError() { return errno; }

int PortableSocketError(int code) { return code; }

// A code of 0 also counts as transient.
bool IsTransientSocketError(int code) {
  return code == 0 || code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS || code == EINTR ||
         code == EALREADY;
}

std::string SocketErrorText(int code) { return lowerFirst(std::strerror(code)); }

std::string LookupErrorText(int code) { return lowerFirst(::gai_strerror(code)); }

SocketInheritanceGuard::SocketInheritanceGuard() : before_(openDescriptors()) {}

SocketInheritanceGuard::~SocketInheritanceGuard() {
  for (const int fd : openDescriptors()) {
    // Descriptors that were already open when the guard was built are left as they are, sockets
    // included.
    if (std::binary_search(before_.begin(), before_.end(), fd)) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace platform
