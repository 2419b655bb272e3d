#include <filesystem>

#include "platform/instance_lock.h"
#include "platform/win32.h"

namespace platform {

void InstanceLock::Release() {
  if (file_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(file_);
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
  file_ = -1;
}

common::Result<LockOutcome> AcquireSingleInstanceLock(const std::string& path, const std::string& title,
                                                      void (*onBusy)(const std::string&)) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(Widen(path)).parent_path(), ec);
  if (ec) return common::Error::WithCause("create lock directory: " + ec.message(), common::Error(ec.message()));
  // Shared read/write so a second copy can open the file and find the lock
  // taken; the handle is not inherited, and the system drops the lock when
  // this process ends.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    OVERLAPPED at{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      LockOutcome out;
      out.Lock = std::make_unique<InstanceLock>(reinterpret_cast<intptr_t>(h));
      out.Acquired = true;
      // The first byte is locked, so the PID goes in through the same handle.
      const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
      DWORD written = 0;
      if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(h)) {
        WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);  // informative only
      }
      return out;
    }
    CloseHandle(h);
  }
  if (onBusy) onBusy(title);
  return LockOutcome{};
}

}  // namespace platform
