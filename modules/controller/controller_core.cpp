/*
 * Implements ControllerCore, which turns host MIDI events and settings into encoded audio frames.
 * Render splits each block into slices that end at the next clock tick, the next event or a gate
 * group's expiry; before each slice it emits due ticks and routes due events through Route, and
 * EncodeSlice then writes frames built from BaseBytes, the CV and gate inputs and the MIDI serial
 * streams. Settings are read through ReadAndApply at the start of a block, before each slice and
 * before each event, so a change takes effect at the next of these points. The last encoded frame
 * is kept for DisplayBytes.
 */
#include "modules/controller/controller_core.h"

#include <algorithm>
#include <cmath>

namespace controller {

namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
constexpr int kGateOutputBytes = 5;  // gate outputs 1..5 are whole bytes, then gate bits

// Settings count MIDI channels from 1 and 0 or below means off, so setting 3 matches channel byte
// 2.
bool Matches(int32_t setting, uint8_t channel) {
  return setting > 0 && setting == channel + 1;
}

}  // namespace

ControllerCore::ControllerCore(const ControllerKind& kind) : kind_(kind) {
  Reset();
}

void ControllerCore::Reset() {
  settings_ = ControllerSettings();
  for (NoteChannel& c : channels_) c.Reset();
  for (GateGroup& g : groups_) g.Reset();
  midiOut_.Reset();
  clock_.Reset();
  streams_.Reset();
  testPattern_.Reset();
  previousSend_ = false;
  encoded_ = false;
  last_ = {};
}

void ControllerCore::ReadAndApply(ControllerHost& host) {
  // Does nothing unless the host reports a change, so the many calls within one block only read
  // settings when they moved.
  if (!host.SettingsChanged()) return;
  ControllerSettings next;
  host.ReadSettings(next);
  for (int c = 0; c < kind_.noteChannels; ++c) {
    const auto i = static_cast<size_t>(c);
    // Comparing with the old settings before replacing them lets a note channel that moved release
    // its held notes, with the new priority, and a gate group that moved switch all its gates off,
    // so nothing stays held from the old MIDI channel.
    if (next.noteChannels[i].midiChannel != settings_.noteChannels[i].midiChannel) {
      channels_[i].ReleaseAll(next.noteChannels[i].priority);
    }
  }
  for (int g = 0; g < kind_.gateGroups; ++g) {
    const auto i = static_cast<size_t>(g);
    if (next.groups[i].midiChannel != settings_.groups[i].midiChannel) groups_[i].AllOff();
  }
  midiOut_.ApplyPolyphony(next.midiOut.polyphony, streams_);
  settings_ = next;
}

void ControllerCore::PreRender(const ControllerTransport& transport, ControllerHost& host) {
  ReadAndApply(host);
  if (clock_.PreRender(transport, settings_.clock)) {
    midiOut_.MatchNoteOffs(settings_.midiOut, streams_);
  }
}

void ControllerCore::BeginSlice() {
  // The raw-byte sender: a rising "Send" queues the bytes once on stream 0 (a switch seen by
  // a routed event counts at the next slice).
  if (settings_.send && !previousSend_) {
    // The byte count is held to 1..3: a count of 0 sends one byte and 5 sends three.
    const int count = std::clamp(settings_.rawByteCount, 1, 3);
    streams_.Stream(0).Append(
        std::span<const uint8_t>(settings_.rawBytes.data(), static_cast<size_t>(count)));
  }
  // Remembering the switch makes Send edge-triggered: holding it on sends the bytes once, and it
  // must go off before it sends again.
  previousSend_ = settings_.send;
}

void ControllerCore::DeliverDue(ControllerHost& host, uint32_t upTo, bool all) {
  uint32_t time = 0;
  // Stops at the first event later than upTo unless all is set; a failed TakeEvent also ends the
  // loop, so a host that reports a time but yields no event cannot keep it spinning.
  while (host.NextEventTime(time) && (all || time <= upTo)) {
    ControllerEvent event;
    if (!host.TakeEvent(event)) break;
    Route(event, host);
  }
}

