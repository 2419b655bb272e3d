#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

void InstanceLock::Release() {
  if (file_ < 0) return;
  const int fd = static_cast<int>(file_);
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  ::fcntl(fd, F_SETLK, &fl);
  ::close(fd);
  file_ = -1;
}

common::Result<LockOutcome> AcquireSingleInstanceLock(const std::string& path, const std::string& title,
                                                      void (*onBusy)(const std::string&)) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return common::Error::WithCause("create lock directory: " + ec.message(), common::Error(ec.message()));
  // fcntl record locks are not inherited by child processes (web view,
  // browser helpers), so the lock ends with this process. O_CLOEXEC keeps
  // the descriptor itself out of children too.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (::fcntl(fd, F_SETLK, &fl) == 0) {
      LockOutcome out;
      out.Lock = std::make_unique<InstanceLock>(fd);
      out.Acquired = true;
      if (::ftruncate(fd, 0) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
          // the content is informative only
        }
      }
      return out;
    }
    ::close(fd);
  }
  if (onBusy) onBusy(title);
  return LockOutcome{};
}

}  // namespace platform
