// Windows form of file_read_linux.cpp: there are no FIFOs to block an open,
// so the type check alone refuses folders and devices.
#include "common/file_read.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/errno_windows.h"
#include "common/path_text.h"

namespace common {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return Error(op + " " + path + ": " + s, "syscall", err);
}

// A security descriptor that lets the calling user alone in, inheriting
// nothing from the folder: what mode 0600 means on Linux. Windows ignores
// POSIX modes, and a folder beside the program may be open to every user.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR sd = nullptr;
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD n = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> buf(n);
    wchar_t* sid = nullptr;
    if (n && GetTokenInformation(token, TokenUser, buf.data(), n, &n) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
      const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr);
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  ~OwnerOnly() {
    if (sd) LocalFree(sd);
  }
};

}  // namespace

int OpenFile(const std::string& path, int flags, int mode) {
  DWORD access = GENERIC_READ;
  if ((flags & _O_ACCMODE) == _O_WRONLY) access = GENERIC_WRITE;
  if ((flags & _O_ACCMODE) == _O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & _O_CREAT) && (flags & _O_EXCL)) {
    disposition = CREATE_NEW;
  } else if ((flags & _O_CREAT) && (flags & _O_TRUNC)) {
    disposition = CREATE_ALWAYS;
  } else if (flags & _O_CREAT) {
    disposition = OPEN_ALWAYS;
  } else if (flags & _O_TRUNC) {
    disposition = TRUNCATE_EXISTING;
  }
  const DWORD attributes = (flags & _O_CREAT) && !(mode & _S_IWRITE) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  OwnerOnly owner;
  const bool ownerOnly = (flags & _O_CREAT) && (mode & 077) == 0;
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  if (ownerOnly) {
    // Never created more open than asked: no descriptor, no file.
    if (!owner.sd) {
      errno = EACCES;
      return -1;
    }
    security.lpSecurityDescriptor = owner.sd;
    access |= WRITE_DAC;
  }
  HANDLE h = CreateFileW(PathFromUtf8(path).wstring().c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security, disposition, attributes,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoFromWin32(GetLastError());
    return -1;
  }
  // An existing file keeps its descriptor through CreateFileW: set it on
  // the handle, as a protected list that inherits nothing.
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (ownerOnly && (!GetSecurityDescriptorDacl(owner.sd, &present, &dacl, &defaulted) ||
                    SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr) != ERROR_SUCCESS)) {
    CloseHandle(h);
    errno = EACCES;
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), (flags & (_O_ACCMODE | _O_APPEND)) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

Result<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes) {
  const int fd = OpenFile(path, _O_RDONLY);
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
