#include "platform/midiout/jack_device.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
// How long a caller waits for the JACK thread's answer; a server that does not answer in time
// (stopped by a signal, or far too busy) is said to, and a device it opens later is kept for the
// caller's next try.
constexpr std::chrono::milliseconds kAnswerPatience{10000};
// How often a waiting caller looks whether it gives up.
constexpr std::chrono::milliseconds kGiveUpLook{20};
// How long exit waits for the JACK thread to play and close what remains.
constexpr std::chrono::milliseconds kExitPatience{5000};
// A device kept for a caller that stopped waiting is closed after this; the pause between a
// sender's tries is 30 s at most.
constexpr std::chrono::seconds kParkedPatience{60};
// Cycles that run after the ring is empty before the client goes: the receiver has read the
// last of it by then.
constexpr uint64_t kFlushCycles = 2;
// How often a thread of its own looks whether the server still runs our clients.
constexpr std::chrono::milliseconds kStallLook{250};
// Server cycles, in seconds, that run without one of our clients before it counts as lost.
constexpr uint64_t kStallSeconds = 2;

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

// A client of ours playing on one input port: made, and closed, on the JACK thread only, since
// both wait on the server.
class Connection {
 public:
  // `client` is open and lists the port `name`.
  Connection(std::string name, Client client)
      : name_(std::move(name)), ring_(std::make_unique<ByteRing>()) {
    client_ = std::move(client);
    port_ =
        jack_port_register(client_.get(), kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port_ == nullptr) throw MidiOutputError(Failure("JACK refused our output port"));
    const uint64_t rate = jack_get_sample_rate(client_.get());
    sampleRate_ = rate > 0 ? rate : 48000;
    jack_set_process_callback(client_.get(), &Connection::Process, this);
    jack_on_shutdown(client_.get(), &Connection::ServerGone, this);
    if (jack_activate(client_.get()) != 0)
      throw MidiOutputError(Failure("JACK refused to run our client"));
    const int connected = jack_connect(client_.get(), jack_port_name(port_), name_.c_str());
    if (connected != 0 && connected != EEXIST)
      throw MidiOutputError(Failure("JACK refused the connection"));
  }

