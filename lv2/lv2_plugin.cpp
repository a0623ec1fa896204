/*
 * Wraps one host effect as an LV2 instance. The constructor sorts the described ports into audio
 * inputs and outputs, events, transport, free-wheeling and controls, sizes its buffers from the
 * host's block length, and maps the URIDs it reads. Each Run applies changed control values, then
 * merges the MIDI and transport atom sequences in frame order. MIDI becomes timed packets, and
 * each position object first renders the frames before it, then updates the transport through
 * HostPositionFollower. RenderRange cuts spans into blocks of at most the maximum size. Save and
 * Restore pass the host's state as one chunk, and Restore marks the controls so that restored
 * values are not sent again as changes.
 */
#include "lv2/lv2_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>

namespace lv2bridge {
namespace {

// Atoms are padded to 8 bytes.
uint32_t Padded(uint32_t size) {
  // Example: a 5-byte body pads to 8 bytes and a 9-byte body to 16.
  return (size + 7U) & ~7U;
}

}  // namespace

const void* FindFeature(const LV2_Feature* const* features, const char* uri) {
  // A null feature list counts as empty; the list ends at its first null entry.
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  }
  return nullptr;
}

int32_t MaxBlockFromFeatures(const LV2_Feature* const* features) {
  const auto* options =
      static_cast<const LV2_Options_Option*>(FindFeature(features, LV2_OPTIONS__options));
  const auto* map = static_cast<const LV2_URID_Map*>(FindFeature(features, LV2_URID__map));
  if (options == nullptr || map == nullptr) return kFallbackMaxBlock;
  const LV2_URID maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID nominalKey = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
  const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
  int32_t maxBlock = 0;
  int32_t nominal = 0;
  // The option array ends at an entry whose key and value are both zero; only 32-bit Int options
  // are read.
  for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
    if (o->type != intType || o->size != sizeof(int32_t) || o->value == nullptr) continue;
    const int32_t value = *static_cast<const int32_t*>(o->value);
    if (o->key == maxKey) maxBlock = value;
    if (o->key == nominalKey) nominal = value;
  }
  // maxBlockLength wins over nominalBlockLength, which wins over the fallback; whichever is chosen
  // is capped at kLargestMaxBlock. Example: a host giving only a nominal 512 yields 512.
  const int32_t frames = maxBlock > 0 ? maxBlock : nominal > 0 ? nominal : kFallbackMaxBlock;
  return std::min(frames, kLargestMaxBlock);
}

