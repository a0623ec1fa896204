// A ring of preallocated items that carries MIDI messages, SysEx byte strings and action ids
// from writer threads to one reader without allocating. The generic rings have 64 slots, of which
// at most 63 hold waiting items; the MIDI-event queue is sized for the host's largest block. A
// write into a full ring drops the new item with one line on standard error, except that the
// MIDI-event queue first makes room by dropping its oldest controller and pressure values.
//
// SysEx bytes live in one byte ring per queue, made with the queue; an item points into it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace QV {

inline constexpr uint32_t kMessageItemMIDI = 1;
inline constexpr uint32_t kMessageItemSysEx = 2;
inline constexpr uint32_t kMessageItemValue = 3;

// Longest SysEx item of the generic rings (the bytes after the 0xF0, the 0xF7 included).
inline constexpr size_t kMaxSysExBytes = 1024;
// Longest SysEx the host's MIDI input passes to a module: 64 KiB with its 0xF0. Patch dumps sent
// on to hardware are commonly tens of KiB.
inline constexpr size_t kMaxMIDISysExBytes = 65536 - 1;
// The MIDI-event queue holds at least this many events, more when the host's blocks are longer.
inline constexpr int32_t kMinMIDIEvents = 1024;
// Its SysEx bytes: room for the longest message to arrive while the reader holds another, or for
// two to wait, wherever in the ring they fall.
inline constexpr size_t kMIDISysExRingBytes = 3 * (kMaxMIDISysExBytes + 1);

class MessageQueueItem {
 public:
  MessageQueueItem() = default;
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
  // A SysEx item: the message bytes, valid while the item is.
  std::span<const uint8_t> Bytes() const { return {bytes_, byte_count_}; }
  // Frame offset in the current block at which the item is due (a SysEx: where its last byte
  // came); 0 for value items.
  uint32_t SampleTime() const { return sample_time_; }

 private:
  friend class MessageQueue;

  void CopyFrom(const MessageQueueItem& other);

  uint32_t type_ = 0;
  uint8_t midi_[4] = {};
  uint32_t sample_time_ = 0;
  const uint8_t* bytes_ = nullptr;
  uint32_t byte_count_ = 0;
  // The queue's byte-ring count when the item was written: every SysEx byte written before it
  // may be reused once the reader has moved on to this item.
  uint64_t bytes_before_ = 0;
};

// Who writes into a queue. The reader never locks.
enum class QueueWriters {
  // One writer thread, which never locks.
  kSingle,
  // Any number of writer threads (user interface, OSC, Lua), serialised by a lock.
  kShared,
  // The reading thread itself (the audio thread's MIDI-event queue). Only then may a full queue
  // rearrange its waiting items: it drops the oldest controller and pressure values to make room,
  // and never a note off, all notes off or all sound off.
  kReader,
};

class MessageQueue {
 public:
  // Slots of the generic rings.
  static constexpr int32_t kSlotCount = 64;

  // A generic ring: 64 slots, SysEx items up to kMaxSysExBytes, every slot's worth of them.
  explicit MessageQueue(QueueWriters writers);
  // `events` waiting items at most; SysEx items up to `maxSysExBytes`, `sysExRingBytes` of them
  // at once.
  MessageQueue(QueueWriters writers, int32_t events, size_t maxSysExBytes, size_t sysExRingBytes);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  virtual ~MessageQueue() = default;

  // Makes room for `events` waiting items when there is less (never shrinks). Drops what waits;
  // only while no other thread uses the queue and no item read from it is held.
  void Reserve(int32_t events);
  int32_t Capacity() const { return slot_count_ - 1; }
  size_t MaxSysExBytes() const { return max_sysex_; }

  // Each returns false, printing one line on standard error, when the item was dropped.
  bool Write(uint32_t value);
  bool WriteSysEx(const uint8_t* bytes, size_t count, uint32_t sample_time = 0);
  bool WriteMIDI(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2,
                 uint32_t sample_time);

  // The next waiting item, or null when none waits. The item is used in place; its slot and its
  // bytes stay untouched by writers until the following Read.
  // Inline: the render road asks twice a block, and mostly finds nothing.
  const MessageQueueItem* Read() {
    const int32_t next = Next(read_position_.load(std::memory_order_relaxed));
    // Acquire: the writer's filling of the slot is visible before we hand it out.
    if (next == write_position_.load(std::memory_order_acquire)) {
      if (writers_ == QueueWriters::kReader) {
        told_dropped_values_ = false;
        told_dropped_new_ = false;
      }
      return nullptr;
    }
    const MessageQueueItem& item = items_[static_cast<size_t>(next)];
    // Release: the item held until now, and its bytes, are free for the writer again.
    bytes_released_.store(item.bytes_before_, std::memory_order_release);
    read_position_.store(next, std::memory_order_release);
    return &item;
  }

 private:
  // What a full kReader queue may drop to make room, in this order.
  enum class DropRank {
    kValue,  // controller and pressure values
    kOther,  // anything else but the three below, dropped only for a kKept item
    kKept,   // note off, all notes off, all sound off; and SysEx, which holds ring bytes
  };
  static DropRank RankOf(const MessageQueueItem& item);
  static DropRank RankOfMIDI(uint8_t status, uint8_t data1, uint8_t data2);

  int32_t Next(int32_t position) const { return position + 1 == slot_count_ ? 0 : position + 1; }

  // Fills the slot at the write position and publishes it; false when the ring stays full.
  // `rank` is the new item's, for a kReader queue that must make room.
  // `bytes` are copied into the byte ring for the item first.
  template <typename Fill>
  bool Publish(DropRank rank, const uint8_t* bytes, size_t count, Fill fill);
  // kReader only: drops up to `limit` waiting items of `rank`, oldest first; how many it dropped.
  int32_t DropOldest(DropRank rank, int32_t limit);
  // The line for an overflow; a kReader queue tells each kind once until it next runs empty.
  void TellOverflow(const char* line, bool* told);

  const QueueWriters writers_;
  std::mutex writer_mutex_;
  int32_t slot_count_;
  std::unique_ptr<MessageQueueItem[]> items_;
  // Written by the writer side only.
  std::atomic<int32_t> write_position_{0};
  // Written by the reader only; the slot last handed out, so the slot before 0 means none yet.
  std::atomic<int32_t> read_position_;

  // SysEx bytes: a ring whose counts only grow; a message is kept in one piece, so one that does
  // not fit before the ring's end starts again at its beginning.
  const size_t max_sysex_;
  const size_t byte_capacity_;
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t bytes_written_ = 0;               // writer side
  std::atomic<uint64_t> bytes_released_{0};  // reader: bytes before the item it holds

  // kReader only: overflows already told since the queue last ran empty.
  bool told_dropped_values_ = false;
  bool told_dropped_new_ = false;
};

}  // namespace QV
