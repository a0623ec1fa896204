// The OSC server's dispatcher: every received message is recorded, then goes to the first of
// "/qvrl/" addressing, the registered parameter paths, the registered function paths, the
// command set and the unknown-message hook that takes it. Any osc::Exception on the way is one
// "error while parsing message" line and no reply; the work done before it stays done.
#include <oscpack/osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/module_base.h"
#include "framework/osc/osc_address.h"
#include "framework/osc/osc_transport.h"
#include "framework/osc_helper.h"

namespace QV {

namespace {

// Argument readers: each takes exactly the listed arguments and nothing more.
struct UrlAndPath {
  // Both point into the received message's data, so they are only usable while that message is.
  const char* url = nullptr;
  const char* path = nullptr;
};

// A missing or non-string argument throws from oscpack's stream, and ProcessMessage turns that
// into its error line.
UrlAndPath ReadUrlAndPath(osc::ReceivedMessageArgumentStream& arguments) {
  UrlAndPath out;
  arguments >> out.url >> out.path;
  return out;
}

// Throws when arguments remain, so a command with extra arguments fails before doing anything.
void ReadEnd(osc::ReceivedMessageArgumentStream& arguments) {
  arguments >> osc::EndMessage;
}

}  // namespace

// Matched by exact address in this order, and only after parameter and function paths, so a script
// path named like a command takes the message first.
const OSCHelper::CommandEntry OSCHelper::kCommands[] = {
    {"/ping", &OSCHelper::Ping},
    {"/set", &OSCHelper::Set},
    {"/get", &OSCHelper::Get},
    {"/getAll", &OSCHelper::GetAll},
    {"/getAllRegistered", &OSCHelper::GetAllRegistered},
    {"/getNumParameters", &OSCHelper::GetNumParameters},
    {"/isParameterUsed", &OSCHelper::IsParameterUsedCommand},
    {"/getInfo", &OSCHelper::GetInfo},
    {"/registerUpdate", &OSCHelper::RegisterUpdate},
    {"/unregisterUpdate", &OSCHelper::UnregisterUpdate},
    {"/exec", &OSCHelper::Exec},
    {"/call", &OSCHelper::Call},
    {"/startNote", &OSCHelper::StartNote},
    {"/stopNote", &OSCHelper::StopNote},
};

// The address is fetched before the try so that the catch can name it in the error line.
void OSCHelper::ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& sender) {
  const char* address = message.AddressPattern();
  try {
    if (std::strncmp(address, kAddressedPrefix.data(), kAddressedPrefix.size()) == 0) {
      HandleAddressedMessage(message);
      return;
    }
    if (ApplyParameterPath(message)) return;
    if (CallFunctionPaths(message)) return;
    for (const CommandEntry& command : kCommands) {
      if (std::strcmp(address, command.address) == 0) {
        (this->*command.run)(message);
        return;
      }
    }
    // The base hook does nothing, so an unmatched message is dropped without an error line.
    HandleUnknownMessage(address, message, sender);
  } catch (const osc::Exception& e) {
    Report(std::string("error while parsing message: ") + address + ": " + e.what() + "\n");
  }
}

void OSCHelper::HandleUnknownMessage(const char*, const osc::ReceivedMessage&,
                                     const IpEndpointName&) {}

// Every parameter counts as used here; GetAll, IsParameterUsedCommand and GetInfo ask this.
bool OSCHelper::IsParameterUsed(int32_t) {
  return true;
}

void OSCHelper::RecordMessage(const char* message, size_t size) {
  history_->Record(message, size);
}

// Targets are applied one by one. A missing or non-float argument throws partway, leaving the
// earlier targets set. An address that fails after its targets throws only after they have all
// been applied.
void OSCHelper::HandleAddressedMessage(const osc::ReceivedMessage& message) {
  const char* address = message.AddressPattern();
  const OSCAddress parsed = ParseOSCAddress(address + kAddressedPrefix.size());
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  // One float per target, applied as it is read; surplus arguments are ignored.
  for (const OSCParameterTarget& target : parsed.targets) {
    float value = 0;
    arguments >> value;
    RouteOSCParameter(target, value);
  }
  if (!parsed.valid) throw osc::Exception(address);
}

// Registrations for one path share a binding count: with "/x" bound to 2 parameters, a later
// 3-binding "/x" is refused and not stored. Equal ones are all kept and all applied.
bool OSCHelper::AddParameterPath(const std::string& path, std::vector<ParameterBinding> bindings) {
  std::lock_guard lock(pathMutex_);
  const auto first = parameterPaths_.find(path);
  if (first != parameterPaths_.end() && first->second.size() != bindings.size()) return false;
  parameterPaths_.emplace(path, std::move(bindings));
  return true;
}

