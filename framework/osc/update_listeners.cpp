/*
 * Keeps the registered listeners in a multimap keyed by parameter index, under one mutex, and
 * mirrors whether an index has any listener into a per-index atomic flag, so HasListener answers
 * without the lock. Add and Remove change the map and the flag together under the mutex.
 * ResetFlags sizes the flags and zeroes them, leaving the listeners in place.
 */
#include "framework/osc/update_listeners.h"

namespace QV {

void UpdateListeners::ResetFlags(uint32_t parameterCount) {
  std::lock_guard lock(mutex_);
  // A new array is made only when the count differs; a reset with the same count keeps the array
  // and only zeroes it below.
  if (parameterCount != flagCount_) {
    flags_ = std::make_unique<std::atomic<uint8_t>[]>(parameterCount);
    flagCount_ = parameterCount;
  }
  for (uint32_t i = 0; i < flagCount_; ++i) flags_[i].store(0, std::memory_order_relaxed);
}

UpdateListeners::AddResult UpdateListeners::Add(int32_t index, const UpdateListener& listener) {
  std::lock_guard lock(mutex_);
  AddResult result = AddResult::kAdded;
  const auto [first, last] = listeners_.equal_range(index);
  bool present = false;
  // Equality is endpoint and path, so the same client may listen on one index under two paths but
  // never twice under one.
  for (auto it = first; it != last; ++it) present = present || it->second == listener;
  if (present) {
    result = AddResult::kAlreadyPresent;
  } else if (listeners_.size() >= kMaxListeners) {
    return AddResult::kFull;
  } else {
    listeners_.emplace_hint(last, index, listener);  // after the index's others
  }
  // Set for a duplicate too: after ResetFlags cleared the flags, registering again is what re-arms
  // an index whose listeners were kept. An index outside the flag range is stored but never
  // flagged, so QueueUpdate never queues its changes.
  if (index >= 0 && static_cast<uint32_t>(index) < flagCount_) {
    flags_[static_cast<size_t>(index)].store(1, std::memory_order_relaxed);
  }
  return result;
}

bool UpdateListeners::Remove(int32_t index, const UpdateListener& listener) {
  std::lock_guard lock(mutex_);
  const auto [first, last] = listeners_.equal_range(index);
  for (auto it = first; it != last; ++it) {
    if (it->second == listener) {
      listeners_.erase(it);
      // The flag drops only with the index's last listener; two paths on one index keep it set
      // until both are gone.
      if (listeners_.count(index) == 0 && index >= 0 && static_cast<uint32_t>(index) < flagCount_) {
        flags_[static_cast<size_t>(index)].store(0, std::memory_order_relaxed);
      }
      return true;
    }
  }
  return false;
}

bool UpdateListeners::HasListener(int32_t index) const {
  return index >= 0 && static_cast<uint32_t>(index) < flagCount_ &&
         flags_[static_cast<size_t>(index)].load(std::memory_order_relaxed) != 0;
}

void UpdateListeners::ListenersOf(int32_t index, std::vector<UpdateListener>& out) const {
  // Cleared before the lock is taken; an index with no listeners leaves out empty.
  out.clear();
  std::lock_guard lock(mutex_);
  const auto [first, last] = listeners_.equal_range(index);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
}

std::vector<std::pair<int32_t, UpdateListener>> UpdateListeners::All() const {
  std::lock_guard lock(mutex_);
  return {listeners_.begin(), listeners_.end()};
}

size_t UpdateListeners::Count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

}  // namespace QV
