#include "framework/osc/message_history.h"

#include <utility>

namespace QV {

void MessageHistory::Record(std::string text) {
  std::lock_guard lock(mutex_);
  newest_ = (newest_ + 1) % kSize;
  texts_[static_cast<size_t>(newest_)] = std::move(text);
}

std::array<std::string, MessageHistory::kSize> MessageHistory::Read() const {
  std::lock_guard lock(mutex_);
  std::array<std::string, kSize> out;
  for (int32_t i = 0; i < kSize; ++i) {
    out[static_cast<size_t>(i)] = texts_[static_cast<size_t>((newest_ - i + kSize) % kSize)];
  }
  return out;
}

int32_t MessageHistory::NewestIndex() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

}  // namespace QV
