// Standard MIDI Files from hand-built bytes, --note texts, and packets at sample times.
#include "host/core/midi_input.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/midi_file_bytes.h"

namespace {

using testsupport::Append;
using testsupport::ByteList;
using testsupport::File;
using testsupport::Header;
using testsupport::Track;
using testsupport::U32;

// One expected message: its time in seconds and its raw bytes, status byte included.
struct Expected {
  double seconds;
  ByteList bytes;
};

// The sizes are asserted first so that the loop below never indexes past either vector. Times may
// differ by 1e-9 s, and each failure prints the message's index.
void ExpectMessages(const std::vector<host::TimedMidiMessage>& got,
                    const std::vector<Expected>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].seconds, expected[i].seconds, 1e-9) << i;
    EXPECT_EQ(got[i].bytes, expected[i].bytes) << i;
  }
}

// Worked times: delta 0x60 is 96 ticks, which is 0.5 s here. The VLQ 0x81 0x40 is 1*128+64 = 192
// ticks, so the last event lands at 1.0 + 1.0 = 2.0 s. Running status after 0xC3 takes one data
// byte per event, not two.
TEST(MidiFileTest, RunningStatusCarriesTheStatusToLaterEvents) {
  // 96 ticks per quarter at the default 120 BPM: 96 ticks are half a second.
  const ByteList file = File(Header(0, 1, 96), {Track({
                                                   0x00, 0x90, 60, 100,  // note on
                                                   0x60, 62,   90,       // running status
                                                   0x60, 0x80, 60, 0,    // note off
                                                   0x00, 62,   0,        // running status
                                                   0x00, 0xC3, 5,        // one data byte
                                                   0x81, 0x40, 7,        // 192 ticks later
                                               })});
  ExpectMessages(host::ReadStandardMidiFile(file), {{0.0, {0x90, 60, 100}},
                                                    {0.5, {0x90, 62, 90}},
                                                    {1.0, {0x80, 60, 0}},
                                                    {1.0, {0x80, 62, 0}},
                                                    {1.0, {0xC3, 5}},
                                                    {2.0, {0xC3, 7}}});
}

TEST(MidiFileTest, TempoChangesAnywhereInAFormat1FileTimeEveryTrack) {
  // Track 1 halves the quarter at tick 96 (0.5 s); track 2 has the notes.
  const ByteList conductor = Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,    // 500000 µs
                                    0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90});  // 250000 µs
  const ByteList notes = Track({0x60, 0x90, 60, 100,                             // tick 96: 0.5 s
                                0x60, 0x80, 60, 0,                               // tick 192: 0.75 s
                                0x00, 0xFF, 0x01, 0x02, 'h', 'i',  // text: not a message
                                0x83, 0x00, 0x90, 61, 1});         // tick 576: 0.75 + 1.0
  // A chunk of another type between the tracks is skipped.
  ByteList alien = {'X', 'T', 'r', 'a', 0, 0, 0, 2, 1, 2};
  // The file is built by hand so that the foreign chunk sits between the tracks; the header's
  // track count of 2 counts only the MTrk chunks.
  ByteList file = Header(1, 2, 96);
  Append(file, conductor);
  Append(file, alien);
  Append(file, notes);
  ExpectMessages(host::ReadStandardMidiFile(file),
                 {{0.5, {0x90, 60, 100}}, {0.75, {0x80, 60, 0}}, {1.75, {0x90, 61, 1}}});
}

// Equal ticks keep file order within a track and put earlier tracks first, so the merge across
// tracks must be stable.
TEST(MidiFileTest, EventsAtTheSameTickKeepTrackOrder) {
  const ByteList file = File(
      Header(1, 2, 480), {Track({0x00, 0xB0, 1, 1, 0x00, 0xB0, 1, 2}), Track({0x00, 0xB0, 1, 3})});
  ExpectMessages(host::ReadStandardMidiFile(file),
                 {{0, {0xB0, 1, 1}}, {0, {0xB0, 1, 2}}, {0, {0xB0, 1, 3}}});
}

