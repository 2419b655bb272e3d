// Fan-out of published snapshots to watchers (the rack's views, the MQTT
// publisher). Publishing never blocks: every subscriber has a bounded queue,
// and a full queue loses its oldest entry, so a slow reader always finds the
// newest state at the tail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/shared_mutex.h"
#include "simulator/snapshot.h"

namespace simulator {

// A bounded queue of snapshots with one reader. Closed by the subscription's
// cancel operation; entries queued before the close can still be read.
class SnapshotQueue {
 public:
  explicit SnapshotQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  SnapshotQueue(const SnapshotQueue&) = delete;
  SnapshotQueue& operator=(const SnapshotQueue&) = delete;

  // Waits for the next snapshot; nothing once the queue is closed and drained.
  std::optional<StateSnapshot> Pop();
  // As Pop, but gives up after `timeout`.
  std::optional<StateSnapshot> PopFor(std::chrono::nanoseconds timeout);
  std::optional<StateSnapshot> TryPop();

  size_t Size() const;
  size_t Capacity() const { return capacity_; }
  bool Closed() const;

  // Appends without blocking, discarding the oldest entry when full. A closed
  // queue takes nothing.
  void Offer(StateSnapshot s);
  void Close();

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<StateSnapshot> items_;
  bool closed_ = false;
};

struct Subscription {
  std::shared_ptr<SnapshotQueue> Queue;
  // Removes the subscriber and closes its queue; acts once, later calls (also
  // after the broadcaster is gone) do nothing.
  std::function<void()> Cancel;
};

class SnapshotBroadcaster {
 public:
  using Clock = std::function<common::SystemTime()>;
  explicit SnapshotBroadcaster(StateSnapshot initial, Clock now = {});
  SnapshotBroadcaster(const SnapshotBroadcaster&) = delete;
  SnapshotBroadcaster& operator=(const SnapshotBroadcaster&) = delete;

  // A queue of `size` entries (16 when size <= 0) that starts with the current snapshot.
  Subscription Subscribe(int size);
  // Makes a copy of `s` the current snapshot and offers it to every
  // subscriber. An unstamped snapshot is stamped with the current time.
  void Publish(const StateSnapshot& s);
  StateSnapshot GetSnapshot() const;
  size_t SubscriberCount() const;

 private:
  struct State {
    mutable common::SharedMutex mu;
    StateSnapshot current;
    uint64_t nextSubID = 0;
    std::map<uint64_t, std::shared_ptr<SnapshotQueue>> subscribers;
  };
  // Shared with the cancel operations, which may outlive the broadcaster.
  std::shared_ptr<State> state_;
  Clock now_;
};

// What a consumer of an instance's state needs (the MQTT publisher).
class StateProvider {
 public:
  virtual ~StateProvider() = default;
  virtual StateSnapshot GetSnapshot() const = 0;
  virtual Subscription SubscribeSnapshots(int size) = 0;
};

}  // namespace simulator
