/*
 * Carries items from writers to one reader through a fixed ring of slots and, for SysEx, a
 * separate byte ring. Every write goes through Publish: it copies any SysEx bytes into the byte
 * ring, claims the slot at the write position, fills it and publishes it by advancing that
 * position with a release store, which Read pairs with an acquire load. A full kReader queue makes
 * room by compacting its waiting items in place: first it drops the oldest value items in batches,
 * then, for a kKept item only, one other item. Overflow lines go to standard error, throttled for
 * kReader queues.
 */
#include "framework/message_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace QV {
namespace {

constexpr const char* kOverflowLine = "MessageQueue::Write() overflow\n";
constexpr const char* kSysExOverflowLine = "MessageQueue::WriteSysEx() overflow\n";
constexpr const char* kDroppedValuesLine =
    "MessageQueue::Write() overflow, oldest controller and pressure values dropped\n";

}  // namespace

// Copied with memcpy, so the four bytes need no alignment; the byte order is the machine's, the
// same as Write's memcpy, so a value read back equals the value written.
uint32_t MessageQueueItem::Value() const {
  uint32_t value;
  std::memcpy(&value, midi_, sizeof(value));
  return value;
}

// Copies every field, the bytes_ pointer included, so the copy refers to the same ring bytes;
// DropOldest moves only non-SysEx items, so no byte-ring ownership moves.
void MessageQueueItem::CopyFrom(const MessageQueueItem& other) {
  type_ = other.type_;
  std::memcpy(midi_, other.midi_, sizeof(midi_));
  sample_time_ = other.sample_time_;
  bytes_ = other.bytes_;
  byte_count_ = other.byte_count_;
  bytes_before_ = other.bytes_before_;
}

MessageQueue::MessageQueue(QueueWriters writers)
    : MessageQueue(writers, kSlotCount - 1, kMaxSysExBytes, kSlotCount * kMaxSysExBytes) {}

// One slot more than `events`, because the slot at read_position_ is the one the reader still
// holds: write == read means full and Next(read) == write means empty. With events 0, one item can
// wait.
MessageQueue::MessageQueue(QueueWriters writers, int32_t events, size_t maxSysExBytes,
                           size_t sysExRingBytes)
    : writers_(writers),
      slot_count_(std::max(events, 1) + 1),
      items_(std::make_unique<MessageQueueItem[]>(static_cast<size_t>(slot_count_))),
      read_position_(slot_count_ - 1),
      max_sysex_(std::min(maxSysExBytes, sysExRingBytes)),
      byte_capacity_(sysExRingBytes),
      bytes_(std::make_unique<uint8_t[]>(std::max<size_t>(sysExRingBytes, 1))) {}

// Starts the ring over as empty and zeroes the byte counts; the byte ring keeps its size.
void MessageQueue::Reserve(int32_t events) {
  if (events <= Capacity()) return;
  slot_count_ = events + 1;
  items_ = std::make_unique<MessageQueueItem[]>(static_cast<size_t>(slot_count_));
  write_position_.store(0);
  read_position_.store(slot_count_ - 1);
  bytes_written_ = 0;
  bytes_released_.store(0);
}

MessageQueue::DropRank MessageQueue::RankOf(const MessageQueueItem& item) {
  if (item.Type() == kMessageItemMIDI) return RankOfMIDI(item.Status(), item.Data1(), item.Data2());
  return item.Type() == kMessageItemSysEx ? DropRank::kKept : DropRank::kOther;
}

// A note on with velocity 0 counts as a note off. Program change, pitch wheel and sounding note
// ons rank kOther.
MessageQueue::DropRank MessageQueue::RankOfMIDI(uint8_t status, uint8_t data1, uint8_t data2) {
  switch (status & 0xF0) {
    case 0x80:
      return DropRank::kKept;
    case 0x90:
      return (data2 & 0x7F) == 0 ? DropRank::kKept : DropRank::kOther;
    case 0xB0:
      // 120 and up are the channel mode messages: all sound off, all notes off and their kin.
      return (data1 & 0x7F) >= 120 ? DropRank::kKept : DropRank::kValue;
    case 0xA0:
    case 0xD0:
      return DropRank::kValue;
    default:
      return DropRank::kOther;
  }
}

// Walks from the oldest waiting item to the write position, sliding survivors down over the gaps.
// Example with waiting A(value) B(note) C(value) D(note) and limit 2: A frees its slot, B moves
// there, C is dropped, D moves into B's old slot, and the write position becomes C's old slot,
// leaving B and D.
int32_t MessageQueue::DropOldest(DropRank rank, int32_t limit) {
  const int32_t write = write_position_.load(std::memory_order_relaxed);
  int32_t kept = -1;  // where the next kept item goes once the first one is dropped
  int32_t dropped = 0;
  for (int32_t at = Next(read_position_.load(std::memory_order_relaxed)); at != write;
       at = Next(at)) {
    MessageQueueItem& item = items_[static_cast<size_t>(at)];
    if (dropped < limit && RankOf(item) == rank) {
      if (kept < 0) kept = at;
      ++dropped;
    } else if (kept >= 0) {
      items_[static_cast<size_t>(kept)].CopyFrom(item);
      kept = Next(kept);
    }
  }
  if (dropped > 0) write_position_.store(kept, std::memory_order_relaxed);
  return dropped;
}