  ~Connection() {
    Flush();
    jack_deactivate(client_.get());
    // The client goes before the ring that its process callback reads.
    client_.reset();
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Send(const uint8_t* bytes, size_t length) {
    if (gone_.load(std::memory_order_acquire) || length == 0 || length > kRingBytes) return false;
    const auto size = static_cast<Length>(length);
    if (ring_->WriteSpace() < sizeof size + length) return false;
    ring_->Write({{&size, sizeof size}, {bytes, length}});
    return true;
  }
  const std::string& Name() const { return name_; }
  bool Lost() const { return gone_.load(std::memory_order_acquire); }
  void WakeWhenLost(WakeSignal* wake) {
    // Both sides store, then look at the other's store: one of them sees the other.
    lostWake_.store(wake);
    if (wake != nullptr && gone_.load()) wake->Set();
  }
  // The watching thread's, a few times a second while the device is open. A server paused and
  // resumed while clients come and go can leave libjack in this process waiting for our cycles
  // where the server no longer signals them: the server runs its cycles and never ours, and
  // the graph after us waits with it. Such a client is lost, as one whose server went away, so
  // that its owner opens a fresh one. Reading the server's cycle start off the process thread
  // is a plain read of its shared memory, and stands still while the server does not run.
  void LookForStall() {
    if (gone_.load()) return;
    const jack_nframes_t frame = jack_last_frame_time(client_.get());
    const uint64_t cycles = cycles_.load(std::memory_order_acquire);
    const auto since = [&](jack_nframes_t then) {
      return static_cast<jack_nframes_t>(frame - then);
    };
    if (cycles != stallCycles_) {
      stallCycles_ = cycles;
      stallFrame_ = frame;
      suspect_ = false;
      return;
    }
    if (since(stallFrame_) < kStallSeconds * sampleRate_) return;
    if (!suspect_) {
      // A late look (this whole process was held) sees the cycles ours missed only because it
      // was held too; ours is lost when it also misses those up to a later look.
      suspect_ = true;
      suspectFrame_ = frame;
      return;
    }
    if (since(suspectFrame_) >= sampleRate_ / 2) Lose();
  }

  // The owner's signal may go once this returns: the client outlives the owner's handle.
  void ForgetWake() {
    lostWake_.store(nullptr);
    // A wake that read the signal before the store is over within a semaphore post.
    while (waking_.load() != 0) std::this_thread::yield();
  }

 private:
  std::string Failure(const char* why) const {
    return "cannot open MIDI output device \"" + name_ + "\": " + why;
  }

  static int Process(jack_nframes_t frames, void* connection) {
    static_cast<Connection*>(connection)->Play(frames);
    return 0;
  }
  // libjack's thread, with a signal handler's limits.
  static void ServerGone(void* connection) { static_cast<Connection*>(connection)->Lose(); }
  void Lose() {
    gone_.store(true);
    waking_.fetch_add(1);
    if (WakeSignal* wake = lostWake_.load()) wake->Set();
    waking_.fetch_sub(1);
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
  std::atomic<int> waking_{0};  // shutdown callbacks between their look at lostWake_ and the set
  std::atomic<uint64_t> cycles_{0};
  // The watching thread's: the cycles counted, and the server's cycle start, at the last look
  // where ours had moved (none before the first look); then the server's cycle start when the
  // stall was first seen.
  uint64_t stallCycles_ = UINT64_MAX;
  jack_nframes_t stallFrame_ = 0;
  bool suspect_ = false;
  jack_nframes_t suspectFrame_ = 0;
  Client client_;
};

// Everything that waits on the JACK server runs on one thread of the process's own, so that no
// thread of a host, and no thread a host stops (a sender), waits on a server that does not
// answer (stopped by a signal, or too busy): callers wait for its answer at most kAnswerPatience,
// and closing a device only hands it over. At exit the thread is given kExitPatience to play and
// close what remains, and is left to finish alone past it; it reads only this object, which is
// never destroyed (Lasting), and what it owns.
// It keeps one client that lists the server's ports for every caller in the process (the senders
// of all instances, the editors) while its server runs: a client made for every look, and a
// sender looks at every try, would come and go in patchbays. When the server stops, that client
// is closed at once: a dead client left open while clients of this process (ours, or the host's)
// open on a server started again under the same name stops those from hearing the server.
// Never used on the audio thread.
class JackThread {
 public:
  JackThread() = default;
  JackThread(const JackThread&) = delete;
  JackThread& operator=(const JackThread&) = delete;

  // The MIDI input ports the server lists now; the last known when it does not answer in time,
  // none without a server.
  std::vector<std::string> MidiInputPorts() {
    std::unique_lock lock(mutex_);
    if (!Started()) return {};
    const auto now = std::chrono::steady_clock::now();
    // A listing that has waited past the patience already is not waited for again.
    if (listsAsked_ > listsDone_ && now - listAskedAt_ > kAnswerPatience) return ports_;
    if (listsAsked_ == listsDone_) listAskedAt_ = now;
    const uint64_t ask = ++listsAsked_;
    wake_.Set();
    answered_.wait_for(lock, kAnswerPatience, [&] { return closed_ || listsDone_ >= ask; });
    if (closed_) return {};
    return ports_;
  }

  // A device on the input port `port`; null when no server runs or it lists no such port.
  // `giveUp`, looked at while it waits, ends the wait early.
  std::unique_ptr<MidiOutputDevice> Open(const std::string& port,
                                         const std::function<bool()>& giveUp);

  // Never waits: the thread plays what the connection still holds, then closes it.
  void Close(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    std::erase(open_, connection.get());
    closing_.push_back(std::move(connection));
    wake_.Set();
  }

  // At exit: no client or thread is made after, and exit waits for the thread at most
  // kExitPatience.
  void CloseForGood() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      answered_.notify_all();
      // Under mutex_, where the thread starts.
      if (!thread_.Running()) return;
      thread_.RequestQuit();
      wake_.Set();
    }
    watch_.RequestQuit();
    watchWake_.Set();
    if (!thread_.StopWithin(kExitPatience)) thread_.LetGo(nullptr);
    // It waits on nothing but mutex_, which no thread keeps for long.
    watch_.Stop();
  }

 private:
  // An opening asked for; under mutex_.
  struct Opening {
    std::string port;
    bool abandoned = false;  // its caller stopped waiting: a device it makes is parked
    bool done = false;
    std::unique_ptr<Connection> connection;
    std::string failure;
  };
  // Opened for a caller that stopped waiting; taken by the next caller for its port.
  struct Parked {
    std::string port;
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };

