// One running copy per data folder.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"

namespace platform {

class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Unlocks and closes the file; releasing twice does nothing.
  void Release();

 private:
  int fd_ = -1;
};

struct LockOutcome {
  std::unique_ptr<InstanceLock> Lock;  // absent unless acquired
  bool Acquired = false;
};

// Takes an exclusive, non-waiting lock on the first byte of `path` and writes
// this process's ID into it. A lock held by a running copy gives "not
// acquired" with no error; `onBusy` is then called (to present that copy).
common::Result<LockOutcome> AcquireSingleInstanceLock(const std::string& path, const std::string& title,
                                                      void (*onBusy)(const std::string& title) = nullptr);

}  // namespace platform
