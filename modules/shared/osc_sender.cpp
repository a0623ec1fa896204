/*
 * Sends float values as OSC messages over UDP from a sender thread, to a target parsed from
 * "host:port". Writers fill a ring; on each wake the thread drains it through TakeEntries and
 * builds one datagram per entry. Sent messages stay unconfirmed for kConfirmation. A refusal
 * reported by the link moves them back to waiting, and waiting ones are sent again after a pause
 * that doubles. The two subclasses differ only in how an entry names its address: a channel's
 * stored address, or an address copied into the entry.
 */
#include "modules/shared/osc_sender.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "modules/shared/text_property.h"

namespace modules {
namespace {

constexpr std::string_view kURLScheme = "osc.udp://";
constexpr const char* kOverflowLine = "OSCSender::SetParamQueue::Write() overflow";
// One message is built in a buffer of this size; a longer one is not sent.
constexpr size_t kMessageBufferSize = 1024;

// The port as 1 to 5 decimal digits within 1..65535, or -1.
int32_t ParsePort(std::string_view text) {
  // One trailing slash is accepted: "7000/" reads as 7000.
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // Anything over five digits is refused before it is added up, so port cannot overflow: "99999"
  // parses, then fails the range check.
  if (text.empty() || text.size() > 5) return -1;
  int32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  // 0 and anything above 65535 are refused: "70000" gives -1.
  return port >= 1 && port <= 65535 ? port : -1;
}

// One of this machine's addresses: the system sends to it from itself.
bool IsLocal(uint32_t address, QV::OSCTransport& transport) {
  // Any address whose top byte is 127 is loopback, without asking the system.
  if ((address >> 24) == 127) return true;
  try {
    // The address counts as local when the system would send to it from that same address; a
    // failing query counts as not local.
    return transport.LocalEndpointFor(IpEndpointName(address, 9)).address ==
           static_cast<unsigned long>(address);
  } catch (const std::exception&) {
    return false;
  }
}

std::string FloatMessage(const char* address, float value) {
  char buffer[kMessageBufferSize];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  // A message too long for the buffer makes the stream throw, and SendWaiting leaves that entry
  // out.
  packet << osc::BeginMessage(address) << value << osc::EndMessage;
  return std::string(packet.Data(), packet.Size());
}

}  // namespace

OSCTargetParse ParseOSCTarget(std::string_view text, QV::OSCTransport& transport) {
  OSCTargetParse parsed;
  // Built from at most kMaxOSCTextLength characters, so every error line stays bounded.
  const std::string quoted = "\"" + std::string(text.substr(0, kMaxOSCTextLength)) + "\"";
  if (text.size() > kMaxOSCTextLength) {
    parsed.error = "OSC target is longer than 255 characters";
    return parsed;
  }
  if (text.substr(0, kURLScheme.size()) == kURLScheme) text.remove_prefix(kURLScheme.size());
  // The first colon splits host from port, so "::1:9000" leaves ":1:9000" as the port, which
  // ParsePort refuses.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    parsed.error = "OSC target " + quoted + " has no port (host:port)";
    return parsed;
  }
  const int32_t port = ParsePort(text.substr(colon + 1));
  if (port < 0) {
    parsed.error = "OSC target " + quoted + ": the port must be a number from 1 to 65535";
    return parsed;
  }
  const uint32_t address = transport.Resolve(std::string(text.substr(0, colon)));
  // Resolve's 0 is taken as a host that does not resolve.
  if (address == 0) {
    parsed.error = "OSC target " + quoted + ": the host does not resolve";
    return parsed;
  }
  parsed.target = OSCTarget{address, port, IsLocal(address, transport)};
  return parsed;
}

// Until SetTarget, the target is a loopback address on port 7000, marked local.
OSCSenderBase::OSCSenderBase(std::string threadName, QV::OSCTransport& transport)
    : transport_(transport), target_{0x7F000001, 7000, true}, thread_(std::move(threadName)) {}

void OSCSenderBase::Start() {
  if (thread_.Running()) {
    std::fputs("Warning: Attempt to recreate OSC task\n", stdout);
    return;
  }
  // Each turn sleeps for the shorter of the resend pause and the wait before the drop report's
  // next line.
  const int error = thread_.Start([this] { return std::min(SendWaiting(), Drops().Say()); },
                                  [this] {
                                    Drops().Say(std::nullopt);
                                    // A stopped sender holds no socket.
                                    link_.Close();
                                  });
  if (error != 0) std::printf("failed to create OSC notify thread: %d\n", error);
}

void OSCSenderBase::Stop() {
  thread_.Stop();
}

bool OSCSenderBase::SetTarget(std::string_view text, std::string* error) {
  OSCTargetParse parsed = ParseOSCTarget(text, transport_);
  // A parse error skips the check; a non-empty answer from the check becomes the error and clears
  // the target.
  if (parsed.error.empty()) {
    // Called without our lock: a check may take locks of its own.
    if (const TargetCheck check = Check()) parsed.error = check(parsed.target);
    if (!parsed.error.empty()) parsed.target = OSCTarget{};
  }
  {
    std::lock_guard lock(targetMutex_);
    // Stored even on failure, so a rejected text replaces the old target with the default
    // OSCTarget instead of leaving it in place.
    target_ = parsed.target;
  }
  if (error != nullptr) *error = parsed.error;
  return parsed.error.empty();
}

