// Counts what a thread must not do on the audio thread: every heap call (malloc, calloc, realloc,
// the aligned forms and free, so operator new and Lua's allocator too) and every lock call
// (pthread mutex and rwlock locks, their try forms, condition-variable waits, signals and
// broadcasts). A test binary that links this library has these functions interposed; under
// AddressSanitizer and ThreadSanitizer the heap is counted through the sanitizer's own hooks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <thread>

namespace testsupport {

// Heap calls made so far by the calling thread, and by all threads.
int64_t ThreadAllocations();
int64_t TotalAllocations();
// The operator news among them: what C++ code asks for, without a C library's own heap calls.
int64_t ThreadNews();

// Heap calls of the calling thread since construction.
class AllocationScope {
 public:
  AllocationScope() : start_(ThreadAllocations()) {}
  int64_t Count() const { return ThreadAllocations() - start_; }

 private:
  int64_t start_;
};

// Lock calls made so far by the calling thread.
int64_t ThreadLocks();

// The lock calls of the calling thread while it lives, with the objects they were made on (the
// first kObjects distinct ones; calls on any further object are counted as on an unknown one,
// which is never allowed). One at a time per thread.
class LockScope {
 public:
  static constexpr size_t kObjects = 32;

  LockScope();
  ~LockScope();
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

  int64_t Count() const;
  // The calls made on objects other than `allowed` (mutexes, by address).
  int64_t CountExcept(std::span<const void* const> allowed) const;
  int64_t CountExcept(std::initializer_list<const void*> allowed) const {
    return CountExcept(std::span<const void* const>(allowed.begin(), allowed.size()));
  }
  // The calls that can wait or wake a waiter: all but the try-locks.
  int64_t WaitingCount() const;
  // One line per object: its address, what was called on it and how often.
  std::string Describe() const;
};

// Whether the counters count on this thread: a realloc and a mutex lock are seen. A test that
// asserts "none" asserts this too, so a counter that cannot count fails it.
bool AllocationCounterCounts();
bool LockCounterCounts();

// Waits until `waiting` answers 0: a sender thread has taken everything, so that the next message
// of a counted block wakes a sleeping thread. False after a generous deadline.
template <typename Waiting>
bool Drained(Waiting waiting) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waiting() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