Plugin::Plugin(const host::HostEffect& effect, double sampleRate,
               const LV2_Feature* const* features)
    : host_(effect, sampleRate, MaxBlockFromFeatures(features)), follower_(sampleRate) {
  // Until the host tells a position, it is a host without a transport.
  host::TransportState none;
  none.present = false;
  host_.SetTransport(none);

  // Only the effect's first component is described as ports.
  ports_ = DescribePorts(effect.descriptor->components.front(), host_.Parameters());
  connections_.assign(ports_.size(), nullptr);
  const host::ChannelLayout& layout = host_.Layout();
  // Each audio port's channel indexes these vectors, so every port channel must lie within the
  // layout's input or output count.
  inputPorts_.assign(static_cast<size_t>(layout.Inputs()), 0);
  outputPorts_.assign(static_cast<size_t>(layout.Outputs()), 0);
  for (const PortDescription& port : ports_) {
    switch (port.type) {
      case PortType::kAudioIn:
      case PortType::kSideChainIn:
        inputPorts_[static_cast<size_t>(port.channel)] = port.index;
        break;
      case PortType::kAudioOut:
      case PortType::kAuxOut:
        outputPorts_[static_cast<size_t>(port.channel)] = port.index;
        break;
      case PortType::kEvents:
        eventsPort_ = port.index;
        break;
      case PortType::kTransport:
        transportPort_ = port.index;
        break;
      case PortType::kFreeWheeling:
        freeWheelingPort_ = port.index;
        break;
      case PortType::kControl: {
        ControlBinding binding;
        binding.port = port.index;
        binding.id = port.parameterID;
        binding.min = port.info.minValue;
        binding.max = port.info.maxValue;
        binding.enabled = port.enabled;
        controls_.push_back(std::move(binding));
        break;
      }
    }
  }

  // controlLast_ starts as NaN, which equals no value, so the first run sends every connected
  // control as a change.
  controlData_.assign(controls_.size(), nullptr);
  controlLast_.assign(controls_.size(), std::numeric_limits<float>::quiet_NaN());
  controlUnseen_.assign(controls_.size(), 0);
  // Maps a port index to its control slot, or -1 for any other kind of port, so that Connect finds
  // the control directly.
  controlOfPort_.assign(ports_.size(), -1);
  for (size_t i = 0; i < controls_.size(); ++i) {
    controlOfPort_[controls_[i].port] = static_cast<int32_t>(i);
  }

  // Each channel gets one buffer of block frames. Inputs are copied into inputData_, and
  // scratchOutputs_ takes the output of any port the host leaves unconnected.
  const size_t block = static_cast<size_t>(host_.MaxBlockSize());
  inputData_.assign(inputPorts_.size() * block, 0.0f);
  scratchOutputs_.assign(outputPorts_.size() * block, 0.0f);
  inputs_.assign(inputPorts_.size(), nullptr);
  outputs_.assign(outputPorts_.size(), nullptr);
  for (size_t c = 0; c < inputs_.size(); ++c) inputs_[c] = inputData_.data() + c * block;
  // Reserved once, so that AddMidi never grows the vectors on the audio thread.
  packets_.reserve(kMaxPacketsPerRun);
  blockPackets_.reserve(kMaxPacketsPerRun);

  map_ = static_cast<const LV2_URID_Map*>(FindFeature(features, LV2_URID__map));
  // Without a URID map no URI is mapped: Run skips both atom ports, and Save and Restore report a
  // missing feature.
  if (map_ != nullptr) {
    const auto map = [this](const char* uri) { return map_->map(map_->handle, uri); };
    uris_.atomBlank = map(LV2_ATOM__Blank);
    uris_.atomObject = map(LV2_ATOM__Object);
    uris_.atomChunk = map(LV2_ATOM__Chunk);
    uris_.atomFloat = map(LV2_ATOM__Float);
    uris_.atomDouble = map(LV2_ATOM__Double);
    uris_.atomInt = map(LV2_ATOM__Int);
    uris_.atomLong = map(LV2_ATOM__Long);
    uris_.midiEvent = map(LV2_MIDI__MidiEvent);
    uris_.timePosition = map(LV2_TIME__Position);
    uris_.timeBar = map(LV2_TIME__bar);
    uris_.timeBarBeat = map(LV2_TIME__barBeat);
    uris_.timeBeat = map(LV2_TIME__beat);
    uris_.timeBeatUnit = map(LV2_TIME__beatUnit);
    uris_.timeBeatsPerBar = map(LV2_TIME__beatsPerBar);
    uris_.timeBeatsPerMinute = map(LV2_TIME__beatsPerMinute);
    uris_.timeFrame = map(LV2_TIME__frame);
    uris_.timeSpeed = map(LV2_TIME__speed);
    uris_.stateKey = map(kStateKeyURI);
  }
}

void Plugin::Connect(uint32_t port, void* data) {
  // A port index beyond the described ports is ignored.
  if (port >= connections_.size()) return;
  connections_[port] = data;
  if (const int32_t control = controlOfPort_[port]; control >= 0) {
    controlData_[static_cast<size_t>(control)] = static_cast<const float*>(data);
  }
}

void Plugin::Activate() {
  if (!deactivated_) return;  // a new instance starts from its reset state anyway
  deactivated_ = false;
  host_.ResetProcessing();
}

// Each changed port value becomes a set request, in port order, made as from the audio thread (it
// is one); the parameter clamps it and the host delivers it back to the instance before the block
// renders.
void Plugin::ApplyControls() {
  const size_t count = controlData_.size();
  for (size_t i = 0; i < count; ++i) {
    const float* data = controlData_[i];
    if (data == nullptr) continue;
    const float value = *data;
    // resync_ is set by Restore and cleared at the end of this pass, so the baseline rule holds
    // only for the first run after a restore.
    if (resync_ && controlUnseen_[i] != 0) {
      // Not connected at the restore: its first value is the baseline, not a change.
      controlLast_[i] = value;
      controlUnseen_[i] = 0;
      continue;
    }
    // A NaN is never sent, and it leaves the last value as it was.
    if (value == controlLast_[i] || std::isnan(value)) continue;
    controlLast_[i] = value;
    const ControlBinding& control = controls_[i];
    double normalized = 0;
    if (control.enabled) {
      // For a port marked enabled the sense is inverted: 1.0 on the port sends 0.0, and 0.0 sends
      // 1.0.
      normalized = value > 0 ? 0.0 : 1.0;
    } else if (control.max != control.min) {
      // A range of zero width sends 0. Example: with min -24 and max 24, a value of 6 gives (6 +
      // 24) / 48 = 0.625.
      normalized = (static_cast<double>(value) - control.min) / (control.max - control.min);
    }
    host_.Instance().SetParameterNormalizedValueFromAudioThread(control.id.c_str(), normalized);
  }
  resync_ = false;
}

