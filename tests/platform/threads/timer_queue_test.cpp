/*
 * Exercises TimerQueue, which runs timer callbacks on a worker thread and names each timer by a
 * TimerId. A timer has a due time and a period in milliseconds, and period 0 makes it a one-shot.
 * ChangeTimer re-arms a timer and CancelTimer removes it; both return false once the timer has
 * ended, been cancelled, or belongs to another queue. Callbacks run one at a time, so the Fence
 * helper marks a point after which earlier calls have finished. Tests that need a timer's id
 * inside its own callback create it at kFarAway and then bring it forward, so the id is stored
 * before the callback can run.
 */
#include "platform/threads/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stderr_capture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::StderrCapture;

constexpr auto kLongWait = 30s;
// Far enough out never to fire during a test; what a new Lua timer starts with.
constexpr std::uint32_t kFarAway = 1000000;

class TimerQueueTest : public ::testing::Test {
 protected:
  // Returns once a one-shot timer due after due_ms has run. Calls run one at a
  // time, so every call that was running or due earlier has finished by then.
  void Fence(std::uint32_t due_ms = 0) {
    auto passed = std::make_shared<AutoResetEvent>();
    // The event is shared and captured by value, so it outlives this helper even if the wait fails
    // and the callback runs later.
    ASSERT_NE(queue_.CreateTimer([passed] { passed->Set(); }, due_ms, 0), kNoTimer);
    ASSERT_TRUE(passed->Wait(kLongWait));
  }

  TimerQueue queue_{"test-timers"};
};

class OneShotTest : public TimerQueueTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(OneShotTest, FiresOnceAndThenHasEnded) {
  std::atomic<int> calls{0};
  AutoResetEvent fired;
  const TimerId id = queue_.CreateTimer(
      [&] {
        ++calls;
        fired.Set();
      },
      GetParam(), 0);
  ASSERT_NE(id, kNoTimer);
  ASSERT_TRUE(fired.Wait(kLongWait));
  // The fence is created after the first call and is due 20 ms later, which leaves a window in
  // which a second call would show.
  ASSERT_NO_FATAL_FAILURE(Fence(20));
  EXPECT_EQ(calls.load(), 1);
  // A one-shot that has run is gone: its id is refused by both calls.
  EXPECT_FALSE(queue_.ChangeTimer(id, 0, 0));
  EXPECT_FALSE(queue_.CancelTimer(id));
}

// These cover an immediate timer, the shortest wait, and one still pending when the test starts
// waiting.
INSTANTIATE_TEST_SUITE_P(DueTimes, OneShotTest, ::testing::Values(0u, 1u, 25u));

TEST_F(TimerQueueTest, OneShotHasEndedWhenItsCallbackRuns) {
  std::atomic<TimerId> id{kNoTimer};
  std::atomic<bool> cancelled{true}, changed{true};
  AutoResetEvent fired;
  id = queue_.CreateTimer(
      [&] {
        cancelled = queue_.CancelTimer(id);
        changed = queue_.ChangeTimer(id, 0, 0);
        fired.Set();
      },
      kFarAway, 0);
  // Returning true shows the timer was live until brought forward to 0 ms.
  ASSERT_TRUE(queue_.ChangeTimer(id, 0, 0));
  ASSERT_TRUE(fired.Wait(kLongWait));
  // Inside its own callback the one-shot already counts as ended, so neither call succeeds.
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(changed);
}

class PeriodicTest : public TimerQueueTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(PeriodicTest, FiresRepeatedlyUntilCancelled) {
  std::atomic<int> calls{0};
  AutoResetEvent fifth_call;
  const TimerId id = queue_.CreateTimer(
      [&] {
        if (++calls == 5) fifth_call.Set();
      },
      0, GetParam());
  ASSERT_TRUE(fifth_call.Wait(kLongWait));
  EXPECT_TRUE(queue_.CancelTimer(id));
  // The first fence lets any call already due or running finish. The count taken then must hold
  // across a 30 ms fence, which spans many 1 or 5 ms periods.
  ASSERT_NO_FATAL_FAILURE(Fence());
  const int after_cancel = calls.load();
  ASSERT_NO_FATAL_FAILURE(Fence(30));
  EXPECT_EQ(calls.load(), after_cancel);
  EXPECT_FALSE(queue_.CancelTimer(id));
}

