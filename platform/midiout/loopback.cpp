/*
 * Provides in-process MIDI output ports whose received messages can be read back and waited for.
 * Each LoopbackMidiPort creates a Shared record and adds a weak pointer to it in a process-wide
 * registry. OpenLoopback looks that record up by name and gives it to a new device, which keeps it
 * alive. Send appends the bytes and the sending thread's id under the port's mutex and wakes
 * waiters. Destroying the port unregisters it and marks it dead, so its devices report Lost, Send
 * returns false, and their wake signals are set.
 */
#include "platform/midiout/loopback.h"

#include <algorithm>

#include "platform/threads/wake_signal.h"

namespace platform {

// Owned jointly by the port and by each device opened on it, so it can outlive the port. Every
// field after name is guarded by mutex.
struct LoopbackMidiPort::Shared {
  std::string name;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Message> received;
  std::vector<std::thread::id> senders;
  bool alive = true;
  int openCount = 0;
  std::vector<WakeSignal*> lostWakes;  // of the devices open on it
};

namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds weak pointers, so it never keeps a destroyed port's state alive. Lookups skip expired
// entries, and destroying any port prunes them.
std::vector<std::weak_ptr<LoopbackMidiPort::Shared>>& Registry() {
  static std::vector<std::weak_ptr<LoopbackMidiPort::Shared>> ports;
  return ports;
}

class LoopbackDevice final : public MidiOutputDevice {
 public:
  explicit LoopbackDevice(std::shared_ptr<LoopbackMidiPort::Shared> port) : port_(std::move(port)) {
    std::lock_guard lock(port_->mutex);
    ++port_->openCount;
  }
  ~LoopbackDevice() override {
    std::lock_guard lock(port_->mutex);
    --port_->openCount;
    if (lostWake_ != nullptr) std::erase(port_->lostWakes, lostWake_);
  }

  bool Send(const uint8_t* bytes, size_t length) override {
    std::lock_guard lock(port_->mutex);
    if (!port_->alive) return false;
    port_->received.emplace_back(bytes, bytes + length);
    port_->senders.push_back(std::this_thread::get_id());
    port_->arrived.notify_all();
    return true;
  }
  const std::string& Name() const override { return port_->name; }
  bool Lost() const override {
    std::lock_guard lock(port_->mutex);
    return !port_->alive;
  }
  // A device registers at most one signal, and a later call replaces the earlier one. If the port
  // is already gone, the signal is set at once so the loss is not missed.
  void WakeWhenLost(WakeSignal& wake) override {
    std::lock_guard lock(port_->mutex);
    if (lostWake_ != nullptr) std::erase(port_->lostWakes, lostWake_);
    lostWake_ = &wake;
    port_->lostWakes.push_back(&wake);
    if (!port_->alive) wake.Set();
  }

 private:
  std::shared_ptr<LoopbackMidiPort::Shared> port_;
  WakeSignal* lostWake_ = nullptr;  // under port_->mutex
};

}  // namespace

LoopbackMidiPort::LoopbackMidiPort(std::string name) : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  std::lock_guard lock(RegistryMutex());
  Registry().push_back(shared_);
}

// Unregisters first so no new device can be opened on this port, then marks it dead and sets every
// open device's signal.
LoopbackMidiPort::~LoopbackMidiPort() {
  {
    std::lock_guard lock(RegistryMutex());
    auto& ports = Registry();
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [&](const auto& p) {
                                 const auto port = p.lock();
                                 return !port || port == shared_;
                               }),
                ports.end());
  }
  std::lock_guard lock(shared_->mutex);
  shared_->alive = false;
  for (WakeSignal* wake : shared_->lostWakes) wake->Set();
}

const std::string& LoopbackMidiPort::Name() const {
  return shared_->name;
}

std::vector<LoopbackMidiPort::Message> LoopbackMidiPort::Received() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->received;
}

// Returns false if fewer than count messages have arrived when the timeout ends. For example, with
// count 3 and two received, it waits for a third Send.
bool LoopbackMidiPort::WaitForCount(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->arrived.wait_for(lock, timeout,
                                   [&] { return shared_->received.size() >= count; });
}

std::vector<std::thread::id> LoopbackMidiPort::SendingThreads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->senders;
}

int LoopbackMidiPort::OpenCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->openCount;
}

namespace detail {

std::vector<std::string> LoopbackNames() {
  std::lock_guard lock(RegistryMutex());
  std::vector<std::string> names;
  for (const auto& p : Registry()) {
    if (const auto port = p.lock()) names.push_back(port->name);
  }
  return names;
}

// If two live ports share a name, the one registered first is opened.
std::unique_ptr<MidiOutputDevice> OpenLoopback(const std::string& name) {
  std::lock_guard lock(RegistryMutex());
  for (const auto& p : Registry()) {
    const auto port = p.lock();
    if (port && port->name == name) return std::make_unique<LoopbackDevice>(port);
  }
  return nullptr;
}

}  // namespace detail
}  // namespace platform
