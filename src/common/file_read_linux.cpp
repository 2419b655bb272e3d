#include "common/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return Error(op + " " + path + ": " + s, "syscall", err);
}

}  // namespace

int OpenFile(const std::string& path, int flags, int mode) { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }

Result<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; the type check then refuses it.
  const int fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return sysError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return sysError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error(path + " is not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return Error(path + " is too large (" + std::to_string(st.st_size) + " bytes; the limit is " +
                 std::to_string(maxBytes) + ")");
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return sysError("read", path, err);
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the limit all the same.
    if (data.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return Error(path + " is too large (more than " + std::to_string(maxBytes) + " bytes)");
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace common