void OSCHelper::AddFunctionPath(const std::string& path, int reference) {
  std::lock_guard lock(pathMutex_);
  functionPaths_.emplace(path, reference);
}

// Registrations are copied so that pathMutex_ is not held while arguments are read and parameters
// set.
bool OSCHelper::ApplyParameterPath(const osc::ReceivedMessage& message) {
  std::vector<std::vector<ParameterBinding>> registrations;
  {
    std::lock_guard lock(pathMutex_);
    const auto [first, last] = parameterPaths_.equal_range(message.AddressPattern());
    for (auto it = first; it != last; ++it) registrations.push_back(it->second);
  }
  if (registrations.empty()) return false;
  // Every value is read before any is applied, so a short message sets nothing.
  const size_t n = registrations.front().size();
  std::vector<float> values(n);
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  for (float& value : values) arguments >> value;
  ReadEnd(arguments);
  for (const std::vector<ParameterBinding>& bindings : registrations) {
    for (size_t i = 0; i < n && i < bindings.size(); ++i) {
      const ParameterBinding& b = bindings[i];
      // Bindings to parameters out of range are skipped silently. Normalized bindings map 0..1
      // onto min..max: with min 20 and max 20000, scale is 19980 and offset 20, so 0.5 sets 10010.
      if (InRange(b.parameter))
        owner_->SetParameterValue(b.parameter, values[i] * b.scale + b.offset);
    }
  }
  return true;
}

// Wraps one message in an immediate bundle. A reply too large for the buffer throws from oscpack,
// which ProcessMessage reports, and nothing is sent.
void OSCHelper::Reply(const char* url, const char* path,
                      const std::function<void(osc::OutboundPacketStream&)>& arguments) {
  OSCTransport& transport = *transport_.load();
  char buffer[kOSCReplyBufferSize];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginBundleImmediate << osc::BeginMessage(path);
  arguments(packet);
  packet << osc::EndMessage << osc::EndBundle;
  transport.SendReusing(replySockets_, transport.EndpointOf(url),
                        {std::string(packet.Data(), packet.Size())});
}

// ---- the commands ----

void OSCHelper::Ping(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  const UrlAndPath reply = ReadUrlAndPath(arguments);
  ReadEnd(arguments);
  OSCTransport& transport = *transport_.load();
  // The reply names this server by the local address the system would use toward the reply's
  // destination, with the listening port.
  const IpEndpointName local = transport.LocalEndpointFor(transport.EndpointOf(reply.url));
  char endpoint[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH];
  IpEndpointName(local.address, static_cast<int>(ListeningPort())).AddressAndPortAsString(endpoint);
  const std::string server = std::string("osc.udp://") + endpoint;
  char version[32];
  // The version is three packed bytes: 0x010203 gives " 1.2.3".
  std::snprintf(version, sizeof version, " %d.%d.%d", (kModuleVersion >> 16) & 0xFF,
                (kModuleVersion >> 8) & 0xFF, kModuleVersion & 0xFF);
  const std::string name = moduleName_ + version;
  Reply(reply.url, reply.path,
        [&](osc::OutboundPacketStream& p) { p << server.c_str() << name.c_str(); });
}

void OSCHelper::Set(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  osc::int32 index = 0;
  float value = 0;
  arguments >> index >> value;
  ReadEnd(arguments);
  // All arguments are read and checked before the range check, so a malformed message fails with
  // oscpack's error rather than this one.
  if (!InRange(index)) throw osc::Exception("parameter id out of range in set");
  owner_->SetParameterValue(index, value);
}

void OSCHelper::Get(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  osc::int32 index = 0;
  arguments >> index;
  const UrlAndPath reply = ReadUrlAndPath(arguments);
  ReadEnd(arguments);
  if (!InRange(index)) throw osc::Exception("parameter id out of range in get");
  const float value = owner_->GetParameterValue(index);
  Reply(reply.url, reply.path, [&](osc::OutboundPacketStream& p) { p << index << value; });
}

void OSCHelper::GetAll(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  const UrlAndPath reply = ReadUrlAndPath(arguments);
  ReadEnd(arguments);
  std::vector<std::string> datagrams;
  // InRange bounds the walk. Each used parameter becomes its own datagram, and all of them go to
  // the reply endpoint in one SendReusing call.
  for (osc::int32 index = 0; InRange(index); ++index) {
    if (!IsParameterUsed(index)) continue;
    datagrams.push_back(
        ParameterValueDatagram(reply.path, index, owner_->GetParameterValue(index)));
  }
  OSCTransport& transport = *transport_.load();
  transport.SendReusing(replySockets_, transport.EndpointOf(reply.url), datagrams);
}