void Plugin::AddMidi(uint32_t frame, const uint8_t* bytes, uint32_t size) {
  if (size == 0) return;
  // A short message is one packet; a system-exclusive message goes in packets of four bytes,
  // which the render road joins again.
  const uint32_t total = bytes[0] == 0xF0 ? size : std::min<uint32_t>(size, 3);
  for (uint32_t at = 0; at < total; at += 4) {
    // Once the reserved room is full, the remaining packets of this message and of later ones are
    // dropped.
    if (packets_.size() == packets_.capacity()) return;
    TimedPacket timed;
    timed.frame = frame;
    timed.packet.length = std::min<uint32_t>(4, total - at);
    std::memcpy(timed.packet.data, bytes + at, timed.packet.length);
    packets_.push_back(timed);
  }
}

void Plugin::ApplyPosition(const void* body, uint32_t size) {
  // The object body: its id and type, then properties {key, context, value atom}.
  const auto* object = static_cast<const LV2_Atom_Object_Body*>(body);
  // An object of any other type, or one too short for its header, is ignored and leaves the
  // transport unchanged.
  if (size < sizeof(LV2_Atom_Object_Body) || object->otype != uris_.timePosition) return;
  // Only frameTold is reset for each object, so when the host tells no frame this time, Follow
  // counts frames from the last report.
  position_.frameTold = false;
  const auto* at = static_cast<const uint8_t*>(body) + sizeof(LV2_Atom_Object_Body);
  const uint8_t* end = static_cast<const uint8_t*>(body) + size;
  while (at + sizeof(LV2_Atom_Property_Body) <= end) {
    const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(at);
    const uint32_t valueSize = property->value.size;
    const uint8_t* value = at + sizeof(LV2_Atom_Property_Body);
    // A property whose value runs past the body ends the parse; the properties before it still
    // apply.
    if (value + valueSize > end) break;
    double number = 0;
    bool known = true;
    const LV2_URID type = property->value.type;
    if (type == uris_.atomFloat && valueSize >= sizeof(float)) {
      float f;
      std::memcpy(&f, value, sizeof f);
      number = f;
    } else if (type == uris_.atomDouble && valueSize >= sizeof(double)) {
      std::memcpy(&number, value, sizeof number);
    } else if (type == uris_.atomInt && valueSize >= sizeof(int32_t)) {
      int32_t i;
      std::memcpy(&i, value, sizeof i);
      number = i;
    } else if (type == uris_.atomLong && valueSize >= sizeof(int64_t)) {
      int64_t l;
      std::memcpy(&l, value, sizeof l);
      number = static_cast<double>(l);
    } else {
      known = false;
    }
    // Only finite numbers count. A beat unit below 1 (the follower divides by it) is ignored, and
    // so are a meter or tempo that are not above 0.
    if (known && std::isfinite(number)) {
      const LV2_URID key = property->key;
      if (key == uris_.timeBar) position_.bar = number;
      if (key == uris_.timeBarBeat) position_.barBeat = number;
      if (key == uris_.timeBeat) position_.beat = number;
      if (key == uris_.timeBeatUnit && number >= 1) position_.beatUnit = number;
      if (key == uris_.timeBeatsPerBar && number > 0) position_.beatsPerBar = number;
      if (key == uris_.timeBeatsPerMinute && number > 0) position_.beatsPerMinute = number;
      if (key == uris_.timeSpeed) position_.speed = number;
      if (key == uris_.timeFrame) {
        position_.frame = number;
        position_.frameTold = true;
      }
    }
    // Each property is its fixed header followed by its value, padded to 8 bytes.
    at += sizeof(LV2_Atom_Property_Body) + Padded(valueSize);
  }

  // framesSincePosition_ holds the frames rendered since the last position, which Follow uses to
  // place a report that tells no frame.
  const FollowedPosition followed = follower_.Follow(position_, framesSincePosition_);
  host::TransportState state;
  state.present = true;
  state.playing = followed.playing;
  state.tempo = followed.tempo;
  state.meterNumerator = followed.meterNumerator;
  state.meterDenominator = followed.meterDenominator;
  host_.SetTransport(state);
  // The followed position is unclamped; it is held to 0 through kLatestQuarter only here, before
  // the host sees it.
  host_.SetPositionQuarters(
      std::clamp(followed.quarters, 0.0, static_cast<double>(host::kLatestQuarter)));
  framesSincePosition_ = 0;
}

