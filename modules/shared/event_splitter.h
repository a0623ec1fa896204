// The splitter of the modules that replace the base render (Trigger, Kavlan and Vintor
// controllers, Voice Controller): a block is cut at the sample time of each item of the module's
// MIDI-event queue, the audio before an item is produced first and the item is delivered after
// it, so an event at sample t takes effect from sample t on.
//
// The splitter reads the queue ahead by at most one item, so a module whose slices also end at
// clocks or trigger ends can look at the next item's time (Peek) and take items when they fall
// due (Take). An item handed out stays valid until the following Peek or Take, and a read-ahead
// item until it is taken: the queue does not reuse a slot before the next read, so holding one
// across blocks is safe. Keep one splitter per queue for the instance's lifetime and read the
// queue only through it.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "framework/message_queue.h"

namespace modules {

class EventSplitter {
 public:
  explicit EventSplitter(QV::MessageQueue& queue) : queue_(queue) {}
  EventSplitter(const EventSplitter&) = delete;
  EventSplitter& operator=(const EventSplitter&) = delete;

  // The next waiting item without taking it; null when the queue is empty.
  const QV::MessageQueueItem* Peek();
  // The next waiting item, taken; null when the queue is empty.
  const QV::MessageQueueItem* Take();

  // Cuts `frames` at the items' times, in queue order:
  //  - an item due after the current offset ends a slice there (or at the block's end);
  //  - produce(offset, count) makes each non-empty slice, offset counted from the block start;
  //  - deliver(item, offset, pending) follows the audio before the item; items due at or before
  //    the offset (several at one time, or late ones) are delivered with no audio between them,
  //    and an item due after the block is delivered after its last sample.
  // deliver returns void, or the frames it produced itself at `offset` (at most `pending`; the
  // Voice Controller's Master writes a marker frame), which move the offset on.
  // Items still waiting when the block is done stay for the next block.
  template <typename Produce, typename Deliver>
  requires std::invocable<Produce&, uint32_t, uint32_t> &&
      std::invocable<Deliver&, const QV::MessageQueueItem&, uint32_t, uint32_t>
  void Split(uint32_t frames, Produce&& produce, Deliver&& deliver) {
    using DeliverResult =
        std::invoke_result_t<Deliver&, const QV::MessageQueueItem&, uint32_t, uint32_t>;
    uint32_t offset = 0;
    while (offset < frames) {
      const QV::MessageQueueItem* item = Take();
      uint32_t slice = frames - offset;
      if (item != nullptr) {
        const uint32_t time = item->SampleTime();
        slice = time <= offset ? 0 : std::min(time - offset, slice);
      }
      if (slice > 0) {
        produce(offset, slice);
        offset += slice;
      }
      if (item == nullptr) continue;
      if constexpr (std::is_void_v<DeliverResult>) {
        deliver(*item, offset, frames - offset);
      } else {
        const uint32_t made = static_cast<uint32_t>(deliver(*item, offset, frames - offset));
        offset += std::min(made, frames - offset);
      }
    }
  }

 private:
  QV::MessageQueue& queue_;
  const QV::MessageQueueItem* ahead_ = nullptr;  // read from the queue, not yet taken
};

}  // namespace modules
