/*
 * Turns a Standard MIDI File into messages timed in seconds. The header is checked, and each MTrk
 * chunk goes to a TrackReader, which appends its channel and SysEx events with absolute ticks and
 * collects tempo changes. All events are then stably sorted by tick, and a TickClock built from
 * the division and every track's tempo changes converts ticks to seconds. ParseNoteOption and
 * NoteMessages turn a command-line note into a note on/off pair. MidiPacketsAt cuts any message
 * into packets at rounded sample times.
 */
#include "host/core/midi_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace host {
namespace {

constexpr uint32_t kDefaultMicrosecondsPerQuarter = 500000;  // 120 BPM until a tempo event
constexpr size_t kMaxPacketBytes = sizeof(hostapi::MidiPacket::data);
constexpr double kLongestNoteTime = 86400;  // a day, the longest render

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Reads `count` bytes from `at` as an unsigned big-endian number; callers pass at most 4 so it
// fits, e.g. 00 00 01 E0 gives 480. Bounds are checked by the callers.
uint32_t BigEndian(std::span<const uint8_t> bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

struct TrackEvent {
  uint64_t tick = 0;
  std::vector<uint8_t> bytes;
};

struct TempoChange {
  uint64_t tick = 0;
  uint32_t microsecondsPerQuarter = 0;
};

// Reads one track's events; every read is checked against the track's end.
class TrackReader {
 public:
  TrackReader(std::span<const uint8_t> data, size_t fileOffset, int number)
      : data_(data), fileOffset_(fileOffset), number_(number) {}

  // Ticks accumulate the delta times, so every event carries its absolute tick within the track.
  // It returns at an end-of-track meta event or when the track data is used up.
  void Read(std::vector<TrackEvent>& events, std::vector<TempoChange>& tempos) {
    uint64_t tick = 0;
    uint8_t running = 0;
    while (pos_ < data_.size()) {
      // The sum is kept in 64 bits, so many deltas of up to 0x0FFFFFFF each cannot overflow it.
      tick += VariableLength();
      if (pos_ >= data_.size()) Fail("the track ends after a delta time");
      const uint8_t status = data_[pos_];
      if (status == 0xFF) {
        ++pos_;
        Need(1);
        const uint8_t type = data_[pos_++];
        const uint32_t length = VariableLength();
        // Checked before the body is read or skipped, so pos_ never moves past the track's end.
        Need(length);
        running = 0;               // meta events cancel running status
        if (type == 0x2F) return;  // end of track: anything after it is not read
        if (type == 0x51) {
          if (length != 3)
            Fail("a tempo event of " + std::to_string(length) + " bytes (3 expected)");
          // Microseconds per quarter as three big-endian bytes, e.g. 07 A1 20 is 500000 (120 BPM);
          // 0 is rejected because it would stop the clock.
          const uint32_t tempo = BigEndian(data_, pos_, 3);
          if (tempo == 0) Fail("a tempo of 0 microseconds per quarter note");
          tempos.push_back({tick, tempo});
        }
        pos_ += length;
        continue;
      }
      if (status == 0xF0 || status == 0xF7) {
        // F0: a SysEx whose F0 is implied; F7: bytes sent as they are (a SysEx continued, or
        // any other message).
        ++pos_;
        const uint32_t length = VariableLength();
        Need(length);
        running = 0;
        TrackEvent event{tick, {}};
        if (status == 0xF0) event.bytes.push_back(0xF0);
        event.bytes.insert(event.bytes.end(), data_.begin() + static_cast<ptrdiff_t>(pos_),
                           data_.begin() + static_cast<ptrdiff_t>(pos_ + length));
        pos_ += length;
        // An F7 of length 0 yields no event; an F0 always has at least its implied F0.
        if (!event.bytes.empty()) events.push_back(std::move(event));
        continue;
      }
      if (status > 0xF0) Fail("the status byte " + Hex(status) + " is not allowed in a MIDI file");
      uint8_t channelStatus = status;
      // A byte with the high bit set starts a message and becomes the running status. A data byte
      // here is not consumed; it is read below as the message's first data byte, e.g. running 0x90
      // then 3C 40 gives 90 3C 40.
      if ((status & 0x80) != 0) {
        running = status;
        ++pos_;
      } else if (running == 0) {
        Fail("the data byte " + Hex(status) + " has no running status to belong to");
      } else {
        channelStatus = running;
      }
      const uint8_t kind = channelStatus & 0xF0;
      // Program change (C0) and channel pressure (D0) carry one data byte; the other channel kinds
      // carry two.
      const size_t dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      Need(dataBytes);
      TrackEvent event{tick, {channelStatus}};
      for (size_t i = 0; i < dataBytes; ++i) {
        const uint8_t byte = data_[pos_++];
        if ((byte & 0x80) != 0) {
          Fail("the message " + Hex(channelStatus) + " is cut short by the byte " + Hex(byte));
        }
        event.bytes.push_back(byte);
      }
      events.push_back(std::move(event));
    }
  }

 private:
  // The offset reported is fileOffset_, where this track's data starts in the file, plus pos_
  // within the track.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("MIDI file track " + std::to_string(number_) + ", byte " +
                             std::to_string(fileOffset_ + pos_) + ": " + what);
  }

