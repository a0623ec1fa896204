#include "framework/message_queue.h"

#include <cstdio>
#include <cstring>

namespace QV {

MessageQueueItem::MessageQueueItem() {
  bytes_.reserve(kMaxSysExBytes);
}

uint32_t MessageQueueItem::Value() const {
  uint32_t value;
  std::memcpy(&value, midi_.data(), sizeof(value));
  return value;
}

MessageQueue::MessageQueue(QueueWriters writers) : writers_(writers) {}

template <typename Fill>
bool MessageQueue::Publish(Fill fill) {
  std::unique_lock<std::mutex> lock(writer_mutex_, std::defer_lock);
  if (writers_ == QueueWriters::kShared) lock.lock();
  const int32_t write = write_position_.load(std::memory_order_relaxed);
  // Acquire: the reader is done with the slot it moved away from before we fill it again.
  if (write == read_position_.load(std::memory_order_acquire)) return false;
  fill(items_[static_cast<size_t>(write)]);
  write_position_.store(Next(write), std::memory_order_release);
  return true;
}

bool MessageQueue::Write(uint32_t value) {
  const bool written = Publish([value](MessageQueueItem& item) {
    item.type_ = kMessageItemValue;
    std::memcpy(item.midi_.data(), &value, sizeof(value));
    item.sample_time_ = 0;
  });
  if (!written) std::fputs("MessageQueue::Write() overflow\n", stderr);
  return written;
}

bool MessageQueue::WriteSysEx(const uint8_t* bytes, size_t count) {
  if (count > kMaxSysExBytes) {
    std::fputs("MessageQueue::WriteSysEx() message too long\n", stderr);
    return false;
  }
  const bool written = Publish([bytes, count](MessageQueueItem& item) {
    item.type_ = kMessageItemSysEx;
    // Within the reserved capacity, so assign never reallocates.
    item.bytes_.assign(bytes, bytes + count);
    item.sample_time_ = 0;
  });
  if (!written) std::fputs("MessageQueue::WriteSysEx() overflow\n", stderr);
  return written;
}

bool MessageQueue::WriteMIDI(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2,
                             uint32_t sample_time) {
  const bool written = Publish([=](MessageQueueItem& item) {
    item.type_ = kMessageItemMIDI;
    item.midi_ = {static_cast<uint8_t>(status & 0xF0), static_cast<uint8_t>(channel & 0x0F),
                  static_cast<uint8_t>(data1 & 0x7F), static_cast<uint8_t>(data2 & 0x7F)};
    item.sample_time_ = sample_time;
  });
  if (!written) std::fputs("MessageQueue::Write() overflow\n", stderr);
  return written;
}

const MessageQueueItem* MessageQueue::Read() {
  const int32_t next = Next(read_position_.load(std::memory_order_relaxed));
  // Acquire: the writer's filling of the slot is visible before we hand it out.
  if (next == write_position_.load(std::memory_order_acquire)) return nullptr;
  read_position_.store(next, std::memory_order_release);
  return &items_[static_cast<size_t>(next)];
}

}  // namespace QV
