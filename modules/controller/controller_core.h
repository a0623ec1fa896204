// The signal path shared by the Kavlan and Vintor controllers: host MIDI, host transport and up to
// eight audio inputs become the frames of a gate expander. A description of the hardware (frame
// layout, gate groups, note channels, CV byte inputs) is all that differs between the two.
//
// The core cuts each block itself: at every due event, at every MIDI clock and where a running
// trigger ends, so that everything takes effect at its own sample whatever the host's block size.
// Before every slice and every routed event it asks its host for the current settings, so
// parameter changes act as soon as the audio thread sees them. Nothing is allocated after
// construction.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "modules/controller/midi_clock.h"
#include "modules/controller/midi_out.h"
#include "modules/controller/note_channels.h"
#include "modules/expander/controller_frame.h"
#include "modules/expander/expander_words.h"
#include "modules/expander/serial_midi.h"

namespace controller {

inline constexpr int kMaxNoteChannels = 2;
inline constexpr int kMaxGateGroups = 6;
inline constexpr int kControllerInputs = 8;

// What the hardware offers.
struct ControllerKind {
  expander::FrameLayout layout;
  int gateGroups;
  int noteChannels;
  int cvInputs;
  int lastTestPattern;
};
inline constexpr ControllerKind kKavlanKind{expander::FrameLayout::kKavlan, 5, 2, 5, 5};
inline constexpr ControllerKind kVintorKind{expander::FrameLayout::kVintor, 6, 0, 0, 4};

struct NoteChannelSettings {
  int32_t midiChannel = 0;  // 0 off, 1..16
  int32_t rangeMin = 0;
  int32_t rangeMax = 0;
  int32_t gateOutput = 0;      // 0 off, 1..5 a whole byte, 6..45 gate bit - 6
  int32_t velocityOutput = 0;  // 0 off, 1..5 a byte
  int32_t priority = kPriorityNewest;
};

// Every setting the controller reads from its parameters.
struct ControllerSettings {
  std::array<int32_t, expander::kMaxFrameBytes> outputs{};  // "Output k"
  int32_t testSignal = 0;
  std::array<NoteChannelSettings, kMaxNoteChannels> noteChannels{};
  std::array<GateGroupSettings, kMaxGateGroups> groups{};
  std::array<uint8_t, 3> rawBytes{};
  int32_t rawByteCount = 1;
  bool send = false;
  MidiOutSettings midiOut;
  int32_t midiOutOutput = 0;  // gate bit of stream 0
  ClockSettings clock;
  int32_t thruPair = -1;  // inputs 2p and 2p + 1; -1 off
  std::array<int32_t, expander::kControllerCvInputs> cvInput{-1, -1, -1, -1, -1};  // -1 off
  std::array<bool, expander::kControllerCvInputs> cvBipolar{};
  std::array<int32_t, expander::kControllerGateInputs> gateInputs{};  // 0 off, else gate + 1
  int32_t interfaceCategory = 0;
  double sampleRate = 0.0;
};

// One event of the host's MIDI queue.
struct ControllerEvent {
  bool sysEx = false;
  uint8_t status = 0;  // without its channel bits
  uint8_t channel = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  std::span<const uint8_t> body;  // SysEx: the bytes after 0xF0, 0xF7 included
};

// What the core needs from the module around it.
class ControllerHost {
 public:
  virtual void ReadSettings(ControllerSettings& settings) = 0;
  // False while nothing ReadSettings reads has changed since it last ran.
  virtual bool SettingsChanged() { return true; }
  // The sample time of the next waiting event; false when none waits.
  virtual bool NextEventTime(uint32_t& time) = 0;
  // Takes the next waiting event, after the module's scripts have seen it.
  virtual bool TakeEvent(ControllerEvent& event) = 0;

 protected:
  ~ControllerHost() = default;
};

class ControllerCore {
 public:
  explicit ControllerCore(const ControllerKind& kind);
  ControllerCore(const ControllerCore&) = delete;
  ControllerCore& operator=(const ControllerCore&) = delete;

  void Reset();

  // Once per block, before anything else of it: transport start and stop. The settings are read
  // first, so the first block of a playing host starts the clock as every later start does.
  void PreRender(const ControllerTransport& transport, ControllerHost& host);
  // `inputs`: the eight host inputs; left and right the two word outputs.
  void Render(ControllerHost& host, const float* const* inputs, float* left, float* right,
              uint32_t frames);
  // One event as the host sent it: MIDI out first, then notes and controllers.
  void Route(const ControllerEvent& event, ControllerHost& host);
  // "Don't Panic": All Sound Off on every channel, routed as if the host had sent it.
  void Panic(ControllerHost& host);

  // The display bytes of the last frame encoded; false when no frame was encoded yet (test
  // patterns leave it alone).
  bool DisplayBytes(std::array<uint8_t, expander::kMaxFrameBytes>& bytes) const;

  const ControllerKind& Kind() const { return kind_; }
  const ControllerSettings& Settings() const { return settings_; }
  const NoteChannel& Channel(int c) const { return channels_[static_cast<size_t>(c)]; }
  const GateGroup& Group(int g) const { return groups_[static_cast<size_t>(g)]; }
  const MidiOut& Out() const { return midiOut_; }
  const MidiClock& Clock() const { return clock_; }
  expander::MidiSerialStreams& Streams() { return streams_; }
  // The base bytes a slice starts from, each 0..255.
  expander::FrameBytes BaseBytes() const;

 private:
  void ReadAndApply(ControllerHost& host);
  void BeginSlice();
  void EncodeSlice(const float* const* inputs, uint32_t offset, float* left, float* right,
                   uint32_t frames);
  void NotesAndControllers(const ControllerEvent& event);
  void DeliverDue(ControllerHost& host, uint32_t upTo, bool all);

  const ControllerKind kind_;
  ControllerSettings settings_;
  std::array<NoteChannel, kMaxNoteChannels> channels_;
  std::array<GateGroup, kMaxGateGroups> groups_;
  MidiOut midiOut_;
  MidiClock clock_;
  expander::MidiSerialStreams streams_;
  expander::ControllerTestPattern testPattern_;
  bool previousSend_ = false;
  bool encoded_ = false;
  expander::FrameWords last_;
};

}  // namespace controller
