/*
 * A worker thread, started lazily, takes lookup jobs off a queue under mu_. It reads and fills the
 * known_ cache, keyed by target text, and hands each outcome to the job's callback. Callers try
 * Known first and call Resolve only on a miss.
 */
#include "snmpengine/trap_resolver.h"

namespace snmpengine {

TrapResolver::~TrapResolver() {
  // The stop is requested before the notify so that the wait in run sees it and returns.
  if (worker_.joinable()) {
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
  }
}

std::optional<common::Result<TrapAddr>> TrapResolver::Known(const TrapTarget& t) {
  std::lock_guard lock(mu_);
  auto it = known_.find(t.Text());
  if (it == known_.end()) return std::nullopt;
  // Expired entries are removed lazily, when they are looked up.
  if (std::chrono::steady_clock::now() >= it->second.until) {
    known_.erase(it);
    return std::nullopt;
  }
  return it->second.result;
}

void TrapResolver::Resolve(const TrapTarget& t, Done done) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(Job{t, std::move(done)});
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  wake_.notify_one();
}

void TrapResolver::run(std::stop_token stop) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mu_);
      // A wait with a stop token returns false once stop is requested, and that ends the thread.
      if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Several sends to one name share a lookup: the first one remembers it.
    auto result = Known(job.target);
    if (!result) {
      result = resolveTrapUDPAddr(job.target.Host, job.target.Port);
      std::lock_guard lock(mu_);
      // Failures are cached too, for kRemembered.
      known_.insert_or_assign(job.target.Text(), Outcome{*result, std::chrono::steady_clock::now() + kRemembered});
    }
    // Stop is checked after the lookup, which may be slow, so no callback runs during destruction.
    if (stop.stop_requested()) return;
    job.done(*result);
  }
}

}  // namespace snmpengine