void Plugin::RenderRange(uint32_t from, uint32_t to) {
  const auto block = static_cast<uint32_t>(host_.MaxBlockSize());
  const host::ChannelLayout& layout = host_.Layout();
  while (from < to) {
    // Example: with a 512-frame maximum, a 1200-frame range renders as blocks of 512, 512 and 176.
    const uint32_t n = std::min(to - from, block);
    for (size_t c = 0; c < inputPorts_.size(); ++c) {
      const auto* port = static_cast<const float*>(connections_[inputPorts_[c]]);
      // Copied, so that a host may share input and output buffers; an unconnected port is silence.
      if (port != nullptr) {
        std::memcpy(inputs_[c], port + from, n * sizeof(float));
      } else {
        std::fill_n(inputs_[c], n, 0.0f);
      }
      // Inputs beyond the main ones are side-chain channels; each block tells the host whether
      // that channel's port is connected.
      const int32_t field = static_cast<int32_t>(c) - layout.mainInputs;
      if (field >= 0) host_.SetSideChainConnected(field, port != nullptr);
    }
    for (size_t c = 0; c < outputPorts_.size(); ++c) {
      auto* port = static_cast<float*>(connections_[outputPorts_[c]]);
      // A connected output renders straight into the host's buffer at the range's offset; an
      // unconnected one renders into scratch, whose contents are discarded.
      outputs_[c] = port != nullptr ? port + from : scratchOutputs_.data() + c * block;
    }
    blockPackets_.clear();
    // Run adds packets in time order, and nextPacket_ carries over between blocks, so each packet
    // goes to the block that holds its frame.
    for (; nextPacket_ < packets_.size() && packets_[nextPacket_].frame < from + n; ++nextPacket_) {
      hostapi::MidiPacket packet = packets_[nextPacket_].packet;
      // Timestamps count from the block's start; the min keeps an unsigned subtraction from
      // wrapping. Example: a packet at frame 700, in a block starting at 512, gets timestamp 188.
      packet.timestamp = packets_[nextPacket_].frame - std::min(from, packets_[nextPacket_].frame);
      blockPackets_.push_back(packet);
    }
    host_.RenderBlock(inputs_.data(), outputs_.data(), static_cast<int32_t>(n), blockPackets_);
    framesSincePosition_ += n;
    from += n;
  }
}

// The events of one connected atom sequence, in order; none for an unconnected port. A host may
// hand over the sequence at any address, so headers are copied out rather than read in place.
class Plugin::SequenceReader {
 public:
  struct Event {
    int64_t frames = 0;
    uint32_t size = 0;
    LV2_URID type = 0;
    const uint8_t* body = nullptr;
  };

  explicit SequenceReader(const void* port) {
    if (port == nullptr) return;
    const auto* bytes = static_cast<const uint8_t*>(port);
    uint32_t size = 0;
    std::memcpy(&size, bytes + offsetof(LV2_Atom, size), sizeof size);
    // A sequence shorter than its body header has no events, and Peek returns null at once.
    if (size < sizeof(LV2_Atom_Sequence_Body)) return;
    const uint8_t* body = bytes + offsetof(LV2_Atom_Sequence, body);
    at_ = body + sizeof(LV2_Atom_Sequence_Body);
    end_ = body + size;
    Read();
  }
  // The next whole event; null at the end or where an event runs past the sequence.
  const Event* Peek() const { return at_ != nullptr ? &event_ : nullptr; }
  void Next() {
    // Event bodies are padded to 8 bytes, so the next event header begins after the padded body.
    at_ += sizeof(LV2_Atom_Event) + Padded(event_.size);
    Read();
  }

 private:
  void Read() {
    // Padding the last body can move at_ beyond end_, which also ends the reading.
    if (at_ > end_ || static_cast<size_t>(end_ - at_) < sizeof(LV2_Atom_Event)) {
      at_ = nullptr;
      return;
    }
    std::memcpy(&event_.frames, at_ + offsetof(LV2_Atom_Event, time.frames), sizeof event_.frames);
    std::memcpy(&event_.size, at_ + offsetof(LV2_Atom_Event, body.size), sizeof event_.size);
    std::memcpy(&event_.type, at_ + offsetof(LV2_Atom_Event, body.type), sizeof event_.type);
    event_.body = at_ + sizeof(LV2_Atom_Event);
    // An event whose body runs past the sequence ends the reading, so a caller never sees a
    // partial body.
    if (static_cast<size_t>(end_ - event_.body) < event_.size) at_ = nullptr;
  }

  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  Event event_;
};