void ControllerCore::Render(ControllerHost& host, const float* const* inputs, float* left,
                            float* right, uint32_t frames) {
  ReadAndApply(host);
  clock_.BeginBlock(settings_.clock, settings_.sampleRate, settings_.midiOut.polyphony, streams_);

  uint32_t s = 0;
  while (s < frames) {
    // Every tick stamped exactly at s goes out before the events at s, so a tick and an event on
    // the same sample keep that order.
    while (clock_.NextClock() && *clock_.NextClock() == static_cast<int64_t>(s)) {
      clock_.EmitClock(settings_.midiOut.polyphony, streams_);
    }
    DeliverDue(host, s, false);

    // The slice ends at the earliest of the block end, the next tick after s, the next event and
    // each active gate group's expiry. Example: 64 frames, ticks at 10 and 34 and an event at 20
    // give slices 0..10, 10..20, 20..34 and 34..64.
    int64_t end = frames;
    if (clock_.NextClock() && *clock_.NextClock() > static_cast<int64_t>(s)) {
      end = std::min(end, *clock_.NextClock());
    }
    uint32_t eventTime = 0;
    if (host.NextEventTime(eventTime)) end = std::min<int64_t>(end, eventTime);
    for (int g = 0; g < kind_.gateGroups; ++g) {
      if (settings_.groups[static_cast<size_t>(g)].midiChannel <= 0) continue;
      const int32_t r = groups_[static_cast<size_t>(g)].NextExpiry();
      if (r > 0) end = std::min<int64_t>(end, static_cast<int64_t>(s) + r);
    }
    // If every bound lies at or before s the slice is one frame long, so the loop always moves
    // forward.
    if (end <= static_cast<int64_t>(s)) end = s + 1;
    const auto length = static_cast<uint32_t>(end - s);

    // Settings are read again before encoding, since a slice may start with no routed event to
    // trigger a read.
    ReadAndApply(host);
    BeginSlice();
    EncodeSlice(inputs, s, left, right, length);
    // Only groups with a MIDI channel count down, the same groups that could shorten the slice, so
    // each expiry falls on a slice boundary.
    for (int g = 0; g < kind_.gateGroups; ++g) {
      if (settings_.groups[static_cast<size_t>(g)].midiChannel > 0) {
        groups_[static_cast<size_t>(g)].CountDown(static_cast<int32_t>(length));
      }
    }
    s = static_cast<uint32_t>(end);
  }
  // Events stamped at or past the block's end would otherwise wait for ever: they act now.
  DeliverDue(host, frames, true);
  clock_.EndBlock(frames);
}

// Builds one frame's bytes as int32_t so sums may pass 255 or go negative before the clamp at the
// end.
expander::FrameBytes ControllerCore::BaseBytes() const {
  std::array<int32_t, expander::kMaxFrameBytes> b{};
  const int byteCount = expander::FrameByteCount(kind_.layout);
  for (int k = 0; k < byteCount; ++k) {
    b[static_cast<size_t>(k)] = settings_.outputs[static_cast<size_t>(k)];
  }
  for (int c = 0; c < kind_.noteChannels; ++c) {
    const NoteChannelSettings& s = settings_.noteChannels[static_cast<size_t>(c)];
    const NoteChannel& channel = channels_[static_cast<size_t>(c)];
    if (s.midiChannel <= 0) continue;
    // Pitch in steps of 4 from the range's lowest note; the top two bits wrap.
    const auto pitch =
        static_cast<int32_t>(std::trunc(channel.Note() - static_cast<float>(s.rangeMin)));
    // Example: note 64.7 with range minimum 60 truncates to 4 and adds 16 to byte c; a note 70
    // above the minimum wraps to 6 and adds 24.
    b[static_cast<size_t>(c)] += (pitch & 63) * 4;
    const int32_t o = s.gateOutput;
    if (o > 0 && channel.Gate()) {
      // Gate outputs 1..5 fill a whole byte by adding 255, which the final clamp caps; higher
      // outputs set single bits, output 7 being gate 1, bit 1 of byte 0, and output 14 gate 8, bit
      // 0 of byte 1.
      if (o <= kGateOutputBytes) {
        b[static_cast<size_t>(o - 1)] += 255;
      } else if (o - 1 - kGateOutputBytes < expander::GateCount(kind_.layout)) {
        const int gate = o - 1 - kGateOutputBytes;
        b[static_cast<size_t>(gate >> 3)] |= 1 << (gate & 7);
      }
    }
    const int32_t v = s.velocityOutput;
    if (v > 0 && v <= kGateOutputBytes) {
      // Velocity 0..1 is scaled to 0..255 and added, so a full velocity on a byte that already
      // holds a gate still clamps to 255.
      b[static_cast<size_t>(v - 1)] +=
          static_cast<int32_t>(std::trunc(channel.Velocity() * 255.0f));
    }
  }
  // Group bits are ORed into byte g, not added, so they combine with gate bits set above.
  for (int g = 0; g < kind_.gateGroups; ++g) {
    if (settings_.groups[static_cast<size_t>(g)].midiChannel > 0) {
      b[static_cast<size_t>(g)] |= groups_[static_cast<size_t>(g)].Bits();
    }
  }
  expander::FrameBytes bytes{};
  for (size_t k = 0; k < bytes.size(); ++k)
    bytes[k] = static_cast<uint8_t>(std::clamp(b[k], 0, 255));
  return bytes;
}