INSTANTIATE_TEST_SUITE_P(Periods, PeriodicTest, ::testing::Values(1u, 5u));

TEST_F(TimerQueueTest, PeriodicTimerCancelsItselfFromItsCallback) {
  std::atomic<TimerId> id{kNoTimer};
  std::atomic<int> calls{0};
  std::atomic<bool> cancel_result{false};
  AutoResetEvent cancelled;
  // Armed only once the id is stored, as the Lua layer does.
  id = queue_.CreateTimer(
      [&] {
        if (++calls == 3) {
          // The cancel happens during the third call of a 1 ms timer; the 30 ms fence afterwards
          // shows that no fourth call followed.
          cancel_result = queue_.CancelTimer(id);
          cancelled.Set();
        }
      },
      kFarAway, 1);
  ASSERT_TRUE(queue_.ChangeTimer(id, 0, 1));
  ASSERT_TRUE(cancelled.Wait(kLongWait));
  ASSERT_NO_FATAL_FAILURE(Fence(30));
  EXPECT_TRUE(cancel_result);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_FALSE(queue_.CancelTimer(id));
}

TEST_F(TimerQueueTest, TimerCancelledByAnotherTimersCallbackDoesNotStartAgain) {
  std::atomic<int> runner_calls{0}, victim_calls{0};
  std::atomic<bool> runner_cancelled{false}, victim_cancelled{false};
  std::atomic<TimerId> runner{kNoTimer}, victim{kNoTimer};
  AutoResetEvent done;

  // The runner is already going when it is cancelled.
  runner = queue_.CreateTimer([&] { ++runner_calls; }, 0, 1);
  // The canceller and the victim fall due together; the canceller was created
  // first, so it runs first, and the victim must then never run.
  const TimerId canceller = queue_.CreateTimer(
      [&] {
        runner_cancelled = queue_.CancelTimer(runner);
        victim_cancelled = queue_.CancelTimer(victim);
        done.Set();
      },
      kFarAway, 0);
  victim = queue_.CreateTimer([&] { ++victim_calls; }, kFarAway, 1);
  // Both were created far away so that neither runs before the ids are known;
  // now re-armed alike, the canceller's due time is the earlier one.
  ASSERT_TRUE(queue_.ChangeTimer(canceller, 20, 0));
  ASSERT_TRUE(queue_.ChangeTimer(victim, 20, 1));

  ASSERT_TRUE(done.Wait(kLongWait));
  // The first fence lets runner calls already running or due at the cancel finish; any later call
  // would show across the second one.
  ASSERT_NO_FATAL_FAILURE(Fence());
  const int runner_after_cancel = runner_calls.load();
  ASSERT_NO_FATAL_FAILURE(Fence(30));
  EXPECT_TRUE(runner_cancelled);
  EXPECT_TRUE(victim_cancelled);
  // At least one runner call proves it was running before the canceller cancelled it.
  EXPECT_GE(runner_after_cancel, 1);
  EXPECT_EQ(runner_calls.load(), runner_after_cancel);
  EXPECT_EQ(victim_calls.load(), 0);
}

// Each case creates a timer with one pair of times and re-arms it with another;
// periodic_after_change says whether three calls or exactly one are expected.
struct ChangeCase {
  std::uint32_t due_ms, period_ms;  // at creation
  std::uint32_t new_due_ms, new_period_ms;
  bool periodic_after_change;
};

class ChangeTimerTest : public TimerQueueTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTimerTest, ReArmsWithTheNewTimes) {
  const ChangeCase& c = GetParam();
  std::atomic<int> calls{0};
  AutoResetEvent third_call, first_call;
  const TimerId id = queue_.CreateTimer(
      [&] {
        const int n = ++calls;
        if (n == 1) first_call.Set();
        if (n == 3) third_call.Set();
      },
      c.due_ms, c.period_ms);
  // Re-armed right after creation; the far or very large first times keep it from having fired.
  ASSERT_TRUE(queue_.ChangeTimer(id, c.new_due_ms, c.new_period_ms));
  ASSERT_TRUE(first_call.Wait(kLongWait));
  if (c.periodic_after_change) {
    EXPECT_TRUE(third_call.Wait(kLongWait));
    EXPECT_TRUE(queue_.CancelTimer(id));
  } else {
    // Treated as a one-shot: after the fence it has run once and its id is refused.
    ASSERT_NO_FATAL_FAILURE(Fence(30));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(queue_.CancelTimer(id));
  }
}

