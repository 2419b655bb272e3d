// A child process started without a shell, fed a fixed input on its
// standard input and read line by line, with deadlines, from its standard
// output. Used for the MIB scan worker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace mibcontainer {

class WorkerProcess {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Read { Line, End, Timeout };

  // Starts `exe` with `args` (argv[1..]) and `input` as its whole standard
  // input. Its standard error goes to /dev/null; no other descriptor of
  // this process is inherited.
  static common::Result<std::unique_ptr<WorkerProcess>> Start(const std::string& exe,
                                                              const std::vector<std::string>& args,
                                                              const std::string& input);

  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  // Kills the process if it still runs and reaps it.
  ~WorkerProcess();

  // The next output line (without its line break), waiting until `deadline`.
  Read ReadLine(std::string& line, Clock::time_point deadline);

  void Kill();
  // Reaps the process (after End or Kill) and describes how it ended:
  // "exited with status 0", "was killed by signal 11 (Segmentation fault)".
  std::string Wait();
  pid_t Pid() const { return pid_; }

 private:
  WorkerProcess() = default;

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace mibcontainer
