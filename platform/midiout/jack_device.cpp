#include "platform/midiout/jack_device.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/lasting.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"
#include "platform/threads/wake_signal.h"

namespace platform::detail {
namespace {

constexpr const char* kClientName = "Mirelock";
// The kept client that lists ports has a name of its own, so that the client that plays keeps the
// plain one.
constexpr const char* kListerName = "Mirelock ports";
constexpr const char* kPortName = "MIDI out";
// Some 2,000 three-byte messages.
constexpr size_t kRingBytes = 16384;
// The pace of a burst: receivers (a bridge to a hardware port, a client that reads once a cycle
// into a small ring; jack_midi_dump keeps 127) take a few dozen messages a cycle, not thousands.
// CV To MIDI makes at most some 6,000 a second; at long periods the cap per cycle is the limit,
// and what waits beyond it fills the ring, which holds about a third of a second of that.
constexpr uint64_t kMessagesPerSecond = 8000;
constexpr uint64_t kMessagesPerCycle = 64;
// A client start refused by a busy server is tried again this many times in all, this far apart.
constexpr int kOpenAttempts = 3;
constexpr std::chrono::milliseconds kOpenPause{50};
// Closing waits at most this long for what is queued to be played.
constexpr std::chrono::seconds kFlushPatience{1};
// Cycles that run after the ring is empty before the client goes: the receiver has read the
// last of it by then.
constexpr uint64_t kFlushCycles = 2;

void Silent(const char*) {}

// libjack prints its own lines when no server runs; we answer with ours instead.
void QuietJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
  });
}

struct ClientCloser {
  void operator()(jack_client_t* client) const { jack_client_close(client); }
};
struct PortListFreer {
  void operator()(const char** ports) const { jack_free(static_cast<void*>(ports)); }
};
using Client = std::unique_ptr<jack_client_t, ClientCloser>;
using PortList = std::unique_ptr<const char*, PortListFreer>;

Client OpenClient(const char* name = kClientName) {
  QuietJack();
  // A server that runs but is too busy to finish a client's start in time refuses it; the next
  // try usually goes through. Without a server there is nothing to wait for.
  for (int attempt = 1;; ++attempt) {
    jack_status_t status{};
    Client client(jack_client_open(name, JackNoStartServer, &status));
    if (client || (status & JackServerFailed) != 0 || attempt == kOpenAttempts) return client;
    std::this_thread::sleep_for(kOpenPause);
  }
}

// Each message in the ring: its length, then its bytes.
using Length = uint32_t;

// Bytes from one writing thread to one reading thread, without locks. The positions only grow;
// a side sees the other's bytes once it has read the position that covers them (release and
// acquire), so a message published in one step is seen whole.
class ByteRing {
 public:
  static_assert((kRingBytes & (kRingBytes - 1)) == 0, "a power of two");

  // Writer.
  size_t WriteSpace() const {
    return kRingBytes -
           (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
  }
  // Copies the pieces in order and publishes them together; the caller checked the space.
  void Write(std::initializer_list<std::pair<const void*, size_t>> pieces) {
    uint64_t at = write_.load(std::memory_order_relaxed);
    for (const auto& [data, size] : pieces) {
      Copy(static_cast<const uint8_t*>(data), size, at);
      at += size;
    }
    write_.store(at, std::memory_order_release);
  }

  // Reader.
  size_t ReadSpace() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
  }
  // Copies `size` bytes from `offset` past the read position without taking them.
  void Peek(void* out, size_t size, size_t offset = 0) const {
    const uint64_t at = read_.load(std::memory_order_relaxed) + offset;
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < size; ++i) bytes[i] = buffer_[(at + i) & (kRingBytes - 1)];
  }
  void Advance(size_t size) {
    read_.store(read_.load(std::memory_order_relaxed) + size, std::memory_order_release);
  }

 private:
  void Copy(const uint8_t* data, size_t size, uint64_t at) {
    for (size_t i = 0; i < size; ++i) buffer_[(at + i) & (kRingBytes - 1)] = data[i];
  }

  std::array<uint8_t, kRingBytes> buffer_{};
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

