/*
 * DelayedSender keeps outgoing datagrams in a deque sorted by deadline, guarded by one mutex.
 * Enqueue copies each datagram, starts the worker thread on first use, and wakes it only when the
 * new item becomes the earliest. loop sleeps until the front deadline, sends outside the lock, and
 * reports each result through onSent. Run's destructor stops the sender before closing the sockets
 * its items point at.
 */
#include "snmpengine/agent_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace snmpengine {

void DelayedSender::Enqueue(const platform::DatagramSocket& socket, const sockaddr* to, socklen_t toLen,
                            const uint8_t* data, size_t n, Clock::time_point at, std::optional<PacketEvent> event) {
  Item item{at, &socket, {}, toLen, std::vector<uint8_t>(data, data + n), std::move(event)};
  std::memcpy(&item.to, to, std::min<size_t>(toLen, sizeof item.to));
  std::lock_guard lock(mu_);
  if (stopping_) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  // upper_bound puts the item after any with the same deadline, so equal deadlines are sent in
  // enqueue order.
  auto pos = std::upper_bound(queue_.begin(), queue_.end(), at,
                              [](Clock::time_point t, const Item& i) { return t < i.at; });
  const bool first = pos == queue_.begin();
  queue_.insert(pos, std::move(item));
  if (first) cv_.notify_one();
}

void DelayedSender::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  // Joining from the sender thread itself, for instance when Stop is reached from onSent, would
  // fail with a deadlock error, so that case is skipped.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DelayedSender::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const auto at = queue_.front().at;
    if (Clock::now() < at) {
      cv_.wait_until(lock, at);
      continue;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const int err =
        item.socket->SendTo(item.bytes.data(), item.bytes.size(), reinterpret_cast<sockaddr*>(&item.to), item.toLen);
    // A short write is reported to the callback as EIO.
    if (onSent_) onSent_(item.event, err == platform::DatagramSocket::kShortWrite ? EIO : err);
    lock.lock();
  }
}

Agent::Run::~Run() {
  // Queued items hold raw socket pointers, so the sender must be stopped before the sockets close.
  delayed.Stop();
  closeSockets(sockets);
}

void Agent::Run::signalStop() {
  stopped.store(true);
  if (wake) wake->Signal();
}

}  // namespace snmpengine
