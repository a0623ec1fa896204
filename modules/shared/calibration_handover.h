// How a calibration passes between the threads of an instance. The host's threads (a state
// restore, a reset) and the editor's (loading a file, a transfer, drawing) work on the shared copy
// under a lock. The audio thread plays a copy of its own: at the start of a block it takes the
// shared one when it changed and no writer holds it (a try-lock: it never waits, and a block that
// finds the lock held keeps what it has), and the changes it makes itself (a default table built
// from a queued action, an auto-calibration) go back the same way at the end of a block. A block
// therefore plays one whole calibration, never one that is half written.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "modules/shared/calibration_table.h"

namespace modules {

template <class Table>
class CalibrationHandover {
 public:
  CalibrationHandover() = default;
  CalibrationHandover(const CalibrationHandover&) = delete;
  CalibrationHandover& operator=(const CalibrationHandover&) = delete;

  // ---- any thread but the audio thread ----

  // `change` gets the shared table under the lock and answers whether it changed it; the audio
  // thread takes a change at a later block.
  template <class Change>
  bool Write(Change&& change) {
    std::lock_guard lock(mutex_);
    if (!std::forward<Change>(change)(shared_)) return false;
    Changed();
    return true;
  }
  // `read` gets the shared table under the lock.
  template <class Reader>
  decltype(auto) Read(Reader&& read) const {
    std::lock_guard lock(mutex_);
    return std::forward<Reader>(read)(std::as_const(shared_));
  }
  Table Copy() const {
    return Read([](const Table& table) { return table; });
  }
  // Moves with every change of the shared table, so that a reader can copy only when it moved.
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }
  // Held across a module's reset and the restore that follows it (the lock is recursive, so both
  // still write), so that no block takes what lies between.
  std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock(mutex_); }
  // The shared table in place, for the pointer properties: it never moves. Whoever writes through
  // it directly, not through Write, does so while nothing else uses the instance.
  Table& Shared() { return shared_; }

  // ---- the audio thread ----

  // At the start of a block: a changed shared table into `own`; true when taken.
  bool Take(Table& own) {
    if (!changed_.load(std::memory_order_acquire)) return false;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    changed_.store(false, std::memory_order_relaxed);
    CopyCalibrationData(shared_, own);
    // A writer's table came after what the blocks before had changed, and replaces it.
    ownChanged_ = false;
    return true;
  }
  // The audio thread changed its own table: it goes back at the end of the block.
  void MarkOwnChanged() { ownChanged_ = true; }
  // At the end of a block: the audio thread's changes into the shared table, unless a writer's
  // newer table waits to be taken (it wins) or a writer holds the lock (a later block retries).
  void GiveBack(const Table& own) {
    if (!ownChanged_ || changed_.load(std::memory_order_acquire)) return;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || changed_.load(std::memory_order_relaxed)) return;
    CopyCalibrationData(own, shared_);
    version_.fetch_add(1, std::memory_order_release);
    ownChanged_ = false;
  }

 private:
  void Changed() {
    version_.fetch_add(1, std::memory_order_release);
    changed_.store(true, std::memory_order_release);
  }

  mutable std::recursive_mutex mutex_;
  Table shared_;
  std::atomic<bool> changed_{true};
  std::atomic<uint64_t> version_{0};
  bool ownChanged_ = false;  // the audio thread's
};

using CalibrationTableHandover = CalibrationHandover<CalibrationTable>;
using QuantizerCalibrationHandover = CalibrationHandover<QuantizerCalibration>;

}  // namespace modules
