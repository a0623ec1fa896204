/*
 * Turns two CV inputs into MIDI note and control-change messages. PreRender converts each side's
 * parameters into a SideConfig: a zero-based channel, a controller scale, and note lengths and
 * message intervals counted in samples. Those counts use the rate set by Init, so Init must come
 * first. ProcessSlice runs each side through the Side routine, which reads its own input as pitch
 * and the other side's input as gate. The routine keeps state across slices in three
 * down-counters: holdOff throttles note changes, lengthLeft ends notes by length, and ccLeft
 * spaces out controller messages.
 */
#include "modules/cvtomidi/cvtomidi_core.h"

#include "modules/shared/finite_samples.h"

#include <algorithm>
#include <cmath>

namespace QvrlMirelockCVToMIDI {
namespace {

constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kControlChange = 0xB0;

// trunc(v) clamped: 127 above 126, 0 at or below 0 (NaN too).
uint8_t SevenBits(float v) {
  // For example, 126.9 gives 126 and 200 gives 127.
  if (v >= 127.0f) return 127;
  // The test is written as a negated comparison so that NaN also lands on 0. The cast below then
  // only sees values from 1 up to 127.
  if (!(v >= 1.0f)) return 0;
  return static_cast<uint8_t>(v);
}

uint32_t Samples(double value) {
  // NaN, zero and negative values give 0 samples. Values at or past the uint32 limit saturate
  // instead of overflowing the cast.
  if (!(value > 0.0)) return 0;
  return value >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(value);
}

}  // namespace

uint8_t NoteFor(float x, float slope, float centre) {
  // Adding 0.5 before truncation rounds to the nearest note. With x 0.25, slope 48 and centre 48
  // the sum is 60.5, giving note 60.
  return SevenBits(x * slope + centre + 0.5f);
}

uint8_t ControllerFor(float x, float min, float scale) {
  // With ccMin -1 and scale 64, x 0 gives 64.5, so the value is 64. x 1 gives 128.5, which is
  // clamped to 127.
  return SevenBits((x - min) * scale + 0.5f);
}

// One side's routine over one slice, with the config and state it works on.
struct CVToMIDICore::Side {
  const SideConfig& c;
  SideState& s;
  MIDIMessageSink& sink;

  void NoteOff(uint32_t i) {
    sink.SendMIDI(i, kNoteOff | s.currentChannel, s.currentNote, 0);
    s.currentNote = kNoNote;
  }

  void NoteChange(uint32_t i, uint8_t n) {
    const bool sounding = s.currentNote != kNoNote;
    // Legato ends the old note after the new one starts, unless it is the same note: that one
    // is struck again, or its Note Off would silence it.
    const bool endFirst = sounding && (c.noteOffMode == NoteOffMode::kNormal ||
                                       (c.noteOffMode == NoteOffMode::kLegato &&
                                        s.currentNote == n && s.currentChannel == c.channel));
    if (endFirst) NoteOff(i);
    const uint8_t old = s.currentNote;
    const uint8_t oldChannel = s.currentChannel;
    sink.SendMIDI(i, kNoteOn | c.channel, n, kNoteVelocity);
    // Each change restarts the hold-off, so the next pitch-driven change waits interval samples.
    s.holdOff = c.interval;
    // The old note's Off goes to the channel it started on. That channel was saved before
    // currentChannel is overwritten below.
    if (!endFirst && old != kNoNote && c.noteOffMode == NoteOffMode::kLegato) {
      sink.SendMIDI(i, kNoteOff | oldChannel, old, 0);
    }
    // A fresh length count starts with each note. A maxNoteLength of 0 leaves the note unlimited,
    // because NoteLengthStep returns early at 0.
    s.lengthLeft = c.maxNoteLength;
    s.currentNote = n;
    s.currentChannel = c.channel;
    s.lastNote = n;
  }

  void NoteLengthStep(uint32_t i) {
    if (s.lengthLeft == 0) return;
    // The count reaches 0 once per note. In NoteOffMode kNone the note keeps sounding, and it is
    // not checked again.
    if (--s.lengthLeft == 0 && c.noteOffMode != NoteOffMode::kNone && s.currentNote != kNoNote) {
      NoteOff(i);
      s.holdOff = c.interval;
    }
  }