// The MIDI input ports the client's server lists now, in its order.
std::vector<std::string> InputPorts(jack_client_t* client) {
  std::vector<std::string> names;
  const PortList ports(jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput));
  for (const char** port = ports.get(); port != nullptr && *port != nullptr; ++port)
    names.emplace_back(*port);
  return names;
}

class JackDevice final : public MidiOutputDevice {
 public:
  // `client` is open and lists the port `name`.
  JackDevice(std::string name, Client client)
      : name_(std::move(name)), ring_(std::make_unique<ByteRing>()) {
    client_ = std::move(client);
    port_ =
        jack_port_register(client_.get(), kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port_ == nullptr) throw MidiOutputError(Failure("JACK refused our output port"));
    const uint64_t rate = jack_get_sample_rate(client_.get());
    sampleRate_ = rate > 0 ? rate : 48000;
    jack_set_process_callback(client_.get(), &JackDevice::Process, this);
    jack_on_shutdown(client_.get(), &JackDevice::ServerGone, this);
    if (jack_activate(client_.get()) != 0)
      throw MidiOutputError(Failure("JACK refused to run our client"));
    const int connected = jack_connect(client_.get(), jack_port_name(port_), name_.c_str());
    if (connected != 0 && connected != EEXIST)
      throw MidiOutputError(Failure("JACK refused the connection"));
  }

  ~JackDevice() override {
    Flush();
    jack_deactivate(client_.get());
    // The client goes before the ring that its process callback reads.
    client_.reset();
  }

  JackDevice(const JackDevice&) = delete;
  JackDevice& operator=(const JackDevice&) = delete;

  bool Send(const uint8_t* bytes, size_t length) override {
    if (gone_.load(std::memory_order_acquire) || length == 0 || length > kRingBytes) return false;
    const auto size = static_cast<Length>(length);
    if (ring_->WriteSpace() < sizeof size + length) return false;
    ring_->Write({{&size, sizeof size}, {bytes, length}});
    return true;
  }
  const std::string& Name() const override { return name_; }
  bool Lost() const override { return gone_.load(std::memory_order_acquire); }
  void WakeWhenLost(WakeSignal& wake) override {
    // Both sides store, then look at the other's store: one of them sees the other.
    lostWake_.store(&wake);
    if (gone_.load()) wake.Set();
  }

 private:
  std::string Failure(const char* why) const {
    return "cannot open MIDI output device \"" + name_ + "\": " + why;
  }

  static int Process(jack_nframes_t frames, void* device) {
    static_cast<JackDevice*>(device)->Play(frames);
    return 0;
  }
  static void ServerGone(void* device) {
    auto* self = static_cast<JackDevice*>(device);
    self->gone_.store(true);
    if (WakeSignal* wake = self->lostWake_.load()) wake->Set();
  }

  // The process thread: never blocks or allocates.
  void Play(jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buffer);
    // Until the graph this cycle runs by has our connection, what we play here goes nowhere. On
    // the process thread this reads the graph of the cycle, without waiting.
    if (!connected_.load(std::memory_order_relaxed) && jack_port_connected(port_) > 0)
      connected_.store(true, std::memory_order_relaxed);
    if (connected_.load(std::memory_order_relaxed))
      PlayWaiting(buffer, std::clamp<uint64_t>(frames * kMessagesPerSecond / sampleRate_, 1,
                                               kMessagesPerCycle));
    cycles_.fetch_add(1, std::memory_order_release);
  }

  // At most `budget` messages; the rest wait for the next cycles.
  void PlayWaiting(void* buffer, uint64_t budget) {
    ByteRing& ring = *ring_;
    for (; budget > 0; --budget) {
      Length length = 0;
      if (ring.ReadSpace() < sizeof length) return;
      ring.Peek(&length, sizeof length);
      if (length > jack_midi_max_event_size(buffer)) {
        // It waits for a cycle with room, unless even an empty buffer cannot hold it.
        if (jack_midi_get_event_count(buffer) != 0) return;
        ring.Advance(sizeof length + length);
        continue;
      }
      jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, length);
      if (event == nullptr) return;
      ring.Peek(event, length, sizeof length);
      ring.Advance(sizeof length + length);
    }
  }

  // What waits is played before the client goes, as long as the server runs cycles.
  void Flush() {
    const auto deadline = std::chrono::steady_clock::now() + kFlushPatience;
    const auto waitFor = [&](auto done) {
      while (!done()) {
        if (gone_.load(std::memory_order_acquire) || std::chrono::steady_clock::now() > deadline)
          return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    };
    if (!waitFor([&] { return ring_->ReadSpace() == 0; })) return;
    const uint64_t emptied = cycles_.load(std::memory_order_acquire);
    waitFor([&] { return cycles_.load(std::memory_order_acquire) >= emptied + kFlushCycles; });
  }

  // Whatever the process callback reads is declared before the client, so that a constructor
  // that throws closes the client first too.
  std::string name_;
  std::unique_ptr<ByteRing> ring_;
  jack_port_t* port_ = nullptr;  // the client's
  uint64_t sampleRate_ = 48000;
  std::atomic<bool> connected_{false};
  std::atomic<bool> gone_{false};
  std::atomic<WakeSignal*> lostWake_{nullptr};
  std::atomic<uint64_t> cycles_{0};
  Client client_;
};