OSCSenderBase::TargetCheck OSCSenderBase::Check() const {
  std::lock_guard lock(targetMutex_);
  return check_;
}

OSCTarget OSCSenderBase::Target() const {
  std::lock_guard lock(targetMutex_);
  return target_;
}

void OSCSenderBase::SetTargetCheck(TargetCheck check) {
  std::lock_guard lock(targetMutex_);
  check_ = std::move(check);
}

std::chrono::milliseconds OSCSenderBase::SendWaiting() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Message> fresh;
  // Every entry's datagram is built here and stamped with this turn's time.
  TakeEntries([&](const char* address, float value) {
    try {
      fresh.push_back({address, FloatMessage(address, value), now});
    } catch (const std::exception&) {
      // Too long for one message: that one is left out.
    }
  });
  // Read after the entries: one written after a new target was set goes to that target.
  const OSCTarget target = Target();
  std::string refusal;
  // The check runs on every turn, so a target it begins to refuse later stops receiving.
  if (const TargetCheck check = Check(); check && target.On()) refusal = check(target);
  if (!refusal.empty()) {
    // Once per refusal, not per wake-up.
    if (refusal != refusedLine_) std::printf("%s\n", refusal.c_str());
    refusedLine_ = refusal;
    // A refused target loses everything waiting and unconfirmed, and the link closes.
    Forget();
    return platform::kWaitForever;
  }
  refusedLine_.clear();
  // A target that is off takes the entries and sends nothing.
  if (!target.On()) {
    Forget();
    return platform::kWaitForever;
  }

  // A refusal that came back since the last turn is for what went out then.
  if (link_.TakeRefusal()) SendAgainWhatWasRefused(target);
  // Whatever no refusal came back for in time has arrived, as far as UDP can tell.
  std::erase_if(unconfirmed_, [&](const Message& m) { return now - m.sent >= kConfirmation; });

  // What waits from before goes first, unless a newer value of its address goes now.
  std::vector<Message> outgoing;
  // A waiting value is dropped when this turn has a fresh one for the same address, so only the
  // latest value of each address goes out.
  for (Message& m : waiting_) {
    if (std::none_of(fresh.begin(), fresh.end(),
                     [&](const Message& f) { return f.address == m.address; }))
      outgoing.push_back(std::move(m));
  }
  waiting_.clear();
  for (Message& m : fresh) outgoing.push_back(std::move(m));

  // went counts the datagrams that SendThrough reports sent, taken from the front of the list; an
  // exception leaves it at 0.
  size_t went = 0;
  if (!outgoing.empty()) {
    std::vector<std::string> datagrams;
    datagrams.reserve(outgoing.size());
    for (const Message& m : outgoing) datagrams.push_back(m.datagram);
    try {
      went = transport_.SendThrough(link_, IpEndpointName(target.address, target.port), datagrams);
    } catch (const std::exception&) {
      // No socket to the target now: everything waits for the next try.
    }
    sent_.fetch_add(went, std::memory_order_relaxed);
  }
  // Keeps at most one message per address and at most kMaxKeptAddresses messages, dropping the
  // front, oldest one when over.
  const auto keepLatest = [](std::vector<Message>& list, Message m) {
    std::erase_if(list, [&](const Message& k) { return k.address == m.address; });
    list.push_back(std::move(m));
    if (list.size() > kMaxKeptAddresses) list.erase(list.begin());
  };
  for (size_t i = 0; i < outgoing.size(); ++i) {
    outgoing[i].sent = now;
    // The first went messages become unconfirmed and the rest wait; for five outgoing with went 3,
    // three go to unconfirmed_ and two to waiting_.
    keepLatest(i < went ? unconfirmed_ : waiting_, std::move(outgoing[i]));
  }
  // On this machine the refusal is often back before send returns.
  if (link_.TakeRefusal()) SendAgainWhatWasRefused(target);

  // While anything waits, the next turn comes after retry_, which doubles on each such turn up to
  // kLastRetry.
  if (!waiting_.empty()) {
    const std::chrono::milliseconds pause = retry_;
    retry_ = std::min(retry_ * 2, kLastRetry);
    return pause;
  }
  // With nothing waiting, the pause starts over; unconfirmed messages are looked at again when
  // their window ends.
  retry_ = kFirstRetry;
  if (!unconfirmed_.empty()) return kConfirmation;
  // Only when both lists are empty does the next refusal print its line again.
  refusing_ = false;
  return platform::kWaitForever;
}

