// Another thread holding the process-wide registry lock for as long as the holder lives: what an
// audio thread meets when a control thread is inside the registry.
#pragma once

#include <future>
#include <mutex>
#include <thread>

#include "framework/instance_registry.h"

namespace testsupport {

class RegistryLockHolder {
 public:
  // Returns once the other thread has the lock.
  RegistryLockHolder() {
    std::promise<void> held;
    thread_ = std::thread([this, &held] {
      std::unique_lock lock(InstanceRegistry::Mutex());
      held.set_value();
      release_.get_future().wait();
    });
    held.get_future().wait();
  }
  ~RegistryLockHolder() {
    release_.set_value();
    thread_.join();
  }
  RegistryLockHolder(const RegistryLockHolder&) = delete;
  RegistryLockHolder& operator=(const RegistryLockHolder&) = delete;

 private:
  std::promise<void> release_;
  std::thread thread_;
};

}  // namespace testsupport
