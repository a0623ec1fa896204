// Plays short MIDI messages on a system MIDI output device from a thread of its own, so that the
// audio thread never calls the MIDI driver: the audio thread queues messages in a preallocated
// ring and signals; the sender thread drains the ring onto the device. Messages queued while no
// device is open (nor being opened for the first time) are not queued at all. The sender
// remembers which notes it started and has not ended, so that a device it closes (on a change of
// device, at Stop or at the end) is first told to end them, each on its own channel: no note
// keeps sounding on the synthesiser. A device that
// is lost while open (its server stopped) is closed and opened again once it is back.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "modules/shared/retry_schedule.h"
#include "modules/shared/sender_ring.h"
#include "modules/shared/sender_thread.h"
#include "platform/midiout/midi_output.h"

namespace modules {

// One message: its position in its block in nanoseconds (kept, not used for timing), its length
// (always 3) and its bytes: status, first and second data byte.
struct MIDIOutMessage {
  uint64_t time = 0;
  int32_t length = 0;
  uint8_t bytes[3] = {};
};

class MIDISender {
 public:
  class MessageQueue {
   public:
    MessageQueue() : ring_("MIDISender::MessageQueue::Write() overflow") {}
    // False when the ring is full: the message is dropped, and counted for the overflow line.
    bool Write(uint64_t time, int32_t length, const uint8_t* bytes);
    template <typename Take>
    void Drain(Take take) {
      ring_.Drain(take);
    }
    int32_t Waiting() const { return ring_.Waiting(); }
    DropReport& Drops() { return ring_.Drops(); }

   private:
    SenderRing<MIDIOutMessage> ring_;
  };

  MIDISender() = default;
  ~MIDISender();  // Stop()
  MIDISender(const MIDISender&) = delete;
  MIDISender& operator=(const MIDISender&) = delete;

  // Starts the sender thread; a running one is left alone. When the system cannot create a
  // thread: one line on standard output, and the sender runs without one.
  void Start();
  // Ends the thread: what waits is played first, then the sounding notes are ended and the
  // device is closed.
  void Stop();
  bool Running() const { return thread_.Running(); }
  // Who the overflow line speaks for (DropReport::NameOwner); before Start.
  void NameOwner(std::function<std::string()> owner) { queue_.Drops().NameOwner(std::move(owner)); }

  // Ends the sounding notes on the open device and closes it, then opens the first device named
  // `name` (exactly). Devices that open without waiting on another process open here; the others
  // (a JACK server's ports, which may not answer) are opened by the running thread at once, and
  // what is sent meanwhile waits in the queue for them. False, with the reason in `error` and no
  // device open, when a device of that name refuses to open now; a name found nowhere is said by
  // the thread in one line (SayOpenFailures). Either way the thread tries again on
  // RetrySchedule's pauses until it opens (a device that appears later, a server too busy to
  // answer now). A device lost while open is tried again the same way.
  // The device closed by Stop() is opened again by the next Start(). An empty name just closes.
  // User-interface thread; never waits on a server.
  bool OpenDevice(const std::string& name, std::string* error);
  // How the thread says that the device it was asked to open is not there (the error's text);
  // by default the text alone on standard output. Before Start.
  void SayOpenFailures(std::function<void(const std::string&)> say);
  bool DeviceOpen() const { return deviceOpen_.load(std::memory_order_acquire); }

  // Audio thread: queues the message and signals the thread; nothing when no device is open.
  // Never allocates, locks or calls the driver.
  void Send(uint64_t time, uint8_t status, uint8_t data1, uint8_t data2);

  // For tests: the messages waiting now.
  int32_t Waiting() const { return queue_.Waiting(); }

 private:
  // The notes a device was told to start and not yet told to end, by channel.
  class SoundingNotes {
   public:
    void Played(const uint8_t* bytes);
    template <typename End>
    void EndAll(End end) {
      for (size_t channel = 0; channel < on_.size(); ++channel) {
        for (size_t note = 0; note < on_[channel].size(); ++note)
          if (on_[channel][note]) end(static_cast<uint8_t>(channel), static_cast<uint8_t>(note));
        on_[channel].reset();
      }
    }

   private:
    std::array<std::bitset<128>, 16> on_{};
  };

  // With openMutex_ held: makes `device` the device.
  void Install(std::unique_ptr<platform::MidiOutputDevice> device);
  // Sender thread: opens name_ when it is wanted and due, without holding openMutex_ while it
  // waits; answers how long until the next try (platform::kWaitForever: none wanted).
  std::chrono::milliseconds Reopen();
  // Sender thread: says a failure to open the chosen device.
  void Say(const std::string& error);
  // Sender thread: closes a device that was lost and schedules its reopening.
  void CloseIfLost();
  void Drain();
  // Both with deviceMutex_ held.
  void DrainLocked();
  void EndSoundingNotes();
  void CloseDevice();

  MessageQueue queue_;
  // Serialises opening: the user-interface thread's choice and the sender thread's retries.
  std::mutex openMutex_;
  std::string name_;                 // the device chosen; under openMutex_
  uint64_t choice_ = 0;              // counts the choices; under openMutex_
  std::atomic<bool> reopen_{false};  // name_ is chosen but not open; written under openMutex_
  bool firstTry_ = false;            // the choice's first answer is still to come; under openMutex_
  bool saidNoAnswer_ = false;        // that its server does not answer was said; under openMutex_
  RetrySchedule retry_;              // under openMutex_
  std::function<void(const std::string&)> sayFailure_;
  // Held by the thread while it drains and by OpenDevice while it swaps the device, so the
  // thread never uses a device that is being closed.
  std::mutex deviceMutex_;
  std::unique_ptr<platform::MidiOutputDevice> device_;
  SoundingNotes sounding_;  // on device_; under deviceMutex_
  std::atomic<bool> deviceOpen_{false};
  // The choice's first try waits for the thread: messages are queued for it.
  std::atomic<bool> opening_{false};
  // How long a stop lets a first open that messages wait for go on.
  static constexpr std::chrono::seconds kStopGrace{2};
  SenderThread thread_{"MIDI sender"};
};

}  // namespace modules