void OSCHelper::GetAllRegistered(const osc::ReceivedMessage&) {
  // Takes no arguments; each registered listener gets its parameter's current value at its own
  // path.
  for (const auto& [index, listener] : listeners_.All()) {
    // As with notifications, a listener that can't be reached is passed over.
    if (!IsReachable(listener.endpoint)) continue;
    transport_.load()->SendReusing(
        replySockets_, listener.endpoint,
        {ParameterValueDatagram(listener.path.c_str(), index, owner_->GetParameterValue(index))});
  }
}

void OSCHelper::GetNumParameters(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  const UrlAndPath reply = ReadUrlAndPath(arguments);
  ReadEnd(arguments);
  const auto count = static_cast<osc::int32>(parameterCount_);
  Reply(reply.url, reply.path, [&](osc::OutboundPacketStream& p) { p << count; });
}

void OSCHelper::IsParameterUsedCommand(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  osc::int32 index = 0;
  arguments >> index;
  const UrlAndPath reply = ReadUrlAndPath(arguments);
  ReadEnd(arguments);
  if (!InRange(index)) throw osc::Exception("parameter id out of range in isParameterUsed");
  const bool used = IsParameterUsed(index);
  Reply(reply.url, reply.path, [&](osc::OutboundPacketStream& p) { p << index << used; });
}

void OSCHelper::GetInfo(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  osc::int32 index = 0;
  arguments >> index;
  const UrlAndPath reply = ReadUrlAndPath(arguments);
  ReadEnd(arguments);
  if (!InRange(index)) throw osc::Exception("parameter id out of range in getInfo");
  if (!IsParameterUsed(index)) throw osc::Exception("parameter id is unused");
  // Indexed only after both checks above have passed.
  const ParameterDescription& d = parameterTable_[index];
  Reply(reply.url, reply.path, [&](osc::OutboundPacketStream& p) {
    p << index << d.min << d.max << d.default_value << d.name << static_cast<osc::int32>(d.unit);
  });
}

void OSCHelper::RegisterUpdate(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  osc::int32 index = 0;
  arguments >> index;
  const UrlAndPath reply = ReadUrlAndPath(arguments);
  ReadEnd(arguments);
  if (!InRange(index)) throw osc::Exception("parameter id out of range in registerUpdate");
  // A host that does not resolve is kept with address 0; its notifications are dropped.
  const UpdateListener listener{transport_.load()->EndpointOf(reply.url), reply.path};
  static_assert(UpdateListeners::kMaxListeners == 64);
  // The listener is not stored when the set is full.
  if (listeners_.Add(index, listener) == UpdateListeners::AddResult::kFull) {
    throw osc::Exception("too many update listeners (64) in registerUpdate");
  }
}

void OSCHelper::UnregisterUpdate(const osc::ReceivedMessage& message) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  osc::int32 index = 0;
  arguments >> index;
  const UrlAndPath reply = ReadUrlAndPath(arguments);
  ReadEnd(arguments);
  if (!InRange(index)) throw osc::Exception("parameter id out of range in unregisterUpdate");
  // Removes only a listener registered with the same URL and path as these.
  listeners_.Remove(index, {transport_.load()->EndpointOf(reply.url), reply.path});
}

void OSCHelper::StartNote(const osc::ReceivedMessage& message) {
  // 0x90 and 0x80 are the MIDI note-on and note-off status bytes.
  InjectNote(message, 0x90);
}

void OSCHelper::StopNote(const osc::ReceivedMessage& message) {
  InjectNote(message, 0x80);
}

void OSCHelper::InjectNote(const osc::ReceivedMessage& message, uint8_t status) {
  osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
  osc::int32 note = 0;
  float velocity = 0;
  arguments >> note >> velocity;
  ReadEnd(arguments);
  // Only MIDI note numbers 0..127 are accepted; any other note throws before anything is queued.
  if (note < 0 || note > 127) {
    throw osc::Exception(status == 0x90 ? "note out of range in startNote"
                                        : "note out of range in stopNote");
  }
  // Clamped as a float first; NaN counts as 0.
  const float scaled = velocity * 127.0f;
  // Velocity 0.5 gives 63.5, which the cast truncates to 63. Velocity 2.0 clamps to 127 and -1
  // clamps to 0.
  const auto midiVelocity =
      static_cast<uint8_t>(std::isnan(scaled) ? 0.0f : std::clamp(scaled, 0.0f, 127.0f));
  // The audio thread hands it to the module's note hooks and the Lua handlers at the start of
  // its next block, on the second MIDI channel (value 1), as the host's MIDI would be.
  owner_->Messages().WriteMIDI(status, 1, static_cast<uint8_t>(note), midiVelocity, 0);
}

}  // namespace QV
