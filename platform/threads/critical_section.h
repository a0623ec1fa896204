#pragma once

// A recursive lock: the thread that holds it may take it again, and must
// release it as often as it took it. Meets the standard Lockable requirements,
// so std::scoped_lock and std::unique_lock work with it.

#include <mutex>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a CriticalSection for the scope.
using CriticalSectionGuard = std::lock_guard<CriticalSection>;

}  // namespace platform