// The high byte 0xE7 read as a signed byte is -25, which gives 25 frames per second, and 40 ticks
// per frame give 1000 ticks a second. The VLQ 0x87 0x68 is 7*128+104 = 1000 ticks, which is 1.0 s,
// even though the tempo event says 1000000 µs per quarter.
TEST(MidiFileTest, SmpteDivisionCountsFramesNotQuarters) {
  // 25 frames per second, 40 ticks per frame: 1000 ticks a second; tempo events do not apply.
  const ByteList file =
      File(Header(0, 1, static_cast<uint16_t>((0xE7 << 8) | 40)),
           {Track({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x87, 0x68, 0x90, 1, 1})});
  ExpectMessages(host::ReadStandardMidiFile(file), {{1.0, {0x90, 1, 1}}});
}

// Expectations: an F0 event gets F0 put before its 5 counted bytes, making a 6-byte message. A
// SysEx event is not used as running status, so 0x90 is written again. Delta 0x30 is 48 ticks,
// which is 0.25 s. The F7 escape's bytes are passed on as they are, with no F0 added, and a
// zero-length escape yields no message.
TEST(MidiFileTest, SysExInBothFormsBecomesFourBytePacketsAtOneTime) {
  const ByteList file =
      File(Header(0, 1, 96),
           {Track({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // complete SysEx, F0 implied
                   0x00, 0x90, 60,   1,                             // running status starts here
                   0x30, 0xF0, 0x03, 0x43, 0x12, 0x00,              // SysEx begun ...
                   0x00, 0xF7, 0x03, 0x07, 0x08, 0xF7,  // ... and continued as an escape
                   0x00, 0xF7, 0x00})});                // an empty escape: nothing
  const std::vector<host::TimedMidiMessage> messages = host::ReadStandardMidiFile(file);
  ExpectMessages(messages, {{0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                            {0, {0x90, 60, 1}},
                            {0.25, {0xF0, 0x43, 0x12, 0x00}},
                            {0.25, {0x07, 0x08, 0xF7}}});

  // At 48000 samples a second, 0.25 s is sample 12000. Each packet holds at most 4 bytes, so the
  // 6-byte SysEx becomes packets of 4 and 2 at the same sample time, in order.
  const std::vector<host::TimedMidiPacket> packets = host::MidiPacketsAt(messages, 48000);
  struct Packet {
    int64_t time;
    ByteList bytes;
  };
  const std::vector<Packet> expected = {{0, {0xF0, 0x7E, 0x7F, 0x09}},
                                        {0, {0x01, 0xF7}},
                                        {0, {0x90, 60, 1}},
                                        {12000, {0xF0, 0x43, 0x12, 0x00}},
                                        {12000, {0x07, 0x08, 0xF7}}};
  ASSERT_EQ(packets.size(), expected.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].sampleTime, expected[i].time) << i;
    const hostapi::MidiPacket& p = packets[i].packet;
    EXPECT_EQ(ByteList(p.data, p.data + p.length), expected[i].bytes) << i;
  }
}

// Without an end-of-track event, the track ends at its chunk length. With one, the note-on that
// follows it inside the chunk is dropped, so nothing is read.
TEST(MidiFileTest, AMissingEndOfTrackIsAcceptedAndDataAfterItIgnored) {
  const ByteList noEnd = File(Header(0, 1, 96), {Track({0x00, 0x90, 1, 1}, false)});
  ExpectMessages(host::ReadStandardMidiFile(noEnd), {{0, {0x90, 1, 1}}});
  const ByteList after =
      File(Header(0, 1, 96), {Track({0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 1, 1}, false)});
  EXPECT_TRUE(host::ReadStandardMidiFile(after).empty());
}

struct BadFile {
  const char* name;
  ByteList bytes;
  // Compared as a substring of what() only, so the rest of the wording may change.
  const char* message;  // part of the error text
};

