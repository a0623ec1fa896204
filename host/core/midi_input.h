// MIDI input of the reference host: Standard MIDI Files and --note options become timed messages,
// and messages become the host's MIDI packets at sample times.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostapi/interfaces.h"

namespace host {

// A MIDI message (a channel message, a SysEx or the bytes of an escape) at a time in seconds.
struct TimedMidiMessage {
  double seconds = 0;
  std::vector<uint8_t> bytes;
};

// A packet at a sample time of the whole rendered signal; its timestamp is set per block.
struct TimedMidiPacket {
  int64_t sampleTime = 0;
  hostapi::MidiPacket packet;
};

// Formats 0 and 1, running status, tempo changes, SysEx in the F0 and F7 forms. Meta events are
// read for timing only. Throws std::runtime_error naming what is wrong with a malformed file.
std::vector<TimedMidiMessage> ReadStandardMidiFile(std::span<const uint8_t> bytes);
std::vector<TimedMidiMessage> ReadStandardMidiFile(const std::string& path);

// A note given on the command line as TIME:NOTE:VELOCITY:LENGTH (seconds, channel 1).
struct NoteOption {
  double time = 0;
  int note = 0;
  int velocity = 0;
  double length = 0;
};

// Throws std::invalid_argument with the reason.
NoteOption ParseNoteOption(std::string_view text);

// Note on at time, note off at time + length.
std::vector<TimedMidiMessage> NoteMessages(const NoteOption& note);

// Every message as packets of at most 4 bytes (a longer message spans several packets with the
// same sample time), sorted stably by sample time.
std::vector<TimedMidiPacket> MidiPacketsAt(std::span<const TimedMidiMessage> messages,
                                           double sampleRate);

}  // namespace host
