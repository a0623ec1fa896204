// The counters see what the render-road checks look for, on the thread that does it and on no
// other: a realloc (Lua's allocator), operator new, a mutex lock, a try-lock and a condition
// variable's signal.
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Seen {
  int64_t othersAllocations = -1;
  int64_t othersLocks = -1;
  int64_t allocations = 0;
  int64_t locks = 0;
  int64_t locksOnOthers = 0;
  int64_t waiting = 0;
  std::string described;
};

TEST(AllocationCounterTest, SeesReallocAndLocksOnTheAudioThreadOnly) {
  std::mutex registry;
  std::mutex other;
  std::condition_variable wake;
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  Seen seen;
  void* (*volatile grow)(void*, size_t) = &std::realloc;
  // Allocates and locks while the audio thread counts: none of it is the audio thread's.
  std::thread busy([&] {
    while (!go.load()) std::this_thread::yield();
    auto owned = std::make_unique<int[]>(100);
    { std::lock_guard lock(other); }
    wake.notify_all();
    done = true;
  });
  std::thread audio([&] {
    const testsupport::AllocationScope allocations;
    const testsupport::LockScope locks;
    go = true;
    while (!done.load()) std::this_thread::yield();
    seen.othersAllocations = allocations.Count();
    seen.othersLocks = locks.Count();
    void* block = grow(nullptr, 8);
    block = grow(block, 1 << 16);
    std::free(block);
    { std::lock_guard lock(registry); }
    if (other.try_lock()) other.unlock();
    wake.notify_one();
    seen.allocations = allocations.Count();
    seen.locks = locks.Count();
    seen.locksOnOthers = locks.CountExcept({&registry});
    seen.waiting = locks.WaitingCount();
    seen.described = locks.Describe();
  });
  audio.join();
  busy.join();
  EXPECT_EQ(seen.othersAllocations, 0);
  EXPECT_EQ(seen.othersLocks, 0);
  // malloc, realloc and free (a sanitizer's realloc counts as a new block and a free).
  EXPECT_GE(seen.allocations, 3);
  EXPECT_EQ(seen.locks, 3) << seen.described;
  EXPECT_EQ(seen.locksOnOthers, 2) << seen.described;
  EXPECT_EQ(seen.waiting, 2) << seen.described;
  EXPECT_NE(seen.described.find(" trylock 1"), std::string::npos) << seen.described;
  EXPECT_NE(seen.described.find(" signal 1"), std::string::npos) << seen.described;
  EXPECT_TRUE(testsupport::AllocationCounterCounts());
  EXPECT_TRUE(testsupport::LockCounterCounts());
}

TEST(AllocationCounterTest, OperatorNewIsCounted) {
  const testsupport::AllocationScope scope;
  auto* volatile owned = new int(5);
  delete owned;
  EXPECT_EQ(scope.Count(), 2);
}

}  // namespace
