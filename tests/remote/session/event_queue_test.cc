/*
 * Tests EventQueue, a bounded queue that drops its oldest event when full, wakes its callback only
 * when a push finds it empty, and hands out everything held plus the count of drops since the last
 * Take. One case checks the order and counts, one a limit of zero, and one many pushing threads
 * against a single taker.
 */
#include "remote/session/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavrix::remote {
namespace {

// An event whose params hold only its sequence number "n", with no handle.
RemoteEvent Numbered(int n) {
  return {CapturedEvent::Custom("OnChangeState", nlohmann::json{{"n", n}}), std::nullopt};
}

int NumberOf(const RemoteEvent& e, const char* key = "n") { return e.event->Params()[key]; }

TEST(EventQueue, DropsTheOldestWhenFullAndCountsTheDrops) {
  int wakes = 0;
  EventQueue queue(3, [&] { ++wakes; });
  const uint64_t totalBefore = TotalEventsDropped();
  // Five pushes into a limit of 3: events 1 and 2 are dropped, and only the first push found the
  // queue empty, so it is the only one that wakes.
  for (int n = 1; n <= 5; ++n) queue.Push(Numbered(n));
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(wakes, 1);

  EventQueue::Taken t = queue.Take();
  // Take reports the 2 drops once; the next Take below reports 0.
  EXPECT_EQ(t.dropped, 2u);
  ASSERT_EQ(t.events.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NumberOf(t.events[i]), i + 3);
  // TotalEventsDropped is process-wide, so only its growth during this test is compared.
  EXPECT_EQ(TotalEventsDropped() - totalBefore, 2u);

  t = queue.Take();
  EXPECT_EQ(t.dropped, 0u);
  EXPECT_TRUE(t.events.empty());
  queue.Push(Numbered(6));
  EXPECT_EQ(wakes, 2) << "empty again, so the next push wakes";
}

TEST(EventQueue, ALimitOfZeroStillHoldsTheNewestEvent) {
  // With a limit of 0 the queue still keeps one event: pushing 2 drops 1 and keeps 2.
  EventQueue queue(0, {});
  queue.Push(Numbered(1));
  queue.Push(Numbered(2));
  const EventQueue::Taken t = queue.Take();
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(NumberOf(t.events[0]), 2);
  EXPECT_EQ(t.dropped, 1u);
}

// Pushers on several threads against one taker: every event is either taken
// or counted as dropped, and each thread's events stay in order.
TEST(EventQueue, ConcurrentPushesAreTakenOrCountedNeverLost) {
  constexpr int kThreads = 4, kEach = 5000;
  std::atomic<int> wakes{0};
  EventQueue queue(64, [&] { ++wakes; });
  std::atomic<bool> done{false};
  uint64_t taken = 0, dropped = 0;
  std::vector<int> last(kThreads, -1);
  bool ordered = true;
  // The taker reads `done` before it takes, so the Take that follows the last push still runs and
  // drains what is left before the loop ends.
  std::thread taker([&] {
    for (;;) {
      const bool finished = done.load();
      EventQueue::Taken t = queue.Take();
      dropped += t.dropped;
      for (const RemoteEvent& e : t.events) {
        const int thread = NumberOf(e, "t"), n = NumberOf(e);
        // Per-thread numbers only rise; a dropped event leaves a gap but never reorders.
        ordered = ordered && n > last[thread];
        last[thread] = n;
        ++taken;
      }
      if (finished) break;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) queue.Push({CapturedEvent::Custom("OnChangeItem", nlohmann::json{{"t", t}, {"n", n}}), std::nullopt});
    });
  }
  for (std::thread& p : pushers) p.join();
  done = true;
  taker.join();
  // Each of the 4 × 5000 = 20000 pushes must be counted exactly once, as taken or as dropped.
  EXPECT_EQ(taken + dropped, uint64_t{kThreads} * kEach);
  EXPECT_TRUE(ordered);
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace tavrix::remote
