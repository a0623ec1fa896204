// The OSC senders of CV To OSC and the Learner: single-float OSC messages over UDP, queued by a
// producer in a preallocated ring and sent by a thread of the sender's own, so that the producer
// (the audio thread for CV To OSC) never touches a socket. Each wake-up sends what waits through
// a UDP socket connected to the target and kept, one datagram per message.
//
// What did not go out is kept and sent again: a datagram the system refused, and the latest ones
// the target's host sent back refused (nothing listened there). Only the latest value of an
// address is kept, and at most kMaxKeptAddresses addresses, so a target gone for good costs a
// few datagrams a second and no growing memory. A value counts as delivered once no refusal
// came back for it within kConfirmation; UDP tells nothing more.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/osc/osc_link.h"
#include "framework/osc/osc_transport.h"
#include "modules/shared/sender_ring.h"
#include "modules/shared/sender_thread.h"

namespace modules {

// Address texts hold at most this many characters; target texts too.
inline constexpr size_t kMaxOSCTextLength = 255;
inline constexpr const char* kDefaultOSCTarget = "127.0.0.1:7000";

// Where the messages go. A target that failed to parse is off: nothing is sent.
struct OSCTarget {
  uint32_t address = 0;  // IPv4, host order
  int32_t port = -1;
  bool local = false;  // the address is one of this machine's
  bool On() const { return address != 0 && port >= 1 && port <= 65535; }
  bool operator==(const OSCTarget&) const = default;
};

// "[osc.udp://]host:port" (a '/' after the port is allowed, as OSC URLs end): the prefix is
// skipped (exactly, case counts), the first ':' ends the host, the port is 1 to 65535 in
// decimal digits and the host a dotted IPv4 address or a name that resolves. An error line
// otherwise.
struct OSCTargetParse {
  OSCTarget target;
  std::string error;  // empty on success
};
OSCTargetParse ParseOSCTarget(std::string_view text, QV::OSCTransport& transport);

// The thread, the target and the sending; what an entry holds is the variant's.
class OSCSenderBase {
 public:
  static constexpr size_t kMaxKeptAddresses = 256;
  static constexpr std::chrono::milliseconds kConfirmation{250};
  // Sending again starts after this long and doubles up to a second.
  static constexpr std::chrono::milliseconds kFirstRetry{50};
  static constexpr std::chrono::milliseconds kLastRetry{1000};

  // A check run before sending: a non-empty line refuses the target (printed once).
  using TargetCheck = std::function<std::string(const OSCTarget&)>;

  OSCSenderBase(std::string threadName, QV::OSCTransport& transport);
  virtual ~OSCSenderBase() = default;  // variants stop the thread in their destructors
  OSCSenderBase(const OSCSenderBase&) = delete;
  OSCSenderBase& operator=(const OSCSenderBase&) = delete;

  // Starts the thread; a running one stays, with one warning line on standard output.
  void Start();
  void Stop();
  bool Running() const { return thread_.Running(); }

  // Parses and takes the target; on failure the sender is off (it sends nothing) until a good
  // target is set, and `error` says why. Any thread.
  bool SetTarget(std::string_view text, std::string* error);
  OSCTarget Target() const;
  void SetTargetCheck(TargetCheck check);

  // What the sender thread did with the last wake-ups, for tests and reports: datagrams that
  // went out, and refusals heard.
  uint64_t SentCount() const { return sent_.load(std::memory_order_relaxed); }
  uint64_t RefusalCount() const { return refusals_.load(std::memory_order_relaxed); }

 protected:
  void Wake() { thread_.Wake(); }
  // Sender thread: drains the ring, handing every entry's address and value to `add`.
  virtual void TakeEntries(const std::function<void(const char*, float)>& add) = 0;
  // The variant's ring's drops, said by the sender thread.
  virtual DropReport& Drops() = 0;

 private:
  // A message on its way: its address, its datagram and when it last went out.
  struct Message {
    std::string address;
    std::string datagram;
    std::chrono::steady_clock::time_point sent;
  };

  // The sender thread's turn; answers how long it may sleep when no new entry comes.
  std::chrono::milliseconds SendWaiting();
  // What went out lately and was refused goes to the front of what waits.
  void SendAgainWhatWasRefused(const OSCTarget& target);
  void Forget();
  TargetCheck Check() const;

  QV::OSCTransport& transport_;
  mutable std::mutex targetMutex_;  // the target and the check
  OSCTarget target_;
  TargetCheck check_;
  std::string refusedLine_;  // sender thread: the last refusal printed
  // The sender thread's: the socket, what waits to go out (oldest first, one per address), what
  // went out and is not yet confirmed (one per address), and the pause before trying again.
  QV::OSCLink link_;
  std::vector<Message> waiting_;
  std::vector<Message> unconfirmed_;
  std::chrono::milliseconds retry_ = kFirstRetry;
  bool refusing_ = false;  // the refusal line was printed and nothing has arrived since
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> refusals_{0};
  SenderThread thread_;
};

// CV To OSC: an entry is a channel number and a level; the address is the channel's own text.
struct OSCChannelValue {
  int32_t channel = 0;
  float value = 0;
};

class ChannelOSCSender final : public OSCSenderBase {
 public:
  static constexpr int32_t kChannelCount = 2;

  explicit ChannelOSCSender(QV::OSCTransport& transport = QV::UdpTransport());
  ~ChannelOSCSender() override;

  // Audio thread: queues the level and signals; false on a full ring (the drop is counted for
  // the overflow line).
  // Never allocates or locks.
  bool Write(int32_t channel, float value);

  // The address of a channel ("/1/foo", "/2/foo" at first); a longer text is cut to 255
  // characters. User-interface thread; the sender thread reads a whole copy.
  void SetAddress(int32_t channel, std::string_view address);
  std::string Address(int32_t channel) const;
  int32_t Waiting() const { return ring_.Waiting(); }

 private:
  void TakeEntries(const std::function<void(const char*, float)>& add) override;
  DropReport& Drops() override;

  SenderRing<OSCChannelValue> ring_;
  mutable std::mutex addressMutex_;
  std::array<std::array<char, kMaxOSCTextLength + 1>, kChannelCount> addresses_{};
};

// The Learner: an entry carries its address text.
struct OSCAddressValue {
  std::array<char, kMaxOSCTextLength + 1> address{};
  float value = 0;
};

class AddressOSCSender final : public OSCSenderBase {
 public:
  explicit AddressOSCSender(QV::OSCTransport& transport = QV::UdpTransport());
  ~AddressOSCSender() override;

  // Queues the message and signals; false when the ring is full (the drop is counted) or the
  // address is longer than 255 characters. Never allocates or locks.
  bool Write(std::string_view address, float value);
  int32_t Waiting() const { return ring_.Waiting(); }

 private:
  void TakeEntries(const std::function<void(const char*, float)>& add) override;
  DropReport& Drops() override;

  SenderRing<OSCAddressValue> ring_;
};

class TextProperty;

// Property 64110 of CV To OSC and the Learner: the text is kept as given (a target that does not
// parse turns the sender off, with a line on standard output saying why); a text over 255
// characters is refused.
int32_t SetOSCTargetProperty(const char* moduleName, TextProperty& text, OSCSenderBase& sender,
                             const void* data, uint32_t size);

}  // namespace modules
