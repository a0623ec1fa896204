#include "platform/threads/wake_signal.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/threads/event.h"

namespace platform {

WakeSignal::WakeSignal() {
  if (sem_init(&semaphore_, 0, 0) != 0) throw std::system_error(errno, std::generic_category());
}

WakeSignal::~WakeSignal() {
  sem_destroy(&semaphore_);
}

void WakeSignal::Set() noexcept {
  // Only the set that finds the signal clear posts, so the count stays at one or below.
  if (!pending_.exchange(true, std::memory_order_acq_rel)) sem_post(&semaphore_);
}

bool WakeSignal::Wait(std::chrono::milliseconds timeout) {
  int result = 0;
  if (timeout == kWaitForever) {
    do {
      result = sem_wait(&semaphore_);
    } while (result != 0 && errno == EINTR);
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto limit = std::max(timeout, std::chrono::milliseconds::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    deadline.tv_sec += static_cast<time_t>(seconds.count());
    deadline.tv_nsec += static_cast<long>((limit - seconds).count()) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      ++deadline.tv_sec;
      deadline.tv_nsec -= 1000000000L;
    }
    do {
      result = sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline);
    } while (result != 0 && errno == EINTR);
  }
  if (result != 0) return false;
  // An exchange, not a store: a Set that found the signal still set and made no post wrote what
  // it signals for before, and this read sees it.
  pending_.exchange(false, std::memory_order_acq_rel);
  return true;
}

}  // namespace platform