void OSCSenderBase::SendAgainWhatWasRefused(const OSCTarget& target) {
  // Every refusal is counted, but the line is printed once per run of refusals.
  refusals_.fetch_add(1, std::memory_order_relaxed);
  if (!refusing_) {
    const IpEndpointName endpoint(target.address, target.port);
    char text[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH];
    endpoint.AddressAndPortAsString(text);
    std::printf(
        "OSC target %s refuses messages (nothing listens there?); the latest value of "
        "each address is sent again until it arrives\n",
        text);
    std::fflush(stdout);
    refusing_ = true;
  }
  // Older than anything that waits: a waiting value of the same address replaces it.
  std::vector<Message> again = std::move(unconfirmed_);
  unconfirmed_.clear();
  for (Message& m : waiting_) {
    std::erase_if(again, [&](const Message& a) { return a.address == m.address; });
    again.push_back(std::move(m));
  }
  if (again.size() > kMaxKeptAddresses)
    again.erase(again.begin(), again.end() - static_cast<std::ptrdiff_t>(kMaxKeptAddresses));
  waiting_ = std::move(again);
}

// Resets all resend state: both lists, the link, the pause and the refusal line.
void OSCSenderBase::Forget() {
  waiting_.clear();
  unconfirmed_.clear();
  link_.Close();
  retry_ = kFirstRetry;
  refusing_ = false;
}

ChannelOSCSender::ChannelOSCSender(QV::OSCTransport& transport)
    : OSCSenderBase("CV To OSC", transport), ring_(kOverflowLine) {
  SetAddress(0, "/1/foo");
  SetAddress(1, "/2/foo");
}

ChannelOSCSender::~ChannelOSCSender() {
  Stop();
}

bool ChannelOSCSender::Write(int32_t channel, float value) {
  const bool written = ring_.Write([&](OSCChannelValue& e) {
    e.channel = channel;
    e.value = value;
  });
  if (written) Wake();
  return written;
}

void ChannelOSCSender::SetAddress(int32_t channel, std::string_view address) {
  // Channels out of range are ignored; the address stops at its first NUL and is cut to
  // kMaxOSCTextLength characters.
  if (channel < 0 || channel >= kChannelCount) return;
  address = address.substr(0, std::min(address.find('\0'), kMaxOSCTextLength));
  std::lock_guard lock(addressMutex_);
  auto& text = addresses_[static_cast<size_t>(channel)];
  // Zero-filled first, so no tail of a longer earlier address remains after the copy.
  text.fill('\0');
  std::memcpy(text.data(), address.data(), address.size());
}

std::string ChannelOSCSender::Address(int32_t channel) const {
  if (channel < 0 || channel >= kChannelCount) return {};
  std::lock_guard lock(addressMutex_);
  return addresses_[static_cast<size_t>(channel)].data();
}

DropReport& ChannelOSCSender::Drops() {
  return ring_.Drops();
}

void ChannelOSCSender::TakeEntries(const std::function<void(const char*, float)>& add) {
  // The addresses are copied under the lock once, so the drain holds no lock, and a SetAddress
  // made meanwhile applies from the next turn.
  decltype(addresses_) addresses;
  {
    std::lock_guard lock(addressMutex_);
    addresses = addresses_;
  }
  ring_.Drain([&](const OSCChannelValue& e) {
    // Entries whose channel is out of range are dropped without a message.
    if (e.channel >= 0 && e.channel < kChannelCount)
      add(addresses[static_cast<size_t>(e.channel)].data(), e.value);
  });
}

AddressOSCSender::AddressOSCSender(QV::OSCTransport& transport)
    : OSCSenderBase("Learner OSC", transport), ring_(kOverflowLine) {}

AddressOSCSender::~AddressOSCSender() {
  Stop();
}

bool AddressOSCSender::Write(std::string_view address, float value) {
  // An address longer than kMaxOSCTextLength is refused before it reaches the ring, answering
  // false as a full ring does.
  if (address.size() > kMaxOSCTextLength) return false;
  const bool written = ring_.Write([&](OSCAddressValue& e) {
    std::memcpy(e.address.data(), address.data(), address.size());
    e.address[address.size()] = '\0';
    e.value = value;
  });
  if (written) Wake();
  return written;
}

DropReport& AddressOSCSender::Drops() {
  return ring_.Drops();
}

void AddressOSCSender::TakeEntries(const std::function<void(const char*, float)>& add) {
  ring_.Drain([&](const OSCAddressValue& e) { add(e.address.data(), e.value); });
}

int32_t SetOSCTargetProperty(const char* moduleName, TextProperty& text, OSCSenderBase& sender,
                             const void* data, uint32_t size) {
  const std::string_view target = PropertyText(data, size);
  // A text that is too long is refused with kErrorInvalidPropertyValue, leaving both the stored
  // text and the target unchanged.
  if (target.size() > kMaxPropertyTextLength) {
    std::printf("%s: an OSC target is at most %zu characters\n", moduleName,
                kMaxPropertyTextLength);
    return kErrorInvalidPropertyValue;
  }
  // Any text short enough is stored and answers 0, even when the target it names is rejected and
  // nothing is sent.
  text.Set(target);
  std::string error;
  if (!sender.SetTarget(target, &error))
    std::printf("%s: %s; nothing is sent\n", moduleName, error.c_str());
  return 0;
}

}  // namespace modules
