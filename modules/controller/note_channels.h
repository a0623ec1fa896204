// What the controllers make of incoming notes: monophonic note channels (pitch, gate and velocity
// with a note-priority rule; the Kavlan has two) and groups of eight gates that follow eight
// consecutive notes, each gate optionally a fixed-length trigger and every second one optionally
// the accent of its neighbour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "modules/shared/held_notes.h"

namespace controller {

inline constexpr int kNoteCount = 128;
inline constexpr int kGatesPerGroup = 8;
inline constexpr int kAccentsPerGroup = 4;

enum NotePriority : int32_t { kPriorityNewest = 0, kPriorityLowest = 1, kPriorityHighest = 2 };

// A monophonic channel: the held notes with their arrival, and the note the priority picks.
class NoteChannel {
 public:
  void Reset();

  void NoteOn(int note, float velocity, int32_t priority);
  void NoteOff(int note, int32_t priority);
  // Every held note released in ascending order, then the gate closed (a changed MIDI channel,
  // All Notes Off).
  void ReleaseAll(int32_t priority);
  // All Sound Off: nothing held, the gate closed and the pitch back to note 0.
  void Silence();

  float Note() const { return note_; }
  float Velocity() const { return velocity_; }
  bool Gate() const { return gate_; }
  int32_t Held() const { return held_.Count(); }

 private:
  // The held note that the priority picks; -1 when none is held.
  int Pick(int32_t priority) const;

  float note_ = 0.0f;
  float velocity_ = 0.0f;
  bool gate_ = false;
  modules::HeldNotes held_;
};

// Trigger lengths in samples; -1 holds the gate until its note off.
inline constexpr int32_t kHoldUntilNoteOff = -1;

struct GateGroupSettings {
  int32_t midiChannel = 0;  // 0 off, 1..16
  int32_t baseNote = 0;
  std::array<int32_t, kGatesPerGroup> length{};
  std::array<bool, kAccentsPerGroup> accent{};

  bool operator==(const GateGroupSettings&) const = default;
};

class GateGroup {
 public:
  void Reset();

  // k = note - base, 0..7. An accented even gate also fires its odd neighbour from velocity 64.
  void NoteOn(int k, int velocity, const GateGroupSettings& settings);
  void NoteOff(int k, const GateGroupSettings& settings);
  void AllOff();

  // The samples until the first running trigger ends; -1 when none runs.
  int32_t NextExpiry() const;
  // Runs every trigger on by `samples`; one that reaches 0 closes its gate.
  void CountDown(int32_t samples);

  bool On(int k) const { return on_[static_cast<size_t>(k)] != 0; }
  int32_t Remaining(int k) const { return remaining_[static_cast<size_t>(k)]; }
  // Gate k in bit k.
  uint8_t Bits() const;

 private:
  void Fire(int k, const GateGroupSettings& settings);

  std::array<uint8_t, kGatesPerGroup> on_{};
  std::array<int32_t, kGatesPerGroup> remaining_{};
};

}  // namespace controller
