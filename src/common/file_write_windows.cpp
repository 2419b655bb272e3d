// Windows form of file_write_linux.cpp. Access follows the folder's ACLs,
// except that a mode closed to group and others (0600) gives the file an
// ACL of its own for the user alone (OpenFile); MoveFileExW replaces the
// target in one step and, with MOVEFILE_WRITE_THROUGH, returns once the move
// is on disk, so there is no folder to flush.
#include "common/file_write.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/errno_windows.h"
#include "common/file_read.h"
#include "common/path_text.h"

namespace common {

namespace {

std::string sysMessage(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error sysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + sysMessage(err), "syscall", err);
}

// UTF-8 inside, UTF-16 at the system call.
std::wstring wide(const std::string& path) { return PathFromUtf8(path).wstring(); }

int openForWrite(const std::string& path, int extraFlags, mode_t mode) {
  return OpenFile(path, _O_WRONLY | _O_CREAT | extraFlags, static_cast<int>(mode) | _S_IWRITE);
}

Status writeAllAndClose(int fd, const std::string& path, std::string_view text) {
  size_t off = 0;
  while (off < text.size()) {
    const size_t chunk = std::min<size_t>(text.size() - off, 1u << 30);
    const int n = ::_write(fd, text.data() + off, static_cast<unsigned>(chunk));
    if (n < 0) {
      const int err = errno;
      ::_close(fd);
      return sysError("write", path, err);
    }
    off += static_cast<size_t>(n);
  }
  if (::_commit(fd) != 0) {
    const int err = errno;
    ::_close(fd);
    return sysError("sync", path, err);
  }
  if (::_close(fd) != 0) return sysError("close", path, errno);
  return Ok();
}

}  // namespace

int RenameOver(const std::string& from, const std::string& to) {
  const std::wstring wfrom = wide(from), wto = wide(to);
  // Readers that hold the target open go away on their own within moments;
  // anything longer is reported rather than waited out.
  const ULONGLONG deadline = GetTickCount64() + 2000;
  DWORD pause = 10;
  for (;;) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD code = GetLastError();
    const bool passing = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!passing || GetTickCount64() + pause > deadline) {
      errno = ErrnoFromWin32(code);
      return -1;
    }
    Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 200);
  }
}

Status WriteFileSynced(const std::string& path, std::string_view text, mode_t mode) {
  const int fd = openForWrite(path, _O_TRUNC, mode);
  if (fd < 0) return sysError("open", path, errno);
  return writeAllAndClose(fd, path, text);
}

void SyncFolder(const std::string&) {}

Status ReplaceFileAtomic(const std::string& path, std::string_view text, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    fd = openForWrite(tmp, _O_EXCL, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return sysError("create temporary file for", path, errno);
  if (auto st = writeAllAndClose(fd, tmp, text); !st) {
    ::_wunlink(wide(tmp).c_str());
    return st;
  }
  if (RenameOver(tmp, path) != 0) {
    const int err = errno;
    ::_wunlink(wide(tmp).c_str());
    return sysError("rename", tmp, err);
  }
  return Ok();
}

}  // namespace common
