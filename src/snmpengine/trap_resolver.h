// Looks trap receiver host names up on a thread of its own, so a slow or
// failing name server never holds up whoever sends a trap (the page's
// request, the simulator's tick). Outcomes are remembered for a while: a
// name known to resolve is sent to at once, a name known to fail is reported
// at once, and only an unknown (or expired) name waits for the worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "snmpengine/trap_send.h"
#include "snmpengine/trap_target.h"

namespace snmpengine {

class TrapResolver {
 public:
  using Done = std::function<void(const common::Result<TrapAddr>&)>;

  TrapResolver() = default;
  // Stops the worker; lookups still queued are dropped without their Done.
  ~TrapResolver();
  TrapResolver(const TrapResolver&) = delete;
  TrapResolver& operator=(const TrapResolver&) = delete;

  // The remembered outcome for `t`, or nothing when it has to be looked up.
  std::optional<common::Result<TrapAddr>> Known(const TrapTarget& t);
  // Looks `t` up on the worker (started on first use) and hands the outcome
  // to `done` there, with no lock held.
  void Resolve(const TrapTarget& t, Done done);

  // How long an outcome is remembered.
  static constexpr std::chrono::seconds kRemembered{60};

 private:
  struct Job {
    TrapTarget target;
    Done done;
  };
  struct Outcome {
    common::Result<TrapAddr> result;
    std::chrono::steady_clock::time_point until;
  };
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<Job> jobs_;
  std::map<std::string, Outcome> known_;  // by "host:port"
  std::jthread worker_;  // last: stopped before the rest goes
};

}  // namespace snmpengine
