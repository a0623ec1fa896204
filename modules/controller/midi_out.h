// The controllers as MIDI interfaces: host MIDI leaves on the serial streams of their frames.
// Which messages go out, on which channel and to which streams: system messages and SysEx always,
// channel messages when "MIDI Out MIDI Channel" lets them through, rewritten to the "MIDI Out
// Channelise" channel. With "MIDI Out Polyphony" the notes are spread over several streams, one
// voice each, so that several monophonic synthesisers play from one MIDI channel.
//
// A held-note table remembers the notes that went out unvoiced, so that a stopping transport can
// send their note-offs ("Match Note Offs").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/expander/serial_midi.h"

namespace controller {

inline constexpr int kMidiChannels = 16;
inline constexpr int kMaxVoices = 8;
inline constexpr int32_t kMidiOutOmni = 17;

struct MidiOutSettings {
  int32_t channel = 0;     // 0 off, 1..16, 17 omni
  int32_t channelise = 0;  // 0 off, 1..16
  int32_t polyphony = 0;   // 0 off, 1..7: 2..8 voices
  bool matchNoteOffs = false;
};

// Notes sent out per incoming channel (not the rewritten one).
class HeldNoteTable {
 public:
  void Reset();
  void Set(int channel, int note);
  void Clear(int channel, int note);
  bool Held(int channel, int note) const { return flags_[Index(channel, note)] != 0; }
  int32_t Count(int channel) const { return counts_[static_cast<size_t>(channel)]; }

 private:
  static size_t Index(int channel, int note) { return static_cast<size_t>(channel * 128 + note); }
  std::array<uint8_t, kMidiChannels * 128> flags_{};
  std::array<int32_t, kMidiChannels> counts_{};
};

// Voices 1..V (V = polyphony + 1); voice v sends on stream v - 1.
struct VoiceTable {
  void Reset();

  bool sustain = false;
  std::array<uint8_t, 128> voiceOfNote{};             // 0: the note sounds on no voice
  std::array<int32_t, kMaxVoices + 1> noteOfVoice{};  // [1..8]; -1 free
  // The rewritten channel each voice's note went out on, for its note-off when the voice is
  // cut by a lower polyphony.
  std::array<uint8_t, kMaxVoices + 1> channelOfVoice{};
  int32_t next = 1;
  int32_t held = 0;  // kept for the record; nothing depends on it
};

class MidiOut {
 public:
  MidiOut() { voices_.Reset(); }
  void Reset();

  // A changed polyphony: voices beyond the new count get their note-offs on their own streams and
  // are freed, and the search starts within the new count again.
  void ApplyPolyphony(int32_t polyphony, expander::MidiSerialStreams& streams);

  // A SysEx body (the bytes after 0xF0, 0xF7 included) to stream 0, whatever the settings.
  void RouteSysEx(std::span<const uint8_t> body, expander::MidiSerialStreams& streams);
  // A short message as the queue holds it: status without channel bits, channel 0..15 (for a
  // system message the status's low nibble).
  void Route(uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2,
             const MidiOutSettings& settings, expander::MidiSerialStreams& streams);
  // Transport stop: the note-offs of the held-note table (when asked for), then the table cleared.
  void MatchNoteOffs(const MidiOutSettings& settings, expander::MidiSerialStreams& streams);

  const HeldNoteTable& HeldNotes() const { return held_; }
  const VoiceTable& Voices() const { return voices_; }

 private:
  // True when the voice allocator has dealt with the message (it is then not broadcast).
  bool AllocateVoice(uint8_t status, uint8_t outChannel, uint8_t data1, uint8_t data2,
                     int32_t polyphony, expander::MidiSerialStreams& streams);

  HeldNoteTable held_;
  VoiceTable voices_;
  int32_t polyphony_ = 0;
};

}  // namespace controller