  void CCStep(uint32_t i, float x) {
    // A value is sent only when it differs from the last one sent. lastCC starts at 255, which no
    // controller value equals, so the first value always goes out.
    if (s.ccLeft == 0 && c.ccEnabled) {
      const uint8_t v = ControllerFor(x, c.ccMin, c.ccScale);
      if (v != s.lastCC) {
        sink.SendMIDI(i, kControlChange | c.channel, c.ccNumber, v);
        s.lastCC = v;
        s.ccLeft = c.interval;
      }
    }
    // The spacing keeps counting down even while controller messages are disabled.
    if (s.ccLeft != 0) --s.ccLeft;
  }
};

void CVToMIDICore::Reset() {
  state_.fill(SideState{});
}

void CVToMIDICore::PreRender(const CVToMIDIParameters& parameters) {
  for (size_t i = 0; i < config_.size(); ++i) {
    const CVToMIDISideParameters& p = parameters.side[i];
    SideConfig& c = config_[i];
    c.enabled = p.enabled;
    // The channel is clamped to 1..16 and stored zero-based, ready to be ORed into a status byte.
    c.channel = static_cast<uint8_t>(std::clamp<uint32_t>(p.channel, 1, 16) - 1);
    c.ccEnabled = p.ccEnabled;
    c.ccNumber = static_cast<uint8_t>(std::min<uint32_t>(p.ccNumber, 127));
    c.ccMin = p.ccMin;
    const float range = p.ccMax - p.ccMin;
    // Scaling by 128 over the range maps ccMin..ccMax onto 0..128 before the 127 clamp. A range
    // near zero gives scale 0, which pins the controller at 0.
    c.ccScale = std::fabs(range) < 1e-6f ? 0.0f : 128.0f / range;
    c.noteEnabled = p.noteEnabled;
    c.noteOnMode = p.noteOnMode;
    c.noteOffMode = p.noteOffMode;
    c.gateCloseNoteOff = p.gateCloseNoteOff;
    c.pitchCentre = p.pitchCentre;
    c.pitchSlope = p.pitchSlope;
    c.gateThreshold = p.gateThreshold;
    // For example, 250 ms at 48 kHz is 12000 samples.
    c.maxNoteLength = Samples(static_cast<double>(p.maxNoteLengthMs) * 0.001 * sampleRate_);
    // For example, 48000 over 1000 Hz gives 48 samples. A rate of 0 or below leaves no spacing
    // between messages.
    c.interval = p.maxRate > 0.0f ? Samples(sampleRate_ / static_cast<double>(p.maxRate)) : 0;
  }
}

void CVToMIDICore::ProcessSlice(const float* const inputs[kCVToMIDISideCount],
                                float* const outputs[kCVToMIDISideCount], uint32_t frames,
                                MIDIMessageSink& sink) {
  for (int s = 0; s < kCVToMIDISideCount; ++s)
    ProcessSide(s, inputs[s], inputs[1 - s], outputs[s], frames, sink);
}

void CVToMIDICore::ProcessSide(int side, const float* own, const float* gate, float* out,
                               uint32_t frames, MIDIMessageSink& sink) {
  // A NaN or an infinity reads as 0, here and on the way through.
  for (uint32_t i = 0; i < frames; ++i) out[i] = modules::FiniteOrZero(own[i]);
  // From here on the cleaned copy is read, which is also why out may share own's buffer.
  own = out;
  const SideConfig& c = config_[static_cast<size_t>(side)];
  // A disabled side still passes its audio through. It sends nothing and keeps its state,
  // including any sounding note.
  if (!c.enabled) return;
  Side r{c, state_[static_cast<size_t>(side)], sink};
  SideState& s = r.s;

  if (!c.noteEnabled) {
    // Disabling notes ends a sounding note at the start of the slice, unless the off mode is None.
    if (s.currentNote != kNoNote && c.noteOffMode != NoteOffMode::kNone) {
      r.NoteOff(0);
      s.holdOff = c.interval;
    }
    if (c.ccEnabled) {
      for (uint32_t i = 0; i < frames; ++i) r.CCStep(i, own[i]);
    }
    return;
  }

  if (c.noteOnMode == NoteOnMode::kContinuous) {
    for (uint32_t i = 0; i < frames; ++i) {
      const float x = own[i];
      // No pitch is read during hold-off, so the note follows the voltage at most once per
      // interval.
      if (s.holdOff != 0) {
        --s.holdOff;
      } else if (const uint8_t n = NoteFor(x, c.pitchSlope, c.pitchCentre); n != s.lastNote) {
        r.NoteChange(i, n);
      }
      r.NoteLengthStep(i);
      r.CCStep(i, x);
    }
    return;
  }

  const float threshold = c.gateThreshold;
  for (uint32_t i = 0; i < frames; ++i) {
    const float g = modules::FiniteOrZero(gate[i]);
    const float x = own[i];
    if (s.holdOff != 0) --s.holdOff;
    // Opening the gate strikes the current pitch even if it equals the last note. The rest of this
    // sample is then skipped, including the length and controller steps.
    if (!s.gateOpen && g > threshold) {
      s.gateOpen = true;
      r.NoteChange(i, NoteFor(x, c.pitchSlope, c.pitchCentre));
      continue;
    }
    // A gate exactly at the threshold neither opens nor closes.
    if (s.gateOpen && g < threshold) {
      s.gateOpen = false;
      if (c.gateCloseNoteOff && s.currentNote != kNoNote) {
        r.NoteOff(i);
        s.holdOff = c.interval;
      }
      continue;
    }
    // Only Gated mode follows pitch while the gate is open. GateOnly keeps the note taken when the
    // gate opened.
    if (c.noteOnMode == NoteOnMode::kGated && s.gateOpen && s.holdOff == 0) {
      if (const uint8_t n = NoteFor(x, c.pitchSlope, c.pitchCentre); n != s.lastNote)
        r.NoteChange(i, n);
    }
    r.NoteLengthStep(i);
    r.CCStep(i, x);
  }
}

}  // namespace QvrlMirelockCVToMIDI
