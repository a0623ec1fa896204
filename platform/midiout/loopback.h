// An in-process MIDI output device for tests: while a LoopbackMidiPort lives, its name is listed
// and can be opened like a system device, and everything sent to it is kept in order. Once the
// port is destroyed, sends through a device opened on it fail and the device is lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midiout/midi_output.h"

namespace platform {

class LoopbackMidiPort {
 public:
  explicit LoopbackMidiPort(std::string name);
  ~LoopbackMidiPort();
  LoopbackMidiPort(const LoopbackMidiPort&) = delete;
  LoopbackMidiPort& operator=(const LoopbackMidiPort&) = delete;

  using Message = std::vector<uint8_t>;

  const std::string& Name() const;
  // Every message received so far.
  std::vector<Message> Received() const;
  // Waits until at least `count` messages have arrived; false on time-out.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout) const;
  // The thread that sent each message, in the same order.
  std::vector<std::thread::id> SendingThreads() const;
  // Devices opened on this port and not yet closed.
  int OpenCount() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

namespace detail {
// For midi_output.cpp: the living loopback ports' names in creation order, and opening the
// first port of a name (null when there is none).
std::vector<std::string> LoopbackNames();
std::unique_ptr<MidiOutputDevice> OpenLoopback(const std::string& name);
}  // namespace detail

}  // namespace platform
