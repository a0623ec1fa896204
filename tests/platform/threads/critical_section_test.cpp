#include "platform/threads/critical_section.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace platform {
namespace {

bool OtherThreadCanTake(CriticalSection& section) {
  bool taken = false;
  std::thread([&] {
    taken = section.try_lock();
    if (taken) section.unlock();
  }).join();
  return taken;
}

TEST(CriticalSectionTest, OwnerReentersWhileOthersAreKeptOut) {
  CriticalSection section;
  {
    CriticalSectionGuard outer(section);
    {
      std::unique_lock inner(section);
      EXPECT_FALSE(OtherThreadCanTake(section));
    }
    EXPECT_FALSE(OtherThreadCanTake(section)) << "still held once";
  }
  std::thread([&] { CriticalSectionGuard guard(section); }).join();
}

// Two threads take the same pair of sections in opposite orders; scoped_lock
// must avoid the deadlock and each section must still exclude the other thread
// (the plain counter would race otherwise, which the thread sanitizer reports).
TEST(CriticalSectionTest, WorksWithScopedLockAcrossSections) {
  constexpr int kRounds = 2000;
  CriticalSection a, b;
  int counter = 0;
  auto work = [&](CriticalSection& first, CriticalSection& second) {
    for (int i = 0; i < kRounds; ++i) {
      std::scoped_lock both(first, second);
      CriticalSectionGuard again(first);
      ++counter;
    }
  };
  std::thread one(work, std::ref(a), std::ref(b));
  std::thread two(work, std::ref(b), std::ref(a));
  one.join();
  two.join();
  EXPECT_EQ(counter, 2 * kRounds);
}

}  // namespace
}  // namespace platform
