// CV To MIDI's signal processing: per side, the side's own input is a pitch and controller
// voltage and the other side's input a gate; notes and control changes come out as MIDI
// messages to a sink, at most one note change and one controller value per message interval.
// The audio passes through. A note ends on the channel it started on, whatever the channel is
// by then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace QvrlMirelockCVToMIDI {

inline constexpr int kCVToMIDISideCount = 2;
inline constexpr uint8_t kNoNote = 255;
inline constexpr uint8_t kNoteVelocity = 64;

enum class NoteOnMode : uint32_t { kContinuous = 0, kGateOnly, kGated };
enum class NoteOffMode : uint32_t { kNone = 0, kNormal, kLegato };

// One side's settings as the parameters give them.
struct CVToMIDISideParameters {
  bool enabled = true;
  uint32_t channel = 1;  // 1-16
  bool ccEnabled = false;
  uint32_t ccNumber = 1;
  float ccMin = -1.0f;
  float ccMax = 1.0f;
  bool noteEnabled = false;
  NoteOnMode noteOnMode = NoteOnMode::kContinuous;
  NoteOffMode noteOffMode = NoteOffMode::kNormal;
  bool gateCloseNoteOff = true;
  float pitchCentre = 48.0f;
  float pitchSlope = 48.0f;
  float gateThreshold = 0.01f;
  float maxNoteLengthMs = 0.0f;  // 0: notes never end by length
  float maxRate = 1000.0f;       // Hz, 10-1000
};

struct CVToMIDIParameters {
  std::array<CVToMIDISideParameters, kCVToMIDISideCount> side;
};

// Where the messages go: sample index within the slice, status (with channel), two data bytes.
class MIDIMessageSink {
 public:
  virtual void SendMIDI(uint32_t sample, uint8_t status, uint8_t data1, uint8_t data2) = 0;

 protected:
  ~MIDIMessageSink() = default;
};

// A note for a voltage: x × slope + centre, rounded half up by truncation, within 0..127.
uint8_t NoteFor(float x, float slope, float centre);
// A controller value: (x − min) × scale, rounded the same way, within 0..127.
uint8_t ControllerFor(float x, float min, float scale);

class CVToMIDICore {
 public:
  CVToMIDICore() = default;
  CVToMIDICore(const CVToMIDICore&) = delete;
  CVToMIDICore& operator=(const CVToMIDICore&) = delete;

  void Init(double sampleRate) { sampleRate_ = sampleRate; }
  // Forgets every sounding note (without ending it) and every last value.
  void Reset();
  // Once per block.
  void PreRender(const CVToMIDIParameters& parameters);

  // Inputs onto outputs (an output may share its own input's buffer), messages to the sink.
  void ProcessSlice(const float* const inputs[kCVToMIDISideCount],
                    float* const outputs[kCVToMIDISideCount], uint32_t frames,
                    MIDIMessageSink& sink);

  // The sounding note of a side, kNoNote when none.
  uint8_t CurrentNote(int side) const { return state_[static_cast<size_t>(side)].currentNote; }

 private:
  struct SideConfig {
    bool enabled = false;
    uint8_t channel = 0;  // 0-15
    bool ccEnabled = false;
    uint8_t ccNumber = 0;
    float ccMin = 0;
    float ccScale = 0;
    bool noteEnabled = false;
    NoteOnMode noteOnMode = NoteOnMode::kContinuous;
    NoteOffMode noteOffMode = NoteOffMode::kNone;
    bool gateCloseNoteOff = false;
    float pitchCentre = 0;
    float pitchSlope = 0;
    float gateThreshold = 0;
    uint32_t maxNoteLength = 0;  // samples
    uint32_t interval = 0;       // samples between messages
  };
  struct SideState {
    uint8_t currentNote = kNoNote;
    uint8_t currentChannel = 0;  // the channel the sounding note started on
    uint8_t lastNote = kNoNote;
    uint8_t lastCC = kNoNote;
    uint32_t holdOff = 0;
    uint32_t lengthLeft = 0;
    uint32_t ccLeft = 0;
    bool gateOpen = false;
  };
  struct Side;  // one side's routine over a slice

  void ProcessSide(int side, const float* own, const float* gate, float* out, uint32_t frames,
                   MIDIMessageSink& sink);

  double sampleRate_ = 48000.0;
  std::array<SideConfig, kCVToMIDISideCount> config_{};
  std::array<SideState, kCVToMIDISideCount> state_{};
};

}  // namespace QvrlMirelockCVToMIDI