TEST(MidiFileTest, MalformedFilesAreRejectedNamingTheFault) {
  const ByteList good = File(Header(0, 1, 96), {Track({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0})});
  // Dropping the last byte leaves the track's declared length longer than the file.
  ByteList cut = good;
  cut.pop_back();
  ByteList longTrack = good;
  // The header chunk takes bytes 0-13 and "MTrk" bytes 14-17, so byte 21 is the low byte of the
  // track's length; 0x7F makes it 127, far beyond the file.
  longTrack[21] = 0x7F;  // the track's length, beyond the file
  // Less obvious cases: a meta event clears running status, so bare data bytes after it are
  // refused. The fourth length byte 0x80 still has its continuation bit set. 0x80 appears where a
  // data byte was expected. 0xF8 is a real-time status, which is not allowed in a track.
  const BadFile cases[] = {
      {"empty", {}, "not a Standard MIDI File"},
      {"other file", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "not a Standard MIDI File"},
      {"truncated", cut, "track 1 runs past the end of the file"},
      {"track length", longTrack, "track 1 runs past the end of the file"},
      {"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1}, "header is too short"},
      {"header past end", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "header runs past"},
      {"format 2", File(Header(2, 1, 96), {Track({})}), "format 2"},
      {"format 0, 2 tracks", File(Header(0, 2, 96), {Track({}), Track({})}), "one track"},
      {"missing track", File(Header(1, 2, 96), {Track({})}), "ends before track 2 of 2"},
      {"division 0", File(Header(0, 1, 0), {Track({})}), "time division of 0"},
      {"bad SMPTE", File(Header(0, 1, 0xE500), {Track({})}), "SMPTE"},
      {"no running status", File(Header(0, 1, 96), {Track({0x00, 60, 100})}), "no running status"},
      {"meta cancels running status",
       File(Header(0, 1, 96), {Track({0x00, 0x90, 1, 1, 0x00, 0xFF, 0x01, 0x00, 0x00, 1, 1})}),
       "no running status"},
      {"long number", File(Header(0, 1, 96), {Track({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 1, 1})}),
       "longer than 4 bytes"},
      {"message cut short", File(Header(0, 1, 96), {Track({0x00, 0x90, 60, 0x80, 0x3C, 0x00})}),
       "cut short"},
      {"event past track", File(Header(0, 1, 96), {Track({0x00, 0x90, 60}, false)}),
       "runs past the end of the track"},
      {"sysex past track", File(Header(0, 1, 96), {Track({0x00, 0xF0, 0x10, 1, 2}, false)}),
       "runs past the end of the track"},
      {"tempo length", File(Header(0, 1, 96), {Track({0x00, 0xFF, 0x51, 0x02, 1, 2})}),
       "tempo event of 2 bytes"},
      {"tempo zero", File(Header(0, 1, 96), {Track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})}),
       "tempo of 0"},
      {"real-time status", File(Header(0, 1, 96), {Track({0x00, 0xF8})}), "not allowed"},
      {"delta then end", File(Header(0, 1, 96), {Track({0x00}, false)}), "after a delta time"},
  };
  // Each case must throw std::runtime_error; a case that returns normally is reported by its name.
  for (const BadFile& c : cases) {
    try {
      host::ReadStandardMidiFile(c.bytes);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(MidiFileTest, EveryTruncationIsRejectedWithoutReadingPastTheBuffer) {
  const ByteList file =
      File(Header(1, 2, 96),
           {Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x03, 0x01, 'x'}),
            Track({0x00, 0xF0, 0x03, 1, 2, 0xF7, 0x81, 0x00, 0x90, 1, 2, 0x00, 3, 4, 0x00, 0xF7,
                   0x01, 0xF7})});
  // The full file gives 4 messages: the SysEx, the note-on, its running-status note (3, 4) and the
  // one-byte F7 escape. The tempo and text meta events give none.
  EXPECT_EQ(host::ReadStandardMidiFile(file).size(), 4u);
  // Each prefix is copied to a buffer of its own size, so a read past it is a heap overflow.
  for (size_t size = 0; size < file.size(); ++size) {
    // Every strict prefix, including the empty one, must throw, since each one cuts the header, a
    // chunk length or an event short.
    const ByteList prefix(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
    EXPECT_THROW(host::ReadStandardMidiFile(prefix), std::runtime_error) << size;
  }
}

// The path overload must put the path into its error text, so a user can tell which file failed.
TEST(MidiFileTest, UnreadableFilesNameThePath) {
  try {
    host::ReadStandardMidiFile(std::string("/nonexistent/song.mid"));
    ADD_FAILURE() << "read a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/song.mid"), std::string::npos) << e.what();
  }
}

