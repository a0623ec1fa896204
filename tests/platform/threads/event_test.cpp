/*
 * Tests AutoResetEvent and WaitAny. An event holds at most one signal: Set stores it, Reset clears
 * it, and a Wait takes it, so one stored signal releases one waiter. WaitAny takes only the signal
 * of the lowest-indexed set event, leaves the others set, and returns that index, or nullopt on
 * timeout. Stress and lifetime tests race Sets against waits and timeouts to show that no wake-up
 * is lost and that a setter is done with the event once a waiter returns.
 */
#include "platform/threads/event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded CI machine; only reached when something is broken.
constexpr auto kLongWait = 30s;

TEST(AutoResetEventTest, WaitTakesTheSignalAndSetsAreNotCounted) {
  AutoResetEvent event;
  // A zero timeout only polls: it returns at once, reporting whether a signal was there to take.
  EXPECT_FALSE(event.Wait(0ms));

  event.Set();
  event.Set();
  EXPECT_TRUE(event.Wait(0ms));
  EXPECT_FALSE(event.Wait(0ms)) << "the second Set must not be counted";

  event.Set();
  event.Reset();
  // Reset discards the stored signal, so even a short wait then fails.
  EXPECT_FALSE(event.Wait(1ms));
}

TEST(AutoResetEventTest, EachSetReleasesOneWaiter) {
  constexpr int kWaiters = 4;
  AutoResetEvent event;
  // Each released waiter posts here, so the main thread can confirm one release per Set before
  // sending the next.
  std::counting_semaphore<kWaiters> released(0);
  std::atomic<int> released_count{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (!event.Wait(kLongWait)) return;
      ++released_count;
      released.release();
    });
  }
  for (int sets = 1; sets <= kWaiters; ++sets) {
    event.Set();
    // Waiting for a release before the next Set keeps two Sets from merging into one signal, which
    // would leave a waiter stuck.
    ASSERT_TRUE(released.try_acquire_for(kLongWait));
    EXPECT_EQ(released_count.load(), sets);
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released_count.load(), kWaiters);
  EXPECT_FALSE(event.Wait(0ms)) << "every signal was taken by a waiter";
}

struct WaitAnyCase {
  std::vector<std::size_t> set;
  std::optional<std::size_t> expected;
};

class WaitAnyTest : public ::testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitAnyTest, TakesTheLowestSetEventOnly) {
  const WaitAnyCase& c = GetParam();
  std::array<AutoResetEvent, 7> events;  // as many as the editor's render loop waits on
  std::array<AutoResetEvent*, 7> pointers;
  for (std::size_t i = 0; i < events.size(); ++i) pointers[i] = &events[i];
  // Events are set before WaitAny runs, so only the empty case waits out the 10 ms.
  for (std::size_t i : c.set) events[i].Set();

  EXPECT_EQ(WaitAny(pointers, 10ms), c.expected);