// Queues of other kinds print a line for every overflow.
void MessageQueue::TellOverflow(const char* line, bool* told) {
  if (writers_ == QueueWriters::kReader) {
    if (*told) return;
    *told = true;
  }
  std::fputs(line, stderr);
}

template <typename Fill>
bool MessageQueue::Publish(DropRank rank, const uint8_t* bytes, size_t count, Fill fill) {
  std::unique_lock<std::mutex> lock(writer_mutex_, std::defer_lock);
  if (writers_ == QueueWriters::kShared) lock.lock();
  int32_t write = write_position_.load(std::memory_order_relaxed);
  // Acquire: the reader is done with the slot and the bytes it moved away from before we fill
  // them again.
  const int32_t read = read_position_.load(std::memory_order_acquire);
  // The reader side has emptied the queue, so the next overflow of each kind is reported again.
  if (writers_ == QueueWriters::kReader && Next(read) == write) {
    told_dropped_values_ = false;
    told_dropped_new_ = false;
  }

  // Room in the byte ring, in one piece.
  const size_t at = static_cast<size_t>(bytes_written_ % byte_capacity_);
  // Example with capacity 3072, 3000 written and count 100: at is 3000, only 72 bytes remain
  // before the end, so skip is 72 and the message goes to offset 0, needing used + 172 to fit.
  const size_t skip = count > byte_capacity_ - at ? byte_capacity_ - at : 0;
  const uint64_t used = bytes_written_ - bytes_released_.load(std::memory_order_acquire);
  if (used + skip + count > byte_capacity_) return false;

  if (write == read) {
    if (writers_ != QueueWriters::kReader) return false;
    // The newest values count most: drop the oldest ones, a batch at a time so that a long burst
    // does not move the whole ring for every event.
    if (DropOldest(DropRank::kValue, std::max(1, Capacity() / 16)) > 0) {
      TellOverflow(kDroppedValuesLine, &told_dropped_values_);
    } else if (rank != DropRank::kKept || DropOldest(DropRank::kOther, 1) == 0) {
      return false;
    }
    write = write_position_.load(std::memory_order_relaxed);
  }

  MessageQueueItem& item = items_[static_cast<size_t>(write)];
  // Recorded before the skip, so the skipped gap and the item's bytes stay counted as used until
  // the reader moves past this item.
  item.bytes_before_ = bytes_written_;
  item.bytes_ = nullptr;
  item.byte_count_ = static_cast<uint32_t>(count);
  if (count > 0) {
    uint8_t* to = bytes_.get() + (at + skip) % byte_capacity_;
    std::memcpy(to, bytes, count);
    item.bytes_ = to;
    bytes_written_ += skip + count;
  }
  fill(item);
  write_position_.store(Next(write), std::memory_order_release);
  return true;
}

bool MessageQueue::Write(uint32_t value) {
  const bool written = Publish(DropRank::kOther, nullptr, 0, [value](MessageQueueItem& item) {
    item.type_ = kMessageItemValue;
    std::memcpy(item.midi_, &value, sizeof(value));
    item.sample_time_ = 0;
  });
  if (!written) TellOverflow(kOverflowLine, &told_dropped_new_);
  return written;
}

bool MessageQueue::WriteSysEx(const uint8_t* bytes, size_t count, uint32_t sample_time) {
  // Checked on every call and printed each time, without the kReader throttle.
  if (count > max_sysex_) {
    std::fputs("MessageQueue::WriteSysEx() message too long\n", stderr);
    return false;
  }
  const bool written = Publish(DropRank::kKept, bytes, count, [=](MessageQueueItem& item) {
    item.type_ = kMessageItemSysEx;
    item.sample_time_ = sample_time;
  });
  if (!written) TellOverflow(kSysExOverflowLine, &told_dropped_new_);
  return written;
}

bool MessageQueue::WriteMIDI(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2,
                             uint32_t sample_time) {
  // The rank comes from the raw arguments; RankOfMIDI masks them itself.
  const bool written =
      Publish(RankOfMIDI(status, data1, data2), nullptr, 0, [=](MessageQueueItem& item) {
        item.type_ = kMessageItemMIDI;
        item.midi_[0] = static_cast<uint8_t>(status & 0xF0);
        item.midi_[1] = static_cast<uint8_t>(channel & 0x0F);
        item.midi_[2] = static_cast<uint8_t>(data1 & 0x7F);
        item.midi_[3] = static_cast<uint8_t>(data2 & 0x7F);
        item.sample_time_ = sample_time;
      });
  if (!written) TellOverflow(kOverflowLine, &told_dropped_new_);
  return written;
}

}  // namespace QV