// TIME and LENGTH are seconds read as floating-point numbers, so "0.5e1" is 5. NOTE 0 and 127 and
// VELOCITY 1 and 127 are accepted limits, and every field is compared exactly.
TEST(NoteOptionTest, GoodNotesParse) {
  struct Case {
    const char* text;
    double time;
    int note;
    int velocity;
    double length;
  };
  const Case cases[] = {
      {"0:60:100:0.5", 0, 60, 100, 0.5},
      {"1.25:0:1:0.001", 1.25, 0, 1, 0.001},
      {"10:127:127:2", 10, 127, 127, 2},
      {"0.5e1:64:64:1e-3", 5, 64, 64, 0.001},
  };
  for (const Case& c : cases) {
    const host::NoteOption note = host::ParseNoteOption(c.text);
    EXPECT_EQ(note.time, c.time) << c.text;
    EXPECT_EQ(note.note, c.note) << c.text;
    EXPECT_EQ(note.velocity, c.velocity) << c.text;
    EXPECT_EQ(note.length, c.length) << c.text;
  }
}

// The rules tested: exactly four fields. TIME must be finite and not negative. NOTE must be a
// whole number from 0 to 127, with no spaces. VELOCITY runs from 1 to 127. LENGTH must be finite
// and above 0. An empty field fails as that field. Errors here are std::invalid_argument, not the
// file reader's std::runtime_error.
TEST(NoteOptionTest, BadNotesSayWhichFieldIsWrong) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "TIME:NOTE:VELOCITY:LENGTH"},
      {"1:60:100", "TIME:NOTE:VELOCITY:LENGTH"},
      {"1:60:100:1:5", "TIME:NOTE:VELOCITY:LENGTH"},
      {"x:60:100:1", "TIME"},
      {"-1:60:100:1", "TIME"},
      {"nan:60:100:1", "TIME"},
      {":60:100:1", "TIME"},
      {"1s:60:100:1", "TIME"},
      {"1:128:100:1", "NOTE"},
      {"1:-1:100:1", "NOTE"},
      {"1:60.5:100:1", "NOTE"},
      {"1: 60:100:1", "NOTE"},
      {"1:60:0:1", "VELOCITY"},
      {"1:60:128:1", "VELOCITY"},
      {"1:60:100:0", "LENGTH"},
      {"1:60:100:-1", "LENGTH"},
      {"1:60:100:inf", "LENGTH"},
      {"1:60:100:", "LENGTH"},
  };
  for (const Case& c : cases) {
    try {
      host::ParseNoteOption(c.text);
      ADD_FAILURE() << "'" << c.text << "' accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << "'" << c.text << "': " << e.what();
    }
  }
}

TEST(NoteOptionTest, ANoteIsAnOnAndAnOffOnChannelOneSortedWithOthersByTime) {
  // A note gives a note-on 0x90 at TIME and a note-off 0x80 with velocity 0 at TIME + LENGTH: here
  // 0.5 s and 1.5 s.
  std::vector<host::TimedMidiMessage> messages = host::NoteMessages({0.5, 60, 100, 1.0});
  ExpectMessages(messages, {{0.5, {0x90, 60, 100}}, {1.5, {0x80, 60, 0}}});
  // A second note starting where the first ends: the off given first stays first.
  for (auto& m : host::NoteMessages({1.5, 62, 90, 0.25})) messages.push_back(m);
  // At 1000 samples a second, seconds times 1000 give sample times: 500, 1500, 1500 and 1750. The
  // sort keeps equal times in the order they were given, so the first note's off at 1500 stays
  // ahead of the second note's on.
  const std::vector<host::TimedMidiPacket> packets = host::MidiPacketsAt(messages, 1000);
  std::vector<std::pair<int64_t, uint8_t>> order;
  // Only the sample time and status byte of each packet are kept, which is enough to check the
  // order.
  for (const auto& p : packets) order.emplace_back(p.sampleTime, p.packet.data[0]);
  EXPECT_EQ(order, (std::vector<std::pair<int64_t, uint8_t>>{
                       {500, 0x90}, {1500, 0x80}, {1500, 0x90}, {1750, 0x80}}));
}

}  // namespace