// MIDI goes into packets at its frames; a position cuts the run, so that every block reads the
// transport as it was at the block's start. The MIDI and transport ports are read together in
// time order (either may carry either).
void Plugin::Run(uint32_t frames) {
  // Free-wheeling (an export): the instance may wait for its own threads, so that the result is
  // the same every time.
  const auto* freeWheeling = static_cast<const float*>(connections_[freeWheelingPort_]);
  host_.SetOffline(freeWheeling != nullptr && *freeWheeling > 0.5f);
  // Controls are applied once per run, before any frame renders, so a change takes effect from the
  // run's first frame.
  ApplyControls();
  // The packets start fresh each run; RenderRange consumes them as blocks pass.
  packets_.clear();
  nextPacket_ = 0;
  uint32_t rendered = 0;
  if (map_ != nullptr) {
    SequenceReader midi(connections_[eventsPort_]);
    SequenceReader transport(connections_[transportPort_]);
    for (;;) {
      const SequenceReader::Event* a = midi.Peek();
      const SequenceReader::Event* b = transport.Peek();
      if (a == nullptr && b == nullptr) break;
      // When both events fall on the same frame, the MIDI event goes first.
      const bool first = b == nullptr || (a != nullptr && a->frames <= b->frames);
      // A copy: the reader's event changes with Next().
      const SequenceReader::Event event = first ? *a : *b;
      (first ? midi : transport).Next();
      // The frame is clamped between what has already rendered and the run's length. Example: with
      // 300 frames rendered, an event told at frame 100 is placed at 300, so nothing renders
      // backwards or past the buffers.
      const auto frame = static_cast<uint32_t>(
          std::clamp<int64_t>(event.frames, rendered, static_cast<int64_t>(frames)));
      if (event.type == uris_.midiEvent) {
        AddMidi(frame, event.body, event.size);
      } else if (event.type == uris_.atomObject || event.type == uris_.atomBlank) {
        // Every MIDI packet before this frame has already been added, because both sequences are
        // read in time order, so this render consumes them with their own block.
        RenderRange(rendered, frame);
        rendered = frame;
        ApplyPosition(event.body, event.size);
      }
    }
  }
  // Renders the rest of the run, or the whole run when there is no map or no position object.
  RenderRange(rendered, frames);
}

LV2_State_Status Plugin::Save(LV2_State_Store_Function store, LV2_State_Handle handle) {
  if (map_ == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  try {
    const std::vector<std::byte> bytes = host_.SaveState();
    // Stored as an atom Chunk under the state key and flagged plain data and portable, so that the
    // host may copy the bytes or move them between machines.
    return store(handle, uris_.stateKey, bytes.data(), bytes.size(), uris_.atomChunk,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Mirelock: state not saved: %s\n", e.what());
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status Plugin::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
  if (map_ == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  size_t size = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  const void* value = retrieve(handle, uris_.stateKey, &size, &type, &flags);
  if (value == nullptr) return LV2_STATE_ERR_NO_PROPERTY;
  // A value of any other type under this key is refused before the instance is touched.
  if (type != uris_.atomChunk) return LV2_STATE_ERR_BAD_TYPE;
  try {
    const auto* bytes = static_cast<const std::byte*>(value);
    // Warnings still count as a successful restore; only a throw fails it.
    for (const std::string& warning : host_.LoadState(std::span(bytes, size))) {
      std::fprintf(stderr, "Mirelock: %s\n", warning.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Mirelock: state not restored: %s\n", e.what());
    return LV2_STATE_ERR_UNKNOWN;
  }
  // The restored values stand against the ports as they are now (restore never runs beside run):
  // a port the host changes after this, such as a control set after a preset loads, is applied
  // at the next run; one it leaves as it was is not.
  for (size_t i = 0; i < controlData_.size(); ++i) {
    if (controlData_[i] != nullptr) controlLast_[i] = *controlData_[i];
    // A port not connected now is marked, and ApplyControls takes its first value as the baseline
    // rather than as a change.
    controlUnseen_[i] = controlData_[i] == nullptr ? 1 : 0;
  }
  resync_ = true;
  return LV2_STATE_SUCCESS;
}

}  // namespace lv2bridge
