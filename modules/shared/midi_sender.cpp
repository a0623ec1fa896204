#include "modules/shared/midi_sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace modules {

bool MIDISender::MessageQueue::Write(uint64_t time, int32_t length, const uint8_t* bytes) {
  return ring_.Write([&](MIDIOutMessage& m) {
    m.time = time;
    m.length = length;
    std::memcpy(m.bytes, bytes, sizeof m.bytes);
  });
}

void MIDISender::SoundingNotes::Played(const uint8_t* bytes) {
  const uint8_t kind = bytes[0] & 0xF0;
  auto& channel = on_[bytes[0] & 0x0F];
  const uint8_t note = bytes[1] & 0x7F;
  // A Note On of velocity 0 ends its note.
  if (kind == 0x90) channel[note] = bytes[2] != 0;
  if (kind == 0x80) channel[note] = false;
}

MIDISender::~MIDISender() {
  Stop();
  CloseDevice();
}

void MIDISender::Start() {
  if (thread_.Running()) return;
  const int error = thread_.Start(
      [this] {
        CloseIfLost();
        const std::chrono::milliseconds next = Reopen();
        Drain();
        return std::min(next, queue_.Drops().Say());
      },
      [this] {
        Drain();
        queue_.Drops().Say(std::nullopt);
        std::lock_guard lock(openMutex_);
        CloseDevice();
        // Opened again, at once, when the sender starts again (a host that deactivates and
        // activates).
        reopen_ = !name_.empty();
        retry_.Restart(RetrySchedule::Clock::now(), std::chrono::milliseconds::zero());
      });
  if (error != 0) std::printf("failed to create midi thread: %d\n", error);
}

void MIDISender::Stop() {
  thread_.Stop();
}

void MIDISender::SayOpenFailures(std::function<void(const std::string&)> say) {
  sayFailure_ = std::move(say);
}

void MIDISender::Say(const std::string& error) {
  if (sayFailure_) {
    sayFailure_(error);
    return;
  }
  std::printf("%s\n", error.c_str());
  std::fflush(stdout);
}

bool MIDISender::OpenDevice(const std::string& name, std::string* error) {
  std::lock_guard lock(openMutex_);
  ++choice_;
  CloseDevice();
  name_ = name;
  reopen_ = false;
  firstTry_ = false;
  saidNoAnswer_ = false;
  opening_.store(false, std::memory_order_release);
  if (name.empty()) return true;
  std::unique_ptr<platform::MidiOutputDevice> device;
  try {
    device = platform::OpenMidiOutputDeviceAtOnce(name);
  } catch (const platform::MidiOutputError& e) {
    if (error != nullptr) *error = e.what();
    // This was the first try; the thread's start from now.
    reopen_ = true;
    retry_.Restart(RetrySchedule::Clock::now(), RetrySchedule::kFirst);
    thread_.Wake();
    return false;
  }
  if (device) {
    Install(std::move(device));
    return true;
  }
  // The rest may wait on a server: the thread tries at once, and what is sent meanwhile waits
  // in the queue for it.
  reopen_ = true;
  firstTry_ = true;
  opening_.store(true, std::memory_order_release);
  retry_.Restart(RetrySchedule::Clock::now(), std::chrono::milliseconds::zero());
  thread_.Wake();
  return true;
}

void MIDISender::Install(std::unique_ptr<platform::MidiOutputDevice> device) {
  // A lost device is closed when it goes, not at the next message, which may never come.
  device->WakeWhenLost(thread_.WakeUp());
  std::lock_guard lock(deviceMutex_);
  device_ = std::move(device);
  deviceOpen_.store(true, std::memory_order_release);
  opening_.store(false, std::memory_order_release);
}

