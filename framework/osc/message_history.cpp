#include "framework/osc/message_history.h"

#include <oscpack/osc/OscPrintReceivedElements.h>
#include <oscpack/osc/OscReceivedElements.h>

#include <cstring>
#include <sstream>
#include <utility>

namespace QV {

namespace {

std::string MessageText(const char* message, size_t size) {
  try {
    const osc::ReceivedPacket packet(message, size);
    std::ostringstream text;
    text << osc::ReceivedMessage(packet);
    return text.str();
  } catch (const osc::Exception&) {
    // Not reached for a checked message; a display shows nothing rather than fail.
    return {};
  }
}

}  // namespace

MessageHistory::Slot& MessageHistory::Next() {
  newest_ = (newest_ + 1) % kSize;
  return slots_[static_cast<size_t>(newest_)];
}

void MessageHistory::Record(const char* message, size_t size) {
  if (size == 0 || size > kSlotBytes) {
    Record(MessageText(message, size));
    return;
  }
  std::lock_guard lock(mutex_);
  Slot& slot = Next();
  std::memcpy(slot.bytes.data(), message, size);
  slot.size = size;
  slot.text.clear();  // keeps its storage
}

void MessageHistory::Record(std::string text) {
  std::lock_guard lock(mutex_);
  Slot& slot = Next();
  slot.size = 0;
  slot.text = std::move(text);
}

std::array<std::string, MessageHistory::kSize> MessageHistory::Read() const {
  // Copied under the lock and turned into text after it, so that the task thread never waits
  // for the formatting.
  std::array<Slot, kSize> copies;
  {
    std::lock_guard lock(mutex_);
    for (int32_t i = 0; i < kSize; ++i) {
      const Slot& slot = slots_[static_cast<size_t>((newest_ - i + kSize) % kSize)];
      Slot& copy = copies[static_cast<size_t>(i)];
      copy.size = slot.size;
      if (slot.size > 0) {
        std::memcpy(copy.bytes.data(), slot.bytes.data(), slot.size);
      } else {
        copy.text = slot.text;
      }
    }
  }
  std::array<std::string, kSize> out;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = copies[i].size > 0 ? MessageText(copies[i].bytes.data(), copies[i].size)
                                : std::move(copies[i].text);
  }
  return out;
}

int32_t MessageHistory::NewestIndex() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

}  // namespace QV
