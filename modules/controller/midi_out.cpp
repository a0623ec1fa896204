/*
 * Sends host MIDI out on the controllers' serial streams. Route filters each short message by the
 * output channel setting, rewrites its channel, and either hands it to the voice allocator or
 * broadcasts it. Broadcast notes are logged per incoming channel in the held-note table, which
 * MatchNoteOffs drains on a transport stop, while voiced notes live only in the voice table. Route
 * and the allocator read the stored polyphony_, not settings.polyphony, so ApplyPolyphony has to
 * run before Route sees a new count.
 */
#include "modules/controller/midi_out.h"

#include <algorithm>

namespace controller {

namespace {

// Channel status bytes with the channel nibble clear, as the queue delivers them; the outgoing
// channel is ORed back in when sending.
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kSystem = 0xF0;
constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
// The velocity of note-offs the code makes up itself (stolen, cut or pedal-released voices);
// note-offs matched at a transport stop use 64 instead.
constexpr uint8_t kStolenVelocity = 127;
constexpr uint8_t kMatchedVelocity = 64;

}  // namespace

void HeldNoteTable::Reset() {
  flags_.fill(0);
  counts_.fill(0);
}

// A repeated Set leaves the count alone, so counts_ always equals the number of set flags on that
// channel.
void HeldNoteTable::Set(int channel, int note) {
  uint8_t& flag = flags_[Index(channel, note)];
  if (flag == 0) ++counts_[static_cast<size_t>(channel)];
  flag = 1;
}

// Clearing a note that is not set changes nothing, so a count never drops below zero.
void HeldNoteTable::Clear(int channel, int note) {
  uint8_t& flag = flags_[Index(channel, note)];
  if (flag != 0) --counts_[static_cast<size_t>(channel)];
  flag = 0;
}

void VoiceTable::Reset() {
  sustain = false;
  voiceOfNote.fill(0);
  noteOfVoice.fill(-1);
  channelOfVoice.fill(0);
  // Voices are numbered from 1 so that 0 in voiceOfNote can mean none, and the round-robin search
  // starts at voice 1.
  next = 1;
  held = 0;
}

void MidiOut::Reset() {
  held_.Reset();
  voices_.Reset();
  polyphony_ = 0;
}

void MidiOut::ApplyPolyphony(int32_t polyphony, expander::MidiSerialStreams& streams) {
  // Clamped to 0..7, so there are at most kMaxVoices voices; a call with an unchanged count does
  // nothing.
  polyphony = std::clamp(polyphony, 0, kMaxVoices - 1);
  if (polyphony == polyphony_) return;
  const int32_t kept = polyphony + 1;
  // Voices kept+1..8 are cut. For example, going from polyphony 3 (4 voices) to 1 (2 voices) sends
  // note-offs for voices 3 and 4 on streams 2 and 3. A note's mapping is cleared only while it
  // still points to the cut voice, because a retriggered note may sit on another voice.
  for (int32_t v = kept + 1; v <= kMaxVoices; ++v) {
    const int32_t note = voices_.noteOfVoice[static_cast<size_t>(v)];
    if (note < 0) continue;
    streams.Send3BytesToStream(v - 1, kNoteOff | voices_.channelOfVoice[static_cast<size_t>(v)],
                               static_cast<uint8_t>(note), kStolenVelocity);
    if (voices_.voiceOfNote[static_cast<size_t>(note)] == v) {
      voices_.voiceOfNote[static_cast<size_t>(note)] = 0;
    }
    voices_.noteOfVoice[static_cast<size_t>(v)] = -1;
  }
  // Keeps the round-robin start inside the new voice range.
  if (voices_.next > kept) voices_.next = 1;
  // Without polyphony the remaining voice's note ends through the plain path on stream 0.
  if (polyphony == 0) voices_.Reset();
  polyphony_ = polyphony;
}

void MidiOut::RouteSysEx(std::span<const uint8_t> body, expander::MidiSerialStreams& streams) {
  streams.SendSysExToStream(0, body);
}

void MidiOut::Route(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2,
                    const MidiOutSettings& settings, expander::MidiSerialStreams& streams) {
  const int32_t p = polyphony_;
  if (status == kSystem) {
    // The queue keeps a system message's low nibble apart: put the status back together.
    const auto full = static_cast<uint8_t>(kSystem | (channel & 0x0F));
    switch (full) {
      case 0xF1:
      case 0xF3:
        streams.Broadcast2Bytes(p, full, data1);
        break;
      case 0xF2:
        streams.Broadcast3Bytes(p, full, data1, data2);
        break;
      case 0xF6:
      case 0xF8:
      case 0xFA:
      case 0xFB:
      case 0xFC:
      case 0xFE:
      case 0xFF:
        streams.BroadcastByte(p, full);
        break;
      // Other system statuses are dropped; SysEx travels through RouteSysEx instead.
      default:
        break;
    }
    return;
  }
  const int32_t m = settings.channel;
  // Setting 0 blocks every channel message and 17 passes all. Any other value passes only the
  // incoming channel one below it, so setting 10 passes channel 9.
  if (m == 0 || (m != kMidiOutOmni && m != channel + 1)) return;
  // A channelise value above 16 is held at 16, so 20 gives output channel 15.
  const auto out = static_cast<uint8_t>(
      settings.channelise > 0 ? std::min(settings.channelise, kMidiChannels) - 1 : channel);
  // These carry one data byte and never go through the voice allocator.
  if (status == kProgramChange || status == kChannelPressure) {
    streams.Broadcast2Bytes(p, status | out, data1);
    return;
  }
  // When the allocator takes a message, it skips both the broadcast and the held-note table.
  if (p > 0 && AllocateVoice(status, out, data1, data2, p, streams)) return;
  streams.Broadcast3Bytes(p, status | out, data1, data2);
  // A note-on with velocity 0 counts as a release. The table is keyed by the incoming channel, and
  // MatchNoteOffs applies whatever channelise is set at that time.
  if (status == kNoteOn && data2 > 0) {
    held_.Set(channel, data1);
  } else if (status == kNoteOff || status == kNoteOn) {
    held_.Clear(channel, data1);
  }
}

bool MidiOut::AllocateVoice(uint8_t status, uint8_t out, uint8_t data1, uint8_t data2,
                            int32_t polyphony, expander::MidiSerialStreams& streams) {
  VoiceTable& t = voices_;
  const int32_t voices = polyphony + 1;
  const auto note = static_cast<size_t>(data1 & 0x7F);
  if (status == kNoteOn && data2 > 0) {
    if (t.voiceOfNote[note] != 0) {
      // Sounding already: its old voice ends it but keeps it recorded until chosen again.
      streams.Send3BytesToStream(t.voiceOfNote[note] - 1, kNoteOff | out, data1, kStolenVelocity);
    } else {
      ++t.held;
    }
    // Round-robin from next: take the first free voice within `voices` tries, and if every voice
    // is busy, steal the one at next. For example, with 3 voices, next 2 and voices 2 and 3 busy,
    // voice 1 is chosen and next becomes 2.
    int32_t chosen = t.next;
    int32_t v = t.next;
    for (int32_t tried = 0; tried < voices; ++tried) {
      if (t.noteOfVoice[static_cast<size_t>(v)] < 0) {
        chosen = v;
        break;
      }
      v = v == voices ? 1 : v + 1;
    }
    t.next = chosen == voices ? 1 : chosen + 1;
    const int32_t stolen = t.noteOfVoice[static_cast<size_t>(chosen)];
    if (stolen >= 0) {
      streams.Send3BytesToStream(chosen - 1,
                                 kNoteOff | t.channelOfVoice[static_cast<size_t>(chosen)],
                                 static_cast<uint8_t>(stolen), kStolenVelocity);
      // The stolen note's mapping is cleared only if it still points to this voice.
      if (t.voiceOfNote[static_cast<size_t>(stolen)] == chosen) {
        t.voiceOfNote[static_cast<size_t>(stolen)] = 0;
      }
    }
    t.voiceOfNote[note] = static_cast<uint8_t>(chosen);
    t.noteOfVoice[static_cast<size_t>(chosen)] = static_cast<int32_t>(note);
    t.channelOfVoice[static_cast<size_t>(chosen)] = out;
    streams.Send3BytesToStream(chosen - 1, kNoteOn | out, data1, data2);
    return true;
  }
  if (status == kNoteOff || status == kNoteOn) {
    const int32_t voice = t.voiceOfNote[note];
    // A note-off for a note that sits on no voice is swallowed rather than broadcast.
    if (voice == 0) return true;
    t.voiceOfNote[note] = 0;
    --t.held;
    if (t.sustain) return true;  // the pedal's release ends it
    t.noteOfVoice[static_cast<size_t>(voice)] = -1;
    streams.Send3BytesToStream(voice - 1, status | out, data1, data2);
    return true;
  }
  // Pedal messages are never sent out while polyphony is on. Only a change from down to up acts:
  // it ends every voice whose note is still recorded on the voice but no longer mapped from the
  // note, meaning it was released under the pedal.
  if (status == kControlChange && data1 == kSustain) {
    const bool down = data2 > 63;
    const bool was = t.sustain;
    t.sustain = down;
    if (down == was || down) return true;
    for (int32_t v = 1; v <= kMaxVoices; ++v) {
      const int32_t n = t.noteOfVoice[static_cast<size_t>(v)];
      if (n < 0 || t.voiceOfNote[static_cast<size_t>(n)] != 0) continue;
      t.noteOfVoice[static_cast<size_t>(v)] = -1;
      streams.Send3BytesToStream(v - 1, kNoteOff | t.channelOfVoice[static_cast<size_t>(v)],
                                 static_cast<uint8_t>(n), kStolenVelocity);
    }
    return true;
  }
  // These messages clear the voice table but return false, so Route still broadcasts them.
  if (status == kControlChange && (data1 == kAllSoundOff || data1 == kAllNotesOff)) {
    t.Reset();
  }
  return false;
}

void MidiOut::MatchNoteOffs(const MidiOutSettings& settings, expander::MidiSerialStreams& streams) {
  // With the output off, the table is left as it is; otherwise it is cleared whether or not
  // note-offs are sent.
  if (settings.channel == 0) return;
  if (settings.matchNoteOffs) {
    for (int ch = 0; ch < kMidiChannels; ++ch) {
      if (held_.Count(ch) <= 0) continue;
      const auto out = static_cast<uint8_t>(
          settings.channelise > 0 ? std::min(settings.channelise, kMidiChannels) - 1 : ch);
      for (int n = 0; n < 128; ++n) {
        if (held_.Held(ch, n)) {
          streams.Broadcast3Bytes(polyphony_, kNoteOff | out, static_cast<uint8_t>(n),
                                  kMatchedVelocity);
        }
      }
    }
  }
  held_.Reset();
}

}  // namespace controller
