// The clients that asked to hear of a parameter's changes ("/registerUpdate"), with one flag
// per parameter that the threads delivering changes read without the lock. Capped per server,
// so a client cannot grow the store without bound.
#pragma once

#include <oscpack/ip/IpEndpointName.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QV {

struct UpdateListener {
  IpEndpointName endpoint;
  std::string path;  // the notification's address

  bool operator==(const UpdateListener& other) const {
    return endpoint == other.endpoint && path == other.path;
  }
};

class UpdateListeners {
 public:
  static constexpr size_t kMaxListeners = 64;

  // Sizes the flags for the parameter count and clears them all; the listeners stay, but are
  // told nothing until one of them registers again. Not concurrent with HasListener while the
  // count changes (it is set once, before the host can deliver changes).
  void ResetFlags(uint32_t parameterCount);
  uint32_t ParameterCount() const { return flagCount_; }

  enum class AddResult { kAdded, kAlreadyPresent, kFull };
  // Sets the index's flag unless the store is full.
  AddResult Add(int32_t index, const UpdateListener& listener);
  // Removes the index's first listener equal to `listener`; clears the flag when none is left.
  bool Remove(int32_t index, const UpdateListener& listener);

  // Lock-free: whether changes of the index are wanted.
  bool HasListener(int32_t index) const;
  // The index's listeners in registration order (replaces `out`).
  void ListenersOf(int32_t index, std::vector<UpdateListener>& out) const;
  // Every listener: ascending index, registration order within one index.
  std::vector<std::pair<int32_t, UpdateListener>> All() const;
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::multimap<int32_t, UpdateListener> listeners_;
  std::unique_ptr<std::atomic<uint8_t>[]> flags_;
  uint32_t flagCount_ = 0;
};

}  // namespace QV
