// Exit statuses of `corvane-sim ctl`: scripts depend on them, so they never
// change meaning.
#pragma once

namespace ctl {

enum ExitStatus : int {
  kDone = 0,
  kRefused = 1,        // the program refused (its error text on stderr)
  kUsage = 2,          // the command line is wrong
  kNoRunningCopy = 3,  // nothing runs for that data folder
  kTimedOut = 4,       // `wait` gave up
};

}  // namespace ctl
