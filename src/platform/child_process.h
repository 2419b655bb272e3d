// A child process started without a shell, fed a fixed input on its
// standard input and read line by line, with deadlines, from its standard
// output, with deadlines. Used for the MIB scan worker. One implementation
// per OS (posix_spawn on Linux, CreateProcessW on Windows).
#pragma once

#include <cstdint>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Read { Line, End, Timeout };

  // Starts `exe` with `args` (argv[1..]) and `input` as its whole standard
  // input. Its standard error goes to the null device; no other descriptor
  // or handle of this process is inherited.
  static common::Result<std::unique_ptr<ChildProcess>> Start(const std::string& exe,
                                                              const std::vector<std::string>& args,
                                                              const std::string& input);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process if it still runs and reaps it.
  ~ChildProcess();

  // The next output line (without its line break), waiting until `deadline`.
  Read ReadLine(std::string& line, Clock::time_point deadline);

  void Kill();
  // Reaps the process (after End or Kill) and describes how it ended:
  // "exited with status 0", "was killed by signal 11 (Segmentation fault)"
  // (Windows: "exited with status 3221225477 (exception 0xC0000005)").
  std::string Wait();

 private:
  ChildProcess() = default;

  int64_t pid_ = -1;
  intptr_t process_ = -1;  // Windows: the process handle
  intptr_t out_ = -1;      // read end of the output pipe
  bool reaped_ = false;
  int status_ = 0;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace platform