// A far one-shot made immediate, a far periodic turned into a one-shot after 5 ms, a far one-shot
// turned periodic, and very large due and period values re-armed to short ones.
INSTANTIATE_TEST_SUITE_P(Cases, ChangeTimerTest,
                         ::testing::Values(ChangeCase{kFarAway, 0, 0, 0, false},
                                           ChangeCase{kFarAway, kFarAway, 5, 0, false},
                                           ChangeCase{kFarAway, 0, 0, 1, true},
                                           ChangeCase{4294966296u, 4294966296u, 1, 2, true}));

TEST_F(TimerQueueTest, ChangeFromItsOwnCallbackPostponesAPeriodicTimer) {
  std::atomic<TimerId> id{kNoTimer};
  std::atomic<int> calls{0};
  AutoResetEvent changed;
  id = queue_.CreateTimer(
      [&] {
        if (++calls == 2) {
          // Re-arming from inside the callback moves the next call out to kFarAway, so there are
          // exactly two calls and the timer is still live for the cancel below.
          queue_.ChangeTimer(id, kFarAway, 1);
          changed.Set();
        }
      },
      kFarAway, 1);
  ASSERT_TRUE(queue_.ChangeTimer(id, 0, 1));
  ASSERT_TRUE(changed.Wait(kLongWait));
  ASSERT_NO_FATAL_FAILURE(Fence(30));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(queue_.CancelTimer(id)) << "postponed, still live";
}

TEST_F(TimerQueueTest, VeryLongDueTimesDoNotFire) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> times = {
      {4294966296u, 0}, {4294966296u, 4294966296u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u, 1}};
  std::atomic<int> calls{0};
  std::vector<TimerId> ids;
  for (const auto& [due, period] : times)
    ids.push_back(queue_.CreateTimer([&] { ++calls; }, due, period));
  ASSERT_NO_FATAL_FAILURE(Fence(30));
  EXPECT_EQ(calls.load(), 0);
  // Still live, and they run once brought forward.
  for (TimerId id : ids) EXPECT_TRUE(queue_.ChangeTimer(id, 0, 0));
  // The fence is due after the four re-armed 0 ms timers, so each has run once by the time it
  // returns.
  ASSERT_NO_FATAL_FAILURE(Fence(5));
  EXPECT_EQ(calls.load(), static_cast<int>(times.size()));
}