std::chrono::milliseconds MIDISender::Reopen() {
  if (!reopen_.load(std::memory_order_acquire)) return platform::kWaitForever;
  std::unique_lock lock(openMutex_);
  if (!reopen_) return platform::kWaitForever;
  const auto now = RetrySchedule::Clock::now();
  if (!retry_.Due(now)) return retry_.Wait(now);
  const uint64_t choice = choice_;
  const std::string name = name_;
  // Not under the lock: the user-interface thread's choice never waits for a server.
  lock.unlock();
  std::unique_ptr<platform::MidiOutputDevice> device;
  std::string error;
  bool answered = true;
  try {
    // A stop waits a little for a first open that notes are queued for (a host that ends soon
    // after restoring a state still plays them), and never longer: the server may not answer.
    std::optional<RetrySchedule::Clock::time_point> stopAsked;
    device = platform::OpenMidiOutputDevice(name, [this, &stopAsked] {
      if (!thread_.QuitRequested()) return false;
      if (!opening_.load(std::memory_order_acquire)) return true;
      const auto at = RetrySchedule::Clock::now();
      if (!stopAsked) stopAsked = at;
      return at - *stopAsked >= kStopGrace;
    });
  } catch (const platform::MidiOutputNoAnswer& e) {
    error = e.what();
    answered = false;
  } catch (const platform::MidiOutputError& e) {
    error = e.what();
  }
  lock.lock();
  // Another device was chosen meanwhile; this one closes unused.
  if (choice != choice_) return reopen_ ? retry_.Wait(now) : platform::kWaitForever;
  if (device) {
    Install(std::move(device));
    reopen_ = false;
    firstTry_ = false;
    return platform::kWaitForever;
  }
  // The first try's failure is said; a server that has not answered yet is said once, and what
  // waits for its device keeps waiting (a busy server opens it at a later try).
  if (firstTry_ && !(saidNoAnswer_ && !answered)) Say(error);
  if (!answered) {
    saidNoAnswer_ = true;
  } else if (firstTry_) {
    firstTry_ = false;
    // What waited for the device is dropped, and nothing more is queued until it opens.
    opening_.store(false, std::memory_order_release);
  }
  retry_.Failed(now);
  return retry_.Wait(now);
}

void MIDISender::CloseIfLost() {
  {
    std::lock_guard lock(deviceMutex_);
    if (!device_ || !device_->Lost()) return;
  }
  std::lock_guard lock(openMutex_);
  {
    std::lock_guard deviceLock(deviceMutex_);
    // The user-interface thread may have chosen another device meanwhile.
    if (!device_ || !device_->Lost()) return;
  }
  std::printf("MIDI output device \"%s\" was lost; it is opened again when it returns\n",
              name_.c_str());
  std::fflush(stdout);
  CloseDevice();
  reopen_ = true;
  retry_.Restart(RetrySchedule::Clock::now(), RetrySchedule::kFirst);
}

void MIDISender::CloseDevice() {
  std::unique_ptr<platform::MidiOutputDevice> closing;
  {
    std::lock_guard lock(deviceMutex_);
    deviceOpen_.store(false, std::memory_order_release);
    // What was queued goes out first, so that the notes it starts are ended too.
    DrainLocked();
    EndSoundingNotes();
    closing = std::move(device_);
  }
  // Closed outside the lock: a driver may take its time (it plays what it still holds).
}

void MIDISender::EndSoundingNotes() {
  sounding_.EndAll([&](uint8_t channel, uint8_t note) {
    const uint8_t off[3] = {static_cast<uint8_t>(0x80 | channel), note, 0};
    if (device_) device_->Send(off, sizeof off);
  });
}

void MIDISender::Send(uint64_t time, uint8_t status, uint8_t data1, uint8_t data2) {
  if (!DeviceOpen() && !opening_.load(std::memory_order_acquire)) return;
  const uint8_t bytes[3] = {status, data1, data2};
  if (queue_.Write(time, 3, bytes)) thread_.Wake();
}

void MIDISender::Drain() {
  // What waits for a device being opened stays for it.
  if (opening_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(deviceMutex_);
  DrainLocked();
}

void MIDISender::DrainLocked() {
  queue_.Drain([&](const MIDIOutMessage& m) {
    // A refused message is dropped; the next one may go through.
    if (device_ && device_->Send(m.bytes, static_cast<size_t>(m.length))) sounding_.Played(m.bytes);
  });
}

}  // namespace modules
