/*
 * Tests SnapshotBroadcaster. Publish replaces the current StateSnapshot and offers it to each
 * subscriber's bounded queue, and Subscribe(n) opens a queue seeded with the current snapshot.
 * Subscription::Cancel unregisters the subscriber once and closes its queue. A full queue drops
 * its oldest entry instead of blocking Publish, and a closed queue still yields what it holds
 * before Pop reports the end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "simulator/broadcaster.h"

using namespace simulator;

namespace {

// Only the name is set, so the tests can tell snapshots apart by InstanceName alone.
StateSnapshot named(const std::string& name) {
  StateSnapshot s;
  s.InstanceName = name;
  return s;
}

}  // namespace

TEST(Broadcaster, NewSubscriberStartsWithTheCurrentSnapshot) {
  SnapshotBroadcaster b(named("first"));
  EXPECT_NE(b.GetSnapshot().TimestampUTC.time_since_epoch().count(), 0);
  b.Publish(named("second"));
  auto sub = b.Subscribe(0);
  // A requested capacity of 0 gives a queue of 16.
  EXPECT_EQ(sub.Queue->Capacity(), 16u);
  auto got = sub.Queue->TryPop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->InstanceName, "second");
  EXPECT_FALSE(sub.Queue->TryPop());
  sub.Cancel();
}

TEST(Broadcaster, SlowSubscriberKeepsTheNewestAndNeverBlocksPublishing) {
  SnapshotBroadcaster b(named("0"));
  auto slow = b.Subscribe(4);
  auto other = b.Subscribe(100);
  for (int i = 1; i <= 50; ++i) b.Publish(named(std::to_string(i)));
  EXPECT_EQ(slow.Queue->Size(), 4u);
  // The slow queue has seen 51 entries: the initial "0" plus 1 to 50. With a capacity of 4 it
  // keeps only 47 to 50, while the queue of 100 holds all 51.
  for (int want = 47; want <= 50; ++want) EXPECT_EQ(slow.Queue->TryPop()->InstanceName, std::to_string(want));
  EXPECT_EQ(other.Queue->Size(), 51u);
  EXPECT_EQ(b.GetSnapshot().InstanceName, "50");
  slow.Cancel();
  other.Cancel();
}

TEST(Broadcaster, CancelActsOnceAndSurvivesTheBroadcaster) {
  Subscription keep;
  {
    SnapshotBroadcaster b(named("a"));
    auto s1 = b.Subscribe(2);
    // keep outlives b, so its Cancel below runs after the broadcaster is destroyed.
    keep = b.Subscribe(2);
    EXPECT_EQ(b.SubscriberCount(), 2u);
    s1.Cancel();
    s1.Cancel();
    EXPECT_EQ(b.SubscriberCount(), 1u);
    EXPECT_TRUE(s1.Queue->Closed());
    b.Publish(named("b"));
    EXPECT_EQ(s1.Queue->Size(), 1u);  // only what was queued before the cancel
  }
  keep.Cancel();
  keep.Cancel();
  // Queued entries stay readable after the close, then the queue reports its end.
  EXPECT_EQ(keep.Queue->Pop()->InstanceName, "a");
  EXPECT_EQ(keep.Queue->Pop()->InstanceName, "b");
  EXPECT_FALSE(keep.Queue->Pop());
}

TEST(Broadcaster, CancelWakesABlockedReader) {
  SnapshotBroadcaster b(named("a"));
  auto sub = b.Subscribe(1);
  ASSERT_TRUE(sub.Queue->TryPop());
  std::optional<StateSnapshot> got = named("unset");
  // The queue is empty after the TryPop, so the reader blocks in Pop until Cancel wakes it with an
  // empty result.
  std::thread reader([&] { got = sub.Queue->Pop(); });
  sub.Cancel();
  reader.join();
  EXPECT_FALSE(got);
}
