// How a calibration passes between the threads of an instance. The host's threads (a state
// restore, a reset) and the editor's (loading a file, a transfer, drawing) work on the shared copy
// under a lock. The audio thread never takes that lock: a finished change goes to it through a
// triple buffer (three slots and one atomic word: the writers fill a slot and swap it in, the
// audio thread swaps the newest one out at the start of a block), so a block plays one whole
// calibration, never one that is half written, and never waits. The changes the audio thread
// makes itself (a default table built from a queued action, an auto-calibration) come back the
// same way, and the other threads take them in the next time one of them uses the table, unless
// a writer has changed the table since the audio thread took it (the writer's change wins).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "modules/shared/calibration_table.h"

namespace modules {

// One way of a triple buffer between one producer and one consumer at a time.
template <class Table>
class TableTripleBuffer {
 public:
  struct Slot {
    Table table;
    uint64_t generation = 0;  // the writers' change the table comes from
  };

  // Producer: the slot to fill, then Publish.
  Slot& Back() { return slots_[back_]; }
  void Publish() { back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex; }
  // Consumer: whether a published slot waits, and the newest one (the consumer's until the next
  // Take).
  bool Fresh() const { return (middle_.load(std::memory_order_acquire) & kFresh) != 0; }
  const Slot& Take() {
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    return slots_[front_];
  }

 private:
  static constexpr uint32_t kIndex = 3;
  static constexpr uint32_t kFresh = 4;

  std::array<Slot, 3> slots_{};
  uint32_t back_ = 0;  // the producer's
  std::atomic<uint32_t> middle_{1};
  uint32_t front_ = 2;  // the consumer's
};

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
    const HoldGuard hold(*this);
    if (!std::forward<Change>(change)(shared_)) return false;
    ++generation_;
    unpublished_ = true;
    return true;
  }
  // `read` gets the shared table under the lock.
  template <class Reader>
  decltype(auto) Read(Reader&& read) const {
    std::lock_guard lock(mutex_);
    TakeAudioChange();
    return std::forward<Reader>(read)(std::as_const(shared_));
  }
  Table Copy() const {
    return Read([](const Table& table) { return table; });
  }
  // Copies the data of the shared table (not its name: nothing allocates) into `out` when it
  // moved since the copy that answered `seen` (0: none yet); answers what to pass next time.
  uint64_t CopyDataIfMoved(uint64_t seen, Table& out) const {
    if (seen != 0 && seen == version_.load(std::memory_order_acquire) && !fromAudio_.Fresh()) {
      return seen;
    }
    std::lock_guard lock(mutex_);
    TakeAudioChange();
    CopyCalibrationData(shared_, out);
    return version_.load(std::memory_order_relaxed);
  }

  // Held across a module's reset and the restore that follows it: what is written meanwhile goes
  // to the audio thread only when the outermost hold ends, so that no block plays what lies
  // between.
  class HoldGuard {
   public:
    explicit HoldGuard(CalibrationHandover& handover) : handover_(handover) {
      handover_.mutex_.lock();
      handover_.TakeAudioChange();
      ++handover_.depth_;
    }
    ~HoldGuard() {
      if (--handover_.depth_ == 0 && handover_.unpublished_) handover_.PublishLocked();
      handover_.mutex_.unlock();
    }
    HoldGuard(const HoldGuard&) = delete;
    HoldGuard& operator=(const HoldGuard&) = delete;

   private:
    CalibrationHandover& handover_;
  };
  HoldGuard Hold() { return HoldGuard(*this); }

  // The table's name, which locks itself and never moves: reading or naming it needs nothing
  // of the table.
  CalibrationName& Name() { return shared_.name; }
  const CalibrationName& Name() const { return shared_.name; }

  // The shared table in place, for the pointer properties that edit it there: it never moves.
  // Brought up to the audio thread's last change first. It is read and written through those
  // pointers only by a caller that has the instance to itself (no editor open, no other thread
  // in the instance), since any other use of the table may take in the audio thread's change.
  Table& InPlace() {
    std::lock_guard lock(mutex_);
    TakeAudioChange();
    return shared_;
  }

  // ---- the audio thread: no lock, no allocation ----

  // At the start of a block: the writers' newest table into `own`; true when there was one.
  bool Take(Table& own) {
    if (!toAudio_.Fresh()) return false;
    const typename TableTripleBuffer<Table>::Slot& slot = toAudio_.Take();
    CopyCalibrationData(slot.table, own);
    playing_ = slot.generation;
    ownChanged_ = false;  // the writers' table replaces what the blocks before had changed
    return true;
  }
  // The audio thread changed its own table: it goes back at the end of the block.
  void MarkOwnChanged() { ownChanged_ = true; }
  void GiveBack(const Table& own) {
    if (!ownChanged_) return;
    typename TableTripleBuffer<Table>::Slot& slot = fromAudio_.Back();
    CopyCalibrationData(own, slot.table);
    slot.generation = playing_;
    fromAudio_.Publish();
    ownChanged_ = false;
  }

 private:
  // With the lock held.
  void TakeAudioChange() const {
    if (!fromAudio_.Fresh()) return;
    const typename TableTripleBuffer<Table>::Slot& slot = fromAudio_.Take();
    // Made from the writers' latest table: taken; from an older one: a writer's change came
    // after it and wins.
    if (slot.generation != generation_) return;
    CopyCalibrationData(slot.table, shared_);
    version_.fetch_add(1, std::memory_order_release);
  }
  void PublishLocked() {
    typename TableTripleBuffer<Table>::Slot& slot = toAudio_.Back();
    CopyCalibrationData(shared_, slot.table);
    slot.generation = generation_;
    toAudio_.Publish();
    unpublished_ = false;
    version_.fetch_add(1, std::memory_order_release);
  }

  // Both sides start from the same empty table.
  static constexpr uint64_t kFirstGeneration = 1;

  mutable std::recursive_mutex mutex_;
  // Under the lock (mutable: a reader takes in the audio thread's changes first).
  mutable Table shared_;
  uint64_t generation_ = kFirstGeneration;  // counts the writers' changes
  int depth_ = 0;                           // of the holds and writes in progress
  bool unpublished_ = false;
  mutable TableTripleBuffer<Table> fromAudio_;  // consumed under the lock
  mutable std::atomic<uint64_t> version_{1};    // moves with every change of the shared table

  TableTripleBuffer<Table> toAudio_;     // produced under the lock
  uint64_t playing_ = kFirstGeneration;  // the audio thread's: the generation it plays
  bool ownChanged_ = false;              // the audio thread's
};

using CalibrationTableHandover = CalibrationHandover<CalibrationTable>;
using QuantizerCalibrationHandover = CalibrationHandover<QuantizerCalibration>;

}  // namespace modules