// One client lists the server's ports for every caller in the process (the senders of all
// instances, the editors) and is kept while its server runs: a client made for every look, and a
// sender looks at every try, would come and go in patchbays. Never used on the audio thread.
// When the server stops, the client is closed at once by a thread of the lister's: a dead client
// left open while clients of this process (ours, or the host's) open on a server started again
// under the same name stops those from hearing the server.
// It lasts as long as the process (Lasting); at exit its client and thread end, and it answers
// no port after.
class PortLister {
 public:
  PortLister() = default;
  PortLister(const PortLister&) = delete;
  PortLister& operator=(const PortLister&) = delete;

  // The MIDI input ports the server lists now; none without a server, and then no client is made.
  std::vector<std::string> MidiInputPorts() {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    CloseIfGone();
    if (!client_) {
      client_ = OpenClient(kListerName);
      if (!client_) return {};
      jack_on_shutdown(client_.get(), &PortLister::ServerGone, this);
      if (!closer_.Running()) closer_.Start([this] { CloseWhenGone(); });
    }
    return InputPorts(client_.get());
  }

  // Closes the client and ends the thread, joined; no client or thread is made after.
  void CloseForGood() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      // Under mutex_, where the closer starts: it runs already, and sees the quit when it wakes,
      // or it never starts.
      closer_.RequestQuit();
      goneSignal_.Set();
      // Before the members its shutdown callback uses.
      client_.reset();
    }
    closer_.Stop();
  }

 private:
  // libjack's thread, with a signal handler's limits (an atomic store and a semaphore post);
  // closing the client from here would wait for this very thread.
  static void ServerGone(void* lister) {
    auto* self = static_cast<PortLister*>(lister);
    self->gone_.store(true, std::memory_order_release);
    self->goneSignal_.Set();
  }

  void CloseWhenGone() {
    for (;;) {
      goneSignal_.Wait(kWaitForever);
      if (closer_.QuitRequested()) return;
      std::lock_guard lock(mutex_);
      CloseIfGone();
    }
  }

  // With mutex_ held.
  void CloseIfGone() {
    if (!gone_.load(std::memory_order_acquire)) return;
    // Closing joins the client's threads: its callback cannot come after the flag is cleared.
    client_.reset();
    gone_.store(false, std::memory_order_release);
  }

  std::mutex mutex_;
  bool closed_ = false;            // under mutex_
  Client client_;                  // under mutex_
  std::atomic<bool> gone_{false};  // the server of client_ stopped
  WakeSignal goneSignal_;
  Thread closer_{"MIDI port lister"};  // started under mutex_
};

void CloseLister(PortLister& lister) {
  lister.CloseForGood();
}

PortLister& Lister() {
  return Lasting<PortLister, &CloseLister>();
}

}  // namespace

std::vector<std::string> JackMidiInputPorts() {
  return Lister().MidiInputPorts();
}

std::unique_ptr<MidiOutputDevice> OpenJackDevice(const std::string& port) {
  // The port is looked for first, so that a try while it is absent makes no client.
  const std::vector<std::string> ports = Lister().MidiInputPorts();
  if (std::find(ports.begin(), ports.end(), port) == ports.end()) return nullptr;
  Client client = OpenClient();
  if (!client) return nullptr;
  return std::make_unique<JackDevice>(port, std::move(client));
}

}  // namespace platform::detail
