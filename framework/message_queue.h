// A ring of 64 preallocated items that carries MIDI messages, SysEx byte strings and action ids
// from writer threads to one reader without allocating. At most 63 items wait; a write into a
// full ring drops the new item with one line on standard error.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace QV {

inline constexpr uint32_t kMessageItemMIDI = 1;
inline constexpr uint32_t kMessageItemSysEx = 2;
inline constexpr uint32_t kMessageItemValue = 3;

// Every item's byte vector is reserved to this once, so no write ever allocates; a longer
// message is dropped.
inline constexpr size_t kMaxSysExBytes = 1024;

class MessageQueueItem {
 public:
  MessageQueueItem();
  MessageQueueItem(const MessageQueueItem&) = delete;
  MessageQueueItem& operator=(const MessageQueueItem&) = delete;
  virtual ~MessageQueueItem() = default;

  // kMessageItemMIDI, kMessageItemSysEx or kMessageItemValue; 0 in a slot never written.
  uint32_t Type() const { return type_; }
  // A MIDI item: status without its channel bits, channel 0-15, two 7-bit data bytes.
  uint8_t Status() const { return midi_[0]; }
  uint8_t Channel() const { return midi_[1]; }
  uint8_t Data1() const { return midi_[2]; }
  uint8_t Data2() const { return midi_[3]; }
  // A value item: the 32-bit value, kept in the same four bytes as the MIDI message.
  uint32_t Value() const;
  // A SysEx item: the message bytes.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Frame offset in the current block at which the item is due; 0 for SysEx and value items.
  uint32_t SampleTime() const { return sample_time_; }

 private:
  friend class MessageQueue;

  uint32_t type_ = 0;
  std::array<uint8_t, 4> midi_{};
  std::vector<uint8_t> bytes_;
  uint32_t sample_time_ = 0;
};

// Who writes into a queue. The reader never locks.
enum class QueueWriters {
  // One writer thread, which never locks: the audio thread filling the MIDI-event queue.
  kSingle,
  // Any number of writer threads (user interface, OSC, Lua), serialised by a lock.
  kShared,
};

class MessageQueue {
 public:
  static constexpr int32_t kSlotCount = 64;

  explicit MessageQueue(QueueWriters writers);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  virtual ~MessageQueue() = default;

  // Each returns false, printing one line on standard error, when the item was dropped.
  bool Write(uint32_t value);
  bool WriteSysEx(const uint8_t* bytes, size_t count);
  bool WriteMIDI(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2,
                 uint32_t sample_time);

  // The next waiting item, or null when none waits. The item is used in place; its slot stays
  // untouched by writers until the following Read.
  const MessageQueueItem* Read();

 private:
  static int32_t Next(int32_t position) { return (position + 1) % kSlotCount; }

  // Fills the slot at the write position and publishes it; false when the ring is full.
  template <typename Fill>
  bool Publish(Fill fill);

  const QueueWriters writers_;
  std::mutex writer_mutex_;
  std::array<MessageQueueItem, kSlotCount> items_;
  // Written by the writer side only.
  std::atomic<int32_t> write_position_{0};
  // Written by the reader only; the slot last handed out, so the slot before 0 means none yet.
  std::atomic<int32_t> read_position_{kSlotCount - 1};
};

}  // namespace QV