void ControllerCore::EncodeSlice(const float* const* inputs, uint32_t offset, float* left,
                                 float* right, uint32_t frames) {
  const float fullScale = expander::FullScaleForCategory(settings_.interfaceCategory);
  // A test pattern replaces the whole slice, skips encoding and leaves last_ and encoded_ as they
  // were.
  if (settings_.testSignal > 0) {
    testPattern_.Write(std::min(settings_.testSignal, kind_.lastTestPattern), kind_.layout,
                       fullScale, left + offset, right + offset, frames);
    return;
  }
  // Samples are offset to the slice start; an index outside 0..kControllerInputs-1 gives nullptr.
  const auto input = [&](int32_t index) -> const float* {
    return index >= 0 && index < kControllerInputs ? inputs[index] + offset : nullptr;
  };
  expander::ControllerSlice slice;
  slice.layout = kind_.layout;
  slice.fullScale = fullScale;
  slice.baseBytes = BaseBytes();
  for (int k = 0; k < kind_.cvInputs; ++k) {
    const int32_t source = settings_.cvInput[static_cast<size_t>(k)];
    const float* samples = input(source);
    if (samples == nullptr) continue;
    slice.cvInputs[static_cast<size_t>(k)] = settings_.cvBipolar[static_cast<size_t>(k)]
                                                 ? expander::BipolarCvInput(samples)
                                                 : expander::UnipolarCvInput(samples);
    // cvInputCount becomes one past the last bound input, so an unbound input between bound ones
    // stays at its default in the slice.
    slice.cvInputCount = k + 1;
  }
  for (size_t k = 0; k < expander::kControllerGateInputs; ++k) {
    slice.gateInputs[k] = input(static_cast<int32_t>(k));
    slice.gateSettings[k] = settings_.gateInputs[k];
  }
  // Every stream steps, not only those of the current polyphony: voices cut by a lower
  // polyphony still send their note-offs.
  slice.streams = &streams_;
  slice.streamCount = expander::MidiSerialStreams::kStreamCount;
  slice.firstStreamBit = settings_.midiOutOutput;
  slice.timing =
      expander::SerialTimingFor(kind_.layout, expander::SampleRateCode(settings_.sampleRate));
  slice.streamsHeld = clock_.Delay();
  if (settings_.thruPair >= 0) {
    // Thru pair p takes inputs 2p and 2p+1, so pair 1 reads inputs 2 and 3.
    slice.thru = {input(2 * settings_.thruPair), input(2 * settings_.thruPair + 1)};
  }
  // last_ keeps the encoder's result for DisplayBytes.
  last_ = expander::EncodeControllerFrames(slice, left + offset, right + offset, frames);
  encoded_ = true;
}