  // Written as a subtraction so that a huge length cannot wrap the sum; every caller keeps pos_ at
  // most data_.size().
  void Need(size_t count) const {
    if (count > data_.size() - pos_) {
      Fail("an event of " + std::to_string(count) + " bytes runs past the end of the track");
    }
  }

  // Seven bits per byte, most significant first, with the high bit set on all but the last: 81 00
  // gives 128. At most 4 bytes are allowed, so the largest value is 0x0FFFFFFF.
  uint32_t VariableLength() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= data_.size()) Fail("the track ends inside a variable-length number");
      const uint8_t byte = data_[pos_++];
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) return value;
    }
    Fail("a variable-length number is longer than 4 bytes");
  }

  std::span<const uint8_t> data_;
  size_t fileOffset_;
  int number_;
  size_t pos_ = 0;
};

// Seconds at a tick: with ticks per quarter through the tempo changes, or with SMPTE frames.
class TickClock {
 public:
  // With the top bit set, the upper byte is the negated frames per second and the lower byte the
  // ticks per frame. For example, 0xE728 is 25 fps × 40 = 1000 ticks per second, and 29 stands for
  // 29.97.
  TickClock(uint16_t division, std::vector<TempoChange> tempos) {
    if ((division & 0x8000) != 0) {
      const int fps = -static_cast<int8_t>(division >> 8);
      const int ticksPerFrame = division & 0xFF;
      if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0) {
        throw std::runtime_error("MIDI file has an invalid SMPTE time division");
      }
      smpteTicksPerSecond_ = (fps == 29 ? 29.97 : fps) * ticksPerFrame;
      return;
    }
    if (division == 0) throw std::runtime_error("MIDI file has a time division of 0");
    ticksPerQuarter_ = division;
    // Each segment holds its start tick, the seconds elapsed there and its tempo. SecondsAt of a
    // change is computed before it is pushed, so it uses the earlier segments. With 480 ticks per
    // quarter and a change to 1000000 at tick 960, the change lies at 960 × 0.5 / 480 = 1.0 s, and
    // tick 1440 at 2.0 s.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    segments_.push_back({0, 0.0, kDefaultMicrosecondsPerQuarter});
    for (const TempoChange& change : tempos) {
      const double seconds = SecondsAt(change.tick);
      // A change at the same tick as the last segment replaces it, so a tempo at tick 0 replaces
      // the default. For equal ticks, the stable sort lets the one read last win.
      if (segments_.back().tick == change.tick) segments_.pop_back();
      segments_.push_back({change.tick, seconds, change.microsecondsPerQuarter});
    }
  }

  // upper_bound finds the first segment starting after `tick`; the one before it holds the tick.
  // That one always exists because the first segment starts at tick 0.
  double SecondsAt(uint64_t tick) const {
    if (smpteTicksPerSecond_ > 0) return static_cast<double>(tick) / smpteTicksPerSecond_;
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                        [](uint64_t t, const Segment& s) { return t < s.tick; });
    const Segment& segment = *std::prev(after);
    return segment.seconds + static_cast<double>(tick - segment.tick) *
                                 segment.microsecondsPerQuarter * 1e-6 / ticksPerQuarter_;
  }

 private:
  struct Segment {
    uint64_t tick;
    double seconds;
    uint32_t microsecondsPerQuarter;
  };
  double smpteTicksPerSecond_ = 0;
  double ticksPerQuarter_ = 0;
  std::vector<Segment> segments_;
};

// The whole text must be consumed and the result finite; std::from_chars accepts no leading spaces
// or '+'.
bool ParseDouble(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value);
}