TEST_F(TimerQueueTest, CallbacksRunOneAtATimeAndEqualDueTimesInCreationOrder) {
  std::mutex order_mutex;
  std::vector<int> order;
  // Five one-shots, all due at 0 ms, must run in the order they were created.
  for (int i = 0; i < 5; ++i) {
    queue_.CreateTimer(
        [&, i] {
          std::lock_guard lock(order_mutex);
          order.push_back(i);
        },
        0, 0);
  }
  std::atomic<int> active{0}, most_active{0}, calls{0};
  AutoResetEvent enough;
  // Two 1 ms periodic timers share this callback. active counts calls in progress and yield widens
  // any overlap, so most_active above 1 would mean two calls ran at once.
  auto overlapping = [&] {
    const int now_active = ++active;
    if (now_active > most_active) most_active = now_active;
    std::this_thread::yield();
    --active;
    if (++calls == 40) enough.Set();
  };
  const TimerId a = queue_.CreateTimer(overlapping, 0, 1);
  const TimerId b = queue_.CreateTimer(overlapping, 0, 1);
  ASSERT_TRUE(enough.Wait(kLongWait));
  queue_.CancelTimer(a);
  queue_.CancelTimer(b);
  ASSERT_NO_FATAL_FAILURE(Fence());
  EXPECT_EQ(most_active.load(), 1);
  std::lock_guard lock(order_mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(TimerQueueTest, ThrowingCallbackPrintsALineAndTheWorkerGoesOn) {
  StderrCapture stderr_capture;
  std::atomic<int> calls{0};
  AutoResetEvent third_call;
  const TimerId id = queue_.CreateTimer(
      [&] {
        if (++calls == 3) third_call.Set();
        throw std::runtime_error("bad tick");
      },
      0, 1);
  // 42 is not a std::exception, so it gets the unknown-exception line.
  const TimerId other = queue_.CreateTimer([] { throw 42; }, 0, 0);
  ASSERT_TRUE(third_call.Wait(kLongWait));
  queue_.CancelTimer(id);
  ASSERT_NO_FATAL_FAILURE(Fence());

  const std::string bad_tick =
      "TimerQueue: callback of timer " + std::to_string(id) + " threw: bad tick";
  const std::string unknown =
      "TimerQueue: callback of timer " + std::to_string(other) + " threw an unknown exception";
  // The 1 ms timer may print any number of lines, so each line is parsed by hand and must match
  // one of the two expected forms.
  int bad_tick_lines = 0, unknown_lines = 0;
  std::string output = stderr_capture.Finish();
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "lines end with a newline";
    const std::string line = output.substr(start, end - start);
    if (line == bad_tick) {
      ++bad_tick_lines;
    } else if (line == unknown) {
      ++unknown_lines;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
    start = end + 1;
  }
  // One line per call, counting any calls after the third that ran before the cancel took effect.
  EXPECT_EQ(bad_tick_lines, calls.load());
  EXPECT_EQ(unknown_lines, 1);
}

TEST(TimerQueueLifetimeTest, DestroyingTheQueueWaitsForTheRunningCallback) {
  auto queue = std::make_unique<TimerQueue>("doomed-timers");
  TimerQueue* const raw = queue.get();
  AutoResetEvent entered;
  std::atomic<int> calls{0};
  std::atomic<bool> in_callback{false};

  raw->CreateTimer(
      [&] {
        in_callback = true;
        ++calls;
        entered.Set();
        // Stay inside until the shutdown has begun: from then on the queue
        // refuses new timers.
        for (;;) {
          // CreateTimer starts returning kNoTimer once shutdown has begun, so the loop ends only
          // after the destructor has started.
          const TimerId probe = raw->CreateTimer([] {}, kFarAway, 0);
          if (probe == kNoTimer) break;
          // Cancelled at once so that probes do not pile up as live timers.
          raw->CancelTimer(probe);
          std::this_thread::yield();
        }
        // Not needed for correctness: gives a queue that does not wait the time
        // to return while this call is still running.
        std::this_thread::sleep_for(20ms);
        in_callback = false;
      },
      0, 1);
  ASSERT_TRUE(entered.Wait(kLongWait));
  // The destructor must return only after this call has finished.
  queue.reset();
  EXPECT_FALSE(in_callback) << "the destructor returned during a call";
  // The period is 1 ms, so a count of exactly one shows that no call started after shutdown began.
  EXPECT_EQ(calls.load(), 1) << "no call after the shutdown began";
}

TEST(TimerQueueLifetimeTest, ShutDownQueueRefusesTimers) {
  TimerQueue queue("closed-timers");
  const TimerId live = queue.CreateTimer([] {}, kFarAway, 0);
  queue.Shutdown();
  std::atomic<int> calls{0};
  EXPECT_EQ(queue.CreateTimer([&] { ++calls; }, 0, 0), kNoTimer);
  EXPECT_FALSE(queue.ChangeTimer(live, 0, 0));
  EXPECT_FALSE(queue.CancelTimer(live));
  // Shutdown may be called a second time; the refused timer still never runs.
  queue.Shutdown();
  EXPECT_EQ(calls.load(), 0);
}

TEST(TimerQueueIdTest, IdsAreNeverReusedAcrossQueues) {
  TimerQueue first("first-timers"), second("second-timers");
  std::set<TimerId> seen;
  std::vector<TimerId> firsts;
  // Across 100 creations on two queues, half of them cancelled, no id repeats.
  for (int round = 0; round < 50; ++round) {
    const TimerId a = first.CreateTimer([] {}, kFarAway, 0);
    const TimerId b = second.CreateTimer([] {}, kFarAway, 0);
    EXPECT_NE(a, kNoTimer);
    EXPECT_NE(b, kNoTimer);
    EXPECT_TRUE(seen.insert(a).second) << a;
    EXPECT_TRUE(seen.insert(b).second) << b;
    firsts.push_back(a);
    if (round % 2 == 0) {
      EXPECT_TRUE(first.CancelTimer(a));
      EXPECT_TRUE(second.CancelTimer(b));
    }
  }
  // An id of one queue means nothing to another.
  EXPECT_FALSE(second.CancelTimer(firsts.back()));
  // The last first-queue id, from an odd round, was never cancelled and is still live there.
  EXPECT_TRUE(first.CancelTimer(firsts.back()));
}

}  // namespace
}  // namespace platform
