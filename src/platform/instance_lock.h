// One running copy per data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"

namespace platform {

class InstanceLock {
 public:
  // Takes over an open lock file: a descriptor (Linux) or a HANDLE (Windows).
  explicit InstanceLock(intptr_t file) : file_(file) {}
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Unlocks and closes the file; releasing twice does nothing.
  void Release();

 private:
  intptr_t file_ = -1;
};

struct LockOutcome {
  std::unique_ptr<InstanceLock> Lock;  // absent unless acquired
  bool Acquired = false;
};

// Takes an exclusive, non-waiting lock on the first byte of `path` (fcntl on
// Linux, LockFileEx on Windows) and writes this process's ID into it. A lock held by a running copy gives "not
// acquired" with no error; `onBusy` is then called (to present that copy).
common::Result<LockOutcome> AcquireSingleInstanceLock(const std::string& path, const std::string& title,
                                                      void (*onBusy)(const std::string& title) = nullptr);

}  // namespace platform