  // With mutex_ held: false when closed or no thread can be made.
  bool Started() {
    if (closed_) return false;
    if (thread_.Running()) return true;
    try {
      thread_.Start([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // libjack's thread, with a signal handler's limits (an atomic store and a semaphore post);
  // closing the client from here would wait for this very thread.
  static void ListerGone(void* thread) {
    auto* self = static_cast<JackThread*>(thread);
    self->listerGone_.store(true, std::memory_order_release);
    self->wake_.Set();
  }

  void Run();
  // The thread's: opens the lister's client when there is none.
  std::vector<std::string> ListPorts();
  void OpenOne(Opening& opening, std::unique_ptr<Connection>& connection, std::string& failure);
  // The thread's: closes parked connections left past their time; answers when to look again.
  std::chrono::milliseconds ExpireParked();
  // The watching thread: looks whether the server still runs the open devices. A thread of its
  // own, so that the JACK thread still wakes only when asked: woken four times a second, it
  // met libjack's deadlock at a server's end far more often.
  void Watch();
  // With mutex_ held: the device its caller holds, watched until it is closed.
  std::unique_ptr<MidiOutputDevice> Hand(std::unique_ptr<Connection> connection);

  std::mutex mutex_;
  std::condition_variable answered_;
  bool closed_ = false;                                // under mutex_
  uint64_t listsAsked_ = 0;                            // under mutex_
  uint64_t listsDone_ = 0;                             // under mutex_
  std::chrono::steady_clock::time_point listAskedAt_;  // under mutex_: the oldest waiting ask
  std::vector<std::string> ports_;                     // under mutex_: the last listed
  std::deque<std::shared_ptr<Opening>> openings_;      // under mutex_: asked, not begun
  std::shared_ptr<Opening> opening_;                   // under mutex_: being opened
  std::vector<Parked> parked_;                         // under mutex_
  std::vector<std::unique_ptr<Connection>> closing_;   // under mutex_
  std::vector<Connection*> open_;                      // under mutex_: held by callers
  Client lister_;                                      // the thread's
  std::atomic<bool> listerGone_{false};                // the server of lister_ stopped
  WakeSignal wake_;
  Thread thread_{"JACK"};  // started under mutex_
  WakeSignal watchWake_;
  Thread watch_{"JACK watch"};  // started under mutex_, with the first device
};

// What a caller holds: the connection goes to the JACK thread to be closed.
class JackDevice final : public MidiOutputDevice {
 public:
  JackDevice(std::unique_ptr<Connection> connection, JackThread& thread)
      : connection_(std::move(connection)), thread_(thread) {}
  ~JackDevice() override {
    connection_->ForgetWake();
    thread_.Close(std::move(connection_));
  }
  JackDevice(const JackDevice&) = delete;
  JackDevice& operator=(const JackDevice&) = delete;

  bool Send(const uint8_t* bytes, size_t length) override {
    return connection_->Send(bytes, length);
  }
  const std::string& Name() const override { return connection_->Name(); }
  bool Lost() const override { return connection_->Lost(); }
  void WakeWhenLost(WakeSignal& wake) override { connection_->WakeWhenLost(&wake); }

 private:
  std::unique_ptr<Connection> connection_;
  JackThread& thread_;  // lasts as long as the process
};

std::unique_ptr<MidiOutputDevice> JackThread::Open(const std::string& port,
                                                   const std::function<bool()>& giveUp) {
  std::unique_lock lock(mutex_);
  if (!Started()) return nullptr;
  for (auto parked = parked_.begin(); parked != parked_.end(); ++parked) {
    if (parked->port != port) continue;
    std::unique_ptr<Connection> connection = std::move(parked->connection);
    parked_.erase(parked);
    if (!connection->Lost()) return Hand(std::move(connection));
    closing_.push_back(std::move(connection));
    wake_.Set();
    break;
  }
  // An opening its caller gave up on is taken over rather than asked again, so that tries while
  // the server does not answer pile up nothing.
  std::shared_ptr<Opening> opening;
  const auto abandonedFor = [&](const std::shared_ptr<Opening>& o) {
    return o && o->abandoned && o->port == port;
  };
  if (abandonedFor(opening_)) opening = opening_;
  for (const auto& o : openings_)
    if (!opening && abandonedFor(o)) opening = o;
  if (opening) {
    opening->abandoned = false;
  } else {
    opening = std::make_shared<Opening>();
    opening->port = port;
    openings_.push_back(opening);
    wake_.Set();
  }
  const auto deadline = std::chrono::steady_clock::now() + kAnswerPatience;
  const auto answered = [&] { return closed_ || opening->done; };
  while (!answered_.wait_for(lock, kGiveUpLook, answered) &&
         std::chrono::steady_clock::now() < deadline && !(giveUp && giveUp())) {
  }
  if (!answered()) {
    opening->abandoned = true;
    throw MidiOutputNoAnswer("cannot open MIDI output device \"" + port +
                             "\": the JACK server does not answer");
  }
  if (!opening->failure.empty()) throw MidiOutputError(opening->failure);
  if (!opening->connection) return nullptr;
  return Hand(std::move(opening->connection));
}

std::unique_ptr<MidiOutputDevice> JackThread::Hand(std::unique_ptr<Connection> connection) {
  open_.push_back(connection.get());
  if (!watch_.Running() && !closed_) {
    try {
      watch_.Start([this] { Watch(); });
    } catch (const std::system_error&) {
      // Without it a stalled device stays open, as it would have before.
    }
  }
  return std::make_unique<JackDevice>(std::move(connection), *this);
}

void JackThread::Run() {
  for (;;) {
    wake_.Wait(ExpireParked());
    std::vector<std::unique_ptr<Connection>> closing;
    {
      std::lock_guard lock(mutex_);
      closing.swap(closing_);
    }
    closing.clear();
    if (listerGone_.load(std::memory_order_acquire)) {
      // Closing joins the client's threads: its callback cannot come after the flag is cleared.
      lister_.reset();
      listerGone_.store(false, std::memory_order_release);
      std::lock_guard lock(mutex_);
      ports_.clear();
    }
    if (thread_.QuitRequested()) break;

    uint64_t asked = 0;
    {
      std::lock_guard lock(mutex_);
      if (listsAsked_ > listsDone_) asked = listsAsked_;
    }
    if (asked != 0) {
      std::vector<std::string> ports = ListPorts();
      std::lock_guard lock(mutex_);
      ports_ = std::move(ports);
      listsDone_ = asked;
      // Asks that came while it listed wait from now.
      listAskedAt_ = std::chrono::steady_clock::now();
      answered_.notify_all();
    }

    for (;;) {
      std::shared_ptr<Opening> opening;
      {
        std::lock_guard lock(mutex_);
        if (openings_.empty() || thread_.QuitRequested()) break;
        opening = openings_.front();
        openings_.pop_front();
        opening_ = opening;
      }
      std::unique_ptr<Connection> connection;
      std::string failure;
      OpenOne(*opening, connection, failure);
      std::lock_guard lock(mutex_);
      opening_.reset();
      opening->done = true;
      if (!opening->abandoned) {
        opening->connection = std::move(connection);
        opening->failure = std::move(failure);
      } else if (connection) {
        parked_.push_back({opening->port, std::move(connection), std::chrono::steady_clock::now()});
      }
      answered_.notify_all();
    }
  }

  // What waits is played and closed; parked devices and the lister go too.
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(closing_);
    for (Parked& parked : parked_) closing.push_back(std::move(parked.connection));
    parked_.clear();
  }
  closing.clear();
  lister_.reset();
}

std::vector<std::string> JackThread::ListPorts() {
  if (!lister_) {
    lister_ = OpenClient(kListerName);
    if (!lister_) return {};
    jack_on_shutdown(lister_.get(), &JackThread::ListerGone, this);
  }
  return InputPorts(lister_.get());
}

void JackThread::OpenOne(Opening& opening, std::unique_ptr<Connection>& connection,
                         std::string& failure) {
  // The port is looked for first, so that a try while it is absent makes no client.
  const std::vector<std::string> ports = ListPorts();
  {
    std::lock_guard lock(mutex_);
    ports_ = ports;
  }
  if (std::find(ports.begin(), ports.end(), opening.port) == ports.end()) return;
  Client client = OpenClient();
  if (!client) return;
  try {
    connection = std::make_unique<Connection>(opening.port, std::move(client));
  } catch (const MidiOutputError& e) {
    failure = e.what();
  }
}

std::chrono::milliseconds JackThread::ExpireParked() {
  std::vector<std::unique_ptr<Connection>> expired;
  std::chrono::milliseconds wait = kWaitForever;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(parked_, [&](Parked& parked) {
      if (now - parked.since < kParkedPatience) return false;
      expired.push_back(std::move(parked.connection));
      return true;
    });
    if (!parked_.empty()) wait = kParkedPatience;
  }
  return wait;
}

void JackThread::Watch() {
  while (!watch_.QuitRequested()) {
    watchWake_.Wait(kStallLook);
    std::lock_guard lock(mutex_);
    for (Connection* connection : open_) connection->LookForStall();
  }
}

void CloseJackThread(JackThread& thread) {
  thread.CloseForGood();
}

JackThread& TheJackThread() {
  return Lasting<JackThread, &CloseJackThread>();
}

}  // namespace

std::vector<std::string> JackMidiInputPorts() {
  return TheJackThread().MidiInputPorts();
}

std::unique_ptr<MidiOutputDevice> OpenJackDevice(const std::string& port,
                                                 const std::function<bool()>& giveUp) {
  return TheJackThread().Open(port, giveUp);
}

}  // namespace platform::detail
