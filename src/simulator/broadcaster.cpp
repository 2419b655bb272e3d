/*
 * Fans published snapshots out to subscriber queues. Subscribe gives each subscriber its own
 * SnapshotQueue, registers it in the shared State under a numbered id and seeds it with the
 * current snapshot. Publish clones the snapshot, stamps it if it is unstamped, offers the clone to
 * every queue and then makes it current, all under the exclusive lock. Readers drain their queue
 * through Pop, PopFor or TryPop. Cancel reaches State only through a weak pointer, so it still
 * closes the queue after the broadcaster is gone.
 */
#include "simulator/broadcaster.h"

#include <atomic>
#include <shared_mutex>

namespace simulator {

std::optional<StateSnapshot> SnapshotQueue::Pop() {
  std::unique_lock lock(mu_);
  // Wakes on an entry or on close. A closed queue that still holds entries keeps handing them out,
  // so the reader drains it before getting nullopt.
  cv_.wait(lock, [&] { return !items_.empty() || closed_; });
  if (items_.empty()) return std::nullopt;
  StateSnapshot s = std::move(items_.front());
  items_.pop_front();
  return s;
}

std::optional<StateSnapshot> SnapshotQueue::PopFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  // On timeout the predicate is still false and the result is nullopt, the same as closed and
  // empty. A caller tells the two apart with Closed().
  if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; })) return std::nullopt;
  if (items_.empty()) return std::nullopt;
  StateSnapshot s = std::move(items_.front());
  items_.pop_front();
  return s;
}

// Never waits. An empty queue gives nullopt whether or not it is closed.
std::optional<StateSnapshot> SnapshotQueue::TryPop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  StateSnapshot s = std::move(items_.front());
  items_.pop_front();
  return s;
}

size_t SnapshotQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

bool SnapshotQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void SnapshotQueue::Offer(StateSnapshot s) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // A full queue drops its oldest entry: capacity 2 holding A,B, then Offer(C) leaves B,C.
    if (items_.size() >= capacity_) items_.pop_front();
    items_.push_back(std::move(s));
  }
  // The reader is notified after the lock is released, so it can take the lock at once.
  cv_.notify_one();
}

void SnapshotQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // All waiters are woken, so any reader blocked in Pop or PopFor returns.
  cv_.notify_all();
}

SnapshotBroadcaster::SnapshotBroadcaster(StateSnapshot initial, Clock now)
    : state_(std::make_shared<State>()), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
  // A zero time since epoch counts as unstamped.
  if (initial.TimestampUTC.time_since_epoch().count() == 0) initial.TimestampUTC = now_();
  state_->current = initial.Clone();
}

Subscription SnapshotBroadcaster::Subscribe(int size) {
  auto queue = std::make_shared<SnapshotQueue>(size <= 0 ? 16 : static_cast<size_t>(size));
  uint64_t id = 0;
  {
    std::unique_lock lock(state_->mu);
    id = ++state_->nextSubID;
    state_->subscribers.emplace(id, queue);
    // The current snapshot is queued while the exclusive lock is held, so no Publish can fall
    // between registration and this first entry. The queue sees current, then every later publish
    // in order.
    queue->Offer(state_->current.Clone());
  }
  std::weak_ptr<State> weak = state_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto cancel = [weak, id, done, queue] {
    // The exchange lets only the first call act, even if two threads call it at the same time.
    if (done->exchange(true)) return;
    // If the broadcaster is already gone, there is nothing to unregister; only the queue is
    // closed.
    if (auto st = weak.lock()) {
      std::unique_lock lock(st->mu);
      st->subscribers.erase(id);
    }
    queue->Close();
  };
  return Subscription{queue, cancel};
}

void SnapshotBroadcaster::Publish(const StateSnapshot& s) {
  StateSnapshot c = s.Clone();
  if (c.TimestampUTC.time_since_epoch().count() == 0) c.TimestampUTC = now_();
  std::unique_lock lock(state_->mu);
  // Offer never blocks, so holding the exclusive lock over the whole fan-out cannot stall on a
  // slow reader.
  for (auto& [id, q] : state_->subscribers) q->Offer(c);
  // The snapshot becomes current only after it is offered, under the same lock that Subscribe
  // takes.
  state_->current = std::move(c);
}

StateSnapshot SnapshotBroadcaster::GetSnapshot() const {
  // A shared lock, so concurrent readers do not exclude each other.
  std::shared_lock lock(state_->mu);
  return state_->current.Clone();
}

size_t SnapshotBroadcaster::SubscriberCount() const {
  std::shared_lock lock(state_->mu);
  return state_->subscribers.size();
}

}  // namespace simulator
