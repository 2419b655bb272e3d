// Windows form of file_read_linux.cpp: there are no FIFOs to block an open,
// so the type check alone refuses folders and devices.
#include "common/file_read.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace common {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return Error(op + " " + path + ": " + s, "syscall", err);
}

// UTF-8 inside, UTF-16 at the system call.
std::wstring wide(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes) {
  const int fd = ::_wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return sysError("open", path, errno);
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) {
    const int err = errno;
    ::_close(fd);
    return sysError("stat", path, err);
  }
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return Error(path + " is not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::_close(fd);
    return Error(path + " is too large (" + std::to_string(st.st_size) + " bytes; the limit is " +
                 std::to_string(maxBytes) + ")");
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const int n = ::_read(fd, buf, sizeof buf);
    if (n < 0) {
      const int err = errno;
      ::_close(fd);
      return sysError("read", path, err);
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the limit all the same.
    if (data.size() + static_cast<size_t>(n) > maxBytes) {
      ::_close(fd);
      return Error(path + " is too large (more than " + std::to_string(maxBytes) + " bytes)");
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::_close(fd);
  return data;
}

}  // namespace common
