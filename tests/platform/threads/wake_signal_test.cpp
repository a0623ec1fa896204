#include "platform/threads/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/threads/event.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(WakeSignalTest, WaitTakesTheSignalAndSetsAreNotCounted) {
  WakeSignal signal;
  EXPECT_FALSE(signal.Wait(0ms));
  signal.Set();
  signal.Set();
  EXPECT_TRUE(signal.Wait(0ms));
  EXPECT_FALSE(signal.Wait(1ms)) << "the second Set must not be counted";
  signal.Set();
  EXPECT_TRUE(signal.Wait(kWaitForever));
}

// A producer that writes a value and then signals, as a sender's producer does, against a waiter
// that reads after each wake-up: however the two interleave, the waiter sees the last value
// without waiting for a time-out, so no signal is lost between its wake-up and its read.
TEST(WakeSignalTest, NoSignalIsLostBetweenWakeUpAndRead) {
  constexpr int kValues = 20000;
  WakeSignal signal;
  std::atomic<int> written{0};
  std::atomic<bool> timedOut{false};
  std::thread waiter([&] {
    int seen = 0;
    while (seen < kValues) {
      if (!signal.Wait(30s)) {
        timedOut = true;
        return;
      }
      seen = written.load(std::memory_order_relaxed);
    }
  });
  for (int i = 1; i <= kValues; ++i) {
    written.store(i, std::memory_order_relaxed);
    signal.Set();
  }
  waiter.join();
  EXPECT_FALSE(timedOut.load());
}

}  // namespace
}  // namespace platform