  for (std::size_t i = 0; i < events.size(); ++i) {
    const bool was_set = std::find(c.set.begin(), c.set.end(), i) != c.set.end();
    // Only the event WaitAny returned loses its signal; for {3, 1} the result is 1 and event 3
    // must still be set.
    const bool still_set = was_set && c.expected != i;
    EXPECT_EQ(events[i].Wait(0ms), still_set) << "event " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, WaitAnyTest,
                         ::testing::Values(WaitAnyCase{{}, std::nullopt}, WaitAnyCase{{0}, 0},
                                           WaitAnyCase{{6}, 6}, WaitAnyCase{{3, 1}, 1},
                                           WaitAnyCase{{6, 0, 5}, 0}, WaitAnyCase{{2, 4, 6}, 2}));

TEST(WaitAnyTest, WakesWhenAnotherThreadSetsAnEvent) {
  AutoResetEvent a, b, c;
  std::optional<std::size_t> result;
  // The waiter may start waiting before or after Set; either way it must return index 2.
  std::thread waiter([&] { result = WaitAny({&a, &b, &c}, kLongWait); });
  c.Set();
  waiter.join();
  EXPECT_EQ(result, 2u);
  // WaitAny consumed c's signal.
  EXPECT_FALSE(c.Wait(0ms));
}

TEST(WaitAnyTest, PlainAndMultipleWaitersShareAnEvent) {
  AutoResetEvent shared, other;
  std::binary_semaphore done(0);
  std::atomic<int> woken{0};
  std::thread any_waiter([&] {
    // A WaitAny and a plain Wait both block on shared; two Sets, each awaited before the next,
    // must wake each waiter once.
    if (WaitAny({&other, &shared}, kLongWait) == 1u) ++woken;
    done.release();
  });
  std::thread plain_waiter([&] {
    if (shared.Wait(kLongWait)) ++woken;
    done.release();
  });
  shared.Set();
  ASSERT_TRUE(done.try_acquire_for(kLongWait * 2));
  shared.Set();
  ASSERT_TRUE(done.try_acquire_for(kLongWait * 2));
  any_waiter.join();
  plain_waiter.join();
  EXPECT_EQ(woken.load(), 2);
}

// A responder answers each ping on the matching pong event. A lost wake-up
// shows as a wait that runs into kLongWait; with short timeouts the responder
// keeps racing its time-outs against the Sets.
class WaitAnyStressTest : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(WaitAnyStressTest, NoWakeUpIsLost) {
  constexpr int kRounds = 20000;
  const std::chrono::milliseconds responder_timeout = GetParam();
  std::array<AutoResetEvent, 3> ping, pong;
  std::atomic<bool> stop{false};
  std::atomic<int> lost_pings{0};

  std::thread responder([&] {
    const auto deadline_per_ping = kLongWait;
    for (int round = 0; round < kRounds && !stop; ++round) {
      const auto give_up = std::chrono::steady_clock::now() + deadline_per_ping;
      std::optional<std::size_t> index;
      // Rewaits with responder_timeout until a ping arrives or kLongWait passes, so short timeouts
      // produce many expiring waits that race the Sets.
      while (!index && !stop && std::chrono::steady_clock::now() < give_up) {
        index = WaitAny({&ping[0], &ping[1], &ping[2]}, responder_timeout);
      }
      // No ping within kLongWait while not stopping counts as a lost wake-up.
      if (!index) {
        if (!stop) ++lost_pings;
        return;
      }
      pong[*index].Set();
    }
  });

  int failed_round = -1;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t which = static_cast<std::size_t>(round) % ping.size();
    ping[which].Set();
    // Even rounds wait on the single pong event and odd rounds through WaitAny over all three,
    // covering both wait paths.
    const bool answered = round % 2 == 0
                              ? pong[which].Wait(kLongWait)
                              : WaitAny({&pong[0], &pong[1], &pong[2]}, kLongWait) == which;
    if (!answered) {
      failed_round = round;
      break;
    }
  }
  stop = true;
  // Wakes a responder that may be blocked in WaitAny, so that it sees stop and exits.
  ping[0].Set();
  responder.join();
  EXPECT_EQ(failed_round, -1);
  EXPECT_EQ(lost_pings.load(), 0);
}

// With kLongWait the responder blocks for real; 1 ms makes its waits expire often, and 0 ms makes
// it poll.
INSTANTIATE_TEST_SUITE_P(ResponderTimeouts, WaitAnyStressTest,
                         ::testing::Values(kLongWait, 1ms, 0ms));

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A waiter owns the event and destroys it as soon as its wait returns, while the thread that set
// it may still be inside Set(): the setter must be done with the event by then.
TEST(AutoResetEventLifetimeTest, AWaiterMayDestroyTheEventAsSoonAsItWakes) {
  for (int round = 0; round < 2000; ++round) {
    auto event = std::make_unique<AutoResetEvent>();
    std::thread setter([e = event.get()] { e->Set(); });
    ASSERT_TRUE(event->Wait(std::chrono::seconds(30)));
    // Destroyed as soon as Wait returns, while the setter thread may still be inside Set.
    event.reset();
    setter.join();
  }
}

}  // namespace
}  // namespace platform
