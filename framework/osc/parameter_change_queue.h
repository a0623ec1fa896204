// Parameter changes on their way from the threads that deliver them to an OSC server's notify
// thread: a ring of 64 preallocated slots of which at most 63 wait. Any number of writer threads,
// serialised by a lock as the message queue's are; one reader that never locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace QV {

struct ParameterChange {
  int32_t parameter = 0;  // module index
  float value = 0;
};

class ParameterChangeQueue {
 public:
  static constexpr int32_t kSlotCount = 64;

  ParameterChangeQueue() = default;
  ParameterChangeQueue(const ParameterChangeQueue&) = delete;
  ParameterChangeQueue& operator=(const ParameterChangeQueue&) = delete;

  // False, with one line on standard error, when the ring is full and the change is dropped.
  bool Write(int32_t parameter, float value);
  // As Write, for an audio thread: when another writer holds the ring the change is dropped
  // with one line rather than waited for.
  bool TryWrite(int32_t parameter, float value);
  // The oldest waiting change, or none.
  std::optional<ParameterChange> Read();

 private:
  // With the writer lock held: false when the ring is full.
  bool Put(int32_t parameter, float value);

  static int32_t Next(int32_t position) { return (position + 1) % kSlotCount; }

  std::mutex writerMutex_;
  std::array<ParameterChange, kSlotCount> slots_{};
  std::atomic<int32_t> write_{0};
  // The slot last handed out; the slot before 0 means none yet, so a full ring is never taken
  // for an empty one.
  std::atomic<int32_t> read_{kSlotCount - 1};
};

}  // namespace QV