void ControllerCore::Route(const ControllerEvent& event, ControllerHost& host) {
  ReadAndApply(host);
  // A status below 0x80 is a data byte, not the start of a message, and is dropped.
  if (!event.sysEx && event.status < 0x80) return;  // not a MIDI message
  if (event.sysEx) {
    midiOut_.RouteSysEx(event.body, streams_);
    return;
  }
  midiOut_.Route(event.status, event.channel, event.data1, event.data2, settings_.midiOut,
                 streams_);
  // Only channel messages, below 0xF0, drive note channels and gate groups; system messages go
  // only to MIDI out.
  if (event.status < 0xF0) NotesAndControllers(event);
}

void ControllerCore::NotesAndControllers(const ControllerEvent& e) {
  // A note-on with velocity 0 counts as a note-off, as MIDI allows.
  const bool noteOn = e.status == kNoteOn && e.data2 > 0;
  const bool noteOff = e.status == kNoteOff || (e.status == kNoteOn && e.data2 == 0);
  if (noteOn || noteOff) {
    for (int c = 0; c < kind_.noteChannels; ++c) {
      const NoteChannelSettings& s = settings_.noteChannels[static_cast<size_t>(c)];
      // Every matching note channel takes the note, so channels that share a MIDI channel and have
      // overlapping ranges all respond; the range includes both ends.
      if (!Matches(s.midiChannel, e.channel) || e.data1 < s.rangeMin || e.data1 > s.rangeMax) {
        continue;
      }
      NoteChannel& channel = channels_[static_cast<size_t>(c)];
      if (noteOn) {
        // Velocity 127 gives 1.0 and 64 gives about 0.504.
        channel.NoteOn(e.data1, static_cast<float>(e.data2) / 127.0f, s.priority);
      } else {
        channel.NoteOff(e.data1, s.priority);
      }
    }
    for (int g = 0; g < kind_.gateGroups; ++g) {
      const GateGroupSettings& s = settings_.groups[static_cast<size_t>(g)];
      // A gate group covers kGatesPerGroup notes from its base note; a note below the base gives a
      // negative k and is skipped.
      const int k = e.data1 - s.baseNote;
      if (!Matches(s.midiChannel, e.channel) || k < 0 || k >= kGatesPerGroup) continue;
      if (noteOn) {
        groups_[static_cast<size_t>(g)].NoteOn(k, e.data2, s);
      } else {
        groups_[static_cast<size_t>(g)].NoteOff(k, s);
      }
    }
    return;
  }
  // Only All Sound Off (120) and All Notes Off (123) are handled here; other controllers only
  // reach MIDI out.
  if (e.status != kControlChange || (e.data1 != kAllSoundOff && e.data1 != kAllNotesOff)) return;
  for (int c = 0; c < kind_.noteChannels; ++c) {
    const NoteChannelSettings& s = settings_.noteChannels[static_cast<size_t>(c)];
    if (!Matches(s.midiChannel, e.channel)) continue;
    // All Sound Off silences at once while All Notes Off releases with the channel's priority;
    // gate groups go off for either.
    if (e.data1 == kAllSoundOff) {
      channels_[static_cast<size_t>(c)].Silence();
    } else {
      channels_[static_cast<size_t>(c)].ReleaseAll(s.priority);
    }
  }
  for (int g = 0; g < kind_.gateGroups; ++g) {
    if (Matches(settings_.groups[static_cast<size_t>(g)].midiChannel, e.channel)) {
      groups_[static_cast<size_t>(g)].AllOff();
    }
  }
}

void ControllerCore::Panic(ControllerHost& host) {
  // Each channel's All Sound Off goes through Route, so MIDI out forwards it as well as the note
  // channels and gate groups acting on it.
  for (uint8_t channel = 0; channel < kMidiChannels; ++channel) {
    ControllerEvent event;
    event.status = kControlChange;
    event.channel = channel;
    event.data1 = kAllSoundOff;
    Route(event, host);
  }
}

bool ControllerCore::DisplayBytes(std::array<uint8_t, expander::kMaxFrameBytes>& bytes) const {
  // Stays false until a slice has been encoded; test-pattern slices never set encoded_.
  if (!encoded_) return false;
  bytes = expander::DisplayBytes(kind_.layout, last_);
  return true;
}

}  // namespace controller
