// Windows form of file_write_linux.cpp. Access is decided by the folder's
// ACLs, so `mode` only chooses read-only or not; MoveFileExW replaces the
// target in one step and, with MOVEFILE_WRITE_THROUGH, returns once the move
// is on disk, so there is no folder to flush.
#include "common/file_write.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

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
std::wstring wide(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end())).wstring();
}

int openForWrite(const std::string& path, int extraFlags) {
  return ::_wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | extraFlags,
                  _S_IREAD | _S_IWRITE);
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

int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

}  // namespace

Status WriteFileSynced(const std::string& path, std::string_view text, mode_t) {
  const int fd = openForWrite(path, _O_TRUNC);
  if (fd < 0) return sysError("open", path, errno);
  return writeAllAndClose(fd, path, text);
}

void SyncFolder(const std::string&) {}

Status ReplaceFileAtomic(const std::string& path, std::string_view text, mode_t) {
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    fd = openForWrite(tmp, _O_EXCL);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return sysError("create temporary file for", path, errno);
  if (auto st = writeAllAndClose(fd, tmp, text); !st) {
    ::_wunlink(wide(tmp).c_str());
    return st;
  }
  if (!MoveFileExW(wide(tmp).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const int err = errnoOf(GetLastError());
    ::_wunlink(wide(tmp).c_str());
    return sysError("rename", tmp, err);
  }
  return Ok();
}

}  // namespace common