bool ParseInt(std::string_view text, int* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

// The header must be at least 6 bytes (format, track count, division); any extra header bytes are
// skipped because the tracks start at 8 + headerLength.
std::vector<TimedMidiMessage> ReadStandardMidiFile(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
    throw std::runtime_error("not a Standard MIDI File (it does not start with MThd)");
  }
  const uint32_t headerLength = BigEndian(bytes, 4, 4);
  if (headerLength < 6) throw std::runtime_error("MIDI file header is too short");
  if (headerLength > bytes.size() - 8) {
    throw std::runtime_error("MIDI file header runs past the end of the file");
  }
  const uint32_t format = BigEndian(bytes, 8, 2);
  const uint32_t trackCount = BigEndian(bytes, 10, 2);
  const uint16_t division = static_cast<uint16_t>(BigEndian(bytes, 12, 2));
  if (format > 1) {
    throw std::runtime_error("MIDI file format " + std::to_string(format) +
                             " is not supported (only 0 and 1)");
  }
  if (format == 0 && trackCount != 1) {
    throw std::runtime_error("a format 0 MIDI file has one track; this one declares " +
                             std::to_string(trackCount));
  }

  std::vector<TrackEvent> events;
  std::vector<TempoChange> tempos;
  size_t pos = 8 + headerLength;
  // `found` counts only MTrk chunks, so the loop runs past other chunks until the declared number
  // of tracks is read.
  for (uint32_t found = 0; found < trackCount;) {
    if (bytes.size() - pos < 8) {
      throw std::runtime_error("MIDI file ends before track " + std::to_string(found + 1) + " of " +
                               std::to_string(trackCount));
    }
    const bool isTrack = std::memcmp(bytes.data() + pos, "MTrk", 4) == 0;
    const uint32_t length = BigEndian(bytes, pos + 4, 4);
    pos += 8;
    // pos never exceeds the file size here, so the subtraction cannot wrap.
    if (length > bytes.size() - pos) {
      throw std::runtime_error(isTrack ? "MIDI file track " + std::to_string(found + 1) +
                                             " runs past the end of the file"
                                       : std::string("a chunk of the MIDI file runs past its end"));
    }
    // Chunks of other types are skipped, as readers of the format must.
    if (isTrack) {
      ++found;
      // Gets the file offset of the track data for error messages, and a track number counting
      // from 1.
      TrackReader(bytes.subspan(pos, length), pos, static_cast<int>(found)).Read(events, tempos);
    }
    pos += length;
  }

  // Tracks were read one after the other; a stable sort keeps track order for equal ticks.
  std::stable_sort(events.begin(), events.end(),
                   [](const TrackEvent& a, const TrackEvent& b) { return a.tick < b.tick; });
  // Built only after all tracks are read, so a tempo change in any track times the events of every
  // track.
  const TickClock clock(division, std::move(tempos));
  std::vector<TimedMidiMessage> messages;
  messages.reserve(events.size());
  for (TrackEvent& event : events) {
    messages.push_back({clock.SecondsAt(event.tick), std::move(event.bytes)});
  }
  return messages;
}

std::vector<TimedMidiMessage> ReadStandardMidiFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  try {
    return ReadStandardMidiFile(bytes);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// The text is split at every colon, so "1:60" gives 2 fields and fails. For example,
// "0.5:60:100:1.5" gives time 0.5 s, note 60, velocity 100 and length 1.5 s. Velocity starts at 1
// because a note on with velocity 0 acts as a note off.
NoteOption ParseNoteOption(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() != 4) throw std::invalid_argument("expected TIME:NOTE:VELOCITY:LENGTH");
  NoteOption note;
  if (!ParseDouble(fields[0], &note.time) || note.time < 0 || note.time > kLongestNoteTime) {
    throw std::invalid_argument("TIME must be a number of seconds from 0 to 86400");
  }
  if (!ParseInt(fields[1], &note.note) || note.note < 0 || note.note > 127) {
    throw std::invalid_argument("NOTE must be a whole number from 0 to 127");
  }
  if (!ParseInt(fields[2], &note.velocity) || note.velocity < 1 || note.velocity > 127) {
    throw std::invalid_argument("VELOCITY must be a whole number from 1 to 127");
  }
  if (!ParseDouble(fields[3], &note.length) || !(note.length > 0) ||
      note.length > kLongestNoteTime) {
    throw std::invalid_argument("LENGTH must be a number of seconds above 0 and at most 86400");
  }
  return note;
}

// 0x90 and 0x80 are note on and note off on channel 1. The note above gives 90 3C 64 at 0.5 s and
// 80 3C 00 at 2.0 s.
std::vector<TimedMidiMessage> NoteMessages(const NoteOption& note) {
  const auto key = static_cast<uint8_t>(note.note);
  return {{note.time, {0x90, key, static_cast<uint8_t>(note.velocity)}},
          {note.time + note.length, {0x80, key, 0}}};
}

std::vector<TimedMidiPacket> MidiPacketsAt(std::span<const TimedMidiMessage> messages,
                                           double sampleRate) {
  std::vector<TimedMidiPacket> packets;
  for (const TimedMidiMessage& message : messages) {
    // Times far past any signal stay representable.
    const int64_t sampleTime = std::llround(std::clamp(message.seconds * sampleRate, 0.0, 1e18));
    // With 4-byte packets, a 10-byte SysEx becomes packets of 4, 4 and 2 bytes at the same sample
    // time. The stable sort below keeps them, and messages at equal times, in order.
    for (size_t at = 0; at < message.bytes.size(); at += kMaxPacketBytes) {
      TimedMidiPacket packet;
      packet.sampleTime = sampleTime;
      const size_t count = std::min(kMaxPacketBytes, message.bytes.size() - at);
      packet.packet.length = static_cast<uint32_t>(count);
      std::copy_n(message.bytes.begin() + static_cast<ptrdiff_t>(at), count, packet.packet.data);
      packets.push_back(packet);
    }
  }
  std::stable_sort(packets.begin(), packets.end(),
                   [](const TimedMidiPacket& a, const TimedMidiPacket& b) {
                     return a.sampleTime < b.sampleTime;
                   });
  return packets;
}

}  // namespace host
