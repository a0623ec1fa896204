// A small value that the user-interface thread may change at any time (a Lua button's function
// sets a colour, the pointer enters a group) while the render thread draws with it. It is copied
// in and out whole under a lock of its own, so that a frame draws the old value or the new one,
// never a mix. The lock is held only for the copy, never around another lock, so it stands
// outside the lock order.
#pragma once

#include <mutex>
#include <utility>

namespace QV {

template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  template <class... Args>
  explicit SharedValue(Args&&... args) : value_{std::forward<Args>(args)...} {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  T Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(const T& value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  // Changes a part of the value: `change` gets the value by reference, under the lock.
  template <class Change>
  void Update(Change&& change) {
    std::lock_guard lock(mutex_);
    std::forward<Change>(change)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace QV
