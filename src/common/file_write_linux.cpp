/*
 * Writes files on Linux so that a crash leaves the old or the new content. Data is written in
 * full, fsynced and closed. ReplaceFileAtomic writes a uniquely named temporary file beside the
 * target, renames it over the target, and then fsyncs the folder so that the rename itself reaches
 * the disk. On each failure the descriptor is closed, and the temporary file is unlinked.
 */
#include "common/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {

namespace {

std::string sysMessage(int err) {
  std::string s = std::strerror(err);
  // The strerror text "No such file or directory" becomes "no such file or directory" to read well
  // after "open PATH: ".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error sysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + sysMessage(err), "syscall", err);
}

// Writes everything to an open descriptor, flushes it and closes it.
Status writeAllAndClose(int fd, const std::string& path, std::string_view text) {
  size_t off = 0;
  while (off < text.size()) {
    // A short write advances off by n, and the loop writes the rest; EINTR retries from the same
    // offset.
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return sysError("write", path, err);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return sysError("sync", path, err);
  }
  if (::close(fd) != 0) return sysError("close", path, errno);
  return Ok();
}

std::string folderOf(const std::string& path) {
  // For example "data/x.json" gives "data", "x.json" gives "." and "/x.json" gives "/".
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Status WriteFileSynced(const std::string& path, std::string_view text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return sysError("open", path, errno);
  return writeAllAndClose(fd, path, text);
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int RenameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

Status ReplaceFileAtomic(const std::string& path, std::string_view text, mode_t mode) {
  std::string tmp = path + ".tmp-XXXXXX";
  // mkostemp replaces the six X's in place with a unique suffix, which is why tmp is passed as
  // writable data.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return sysError("create temporary file for", path, errno);
  // mkostemp creates 0600; the file gets its intended mode before it appears
  // under its real name.
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return sysError("chmod", tmp, err);
  }
  if (auto st = writeAllAndClose(fd, tmp, text); !st) {
    ::unlink(tmp.c_str());
    return st;
  }
  // rename(2) replaces an existing target in one step, and the temporary file is in the same
  // folder, so the move never crosses file systems.
  if (RenameOver(tmp, path) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", tmp, err);
  }
  SyncFolder(folderOf(path));
  return Ok();
}

}  // namespace common
