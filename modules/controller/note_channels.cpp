/*
 * Turns incoming notes into monophonic pitch, gate and velocity per NoteChannel, where the
 * held-note list decides which note sounds after each press or release. GateGroup turns notes into
 * per-gate on flags with trigger countdowns. The caller opens and closes gates by note index, then
 * uses NextExpiry and CountDown to close fixed-length triggers on the right sample.
 */
#include "modules/controller/note_channels.h"

#include <algorithm>

namespace controller {

void NoteChannel::Reset() {
  *this = NoteChannel();
}

int NoteChannel::Pick(int32_t priority) const {
  switch (priority) {
    case kPriorityLowest:
      return held_.Lowest();
    case kPriorityHighest:
      return held_.Highest();
    default:
      return held_.Newest();
  }
}

void NoteChannel::NoteOn(int note, float velocity, int32_t priority) {
  const int n = std::clamp(note, 0, kNoteCount - 1);
  held_.Press(n);
  int chosen = n;
  // With newest priority, or only one note held, the pressed note always sounds. Lowest and
  // highest may keep an older note: with lowest priority, 40 held and 45 pressed, the pitch stays
  // 40.
  if (held_.Count() > 1 && (priority == kPriorityLowest || priority == kPriorityHighest)) {
    chosen = Pick(priority);
  }
  // The velocity is the latest note's even when another note is chosen.
  velocity_ = velocity;
  note_ = static_cast<float>(chosen);
  gate_ = true;
}

void NoteChannel::NoteOff(int note, int32_t priority) {
  held_.Release(std::clamp(note, 0, kNoteCount - 1));
  // After a release the priority picks from the remaining notes; only a different pitch
  // retriggers, and it keeps the last velocity.
  const int fallback = Pick(priority);
  if (fallback < 0) {
    gate_ = false;  // the pitch stays where it was
    return;
  }
  if (static_cast<float>(fallback) != note_) NoteOn(fallback, velocity_, priority);
}

void NoteChannel::ReleaseAll(int32_t priority) {
  for (int n = 0; n < kNoteCount; ++n) {
    // Releasing one note at a time lets each NoteOff retrigger a remaining note before the gate
    // finally closes.
    if (held_.IsHeld(n)) NoteOff(n, priority);
  }
  held_.Clear();
  gate_ = false;
}

void NoteChannel::Silence() {
  held_.Clear();
  gate_ = false;
  note_ = 0.0f;
}

void GateGroup::Reset() {
  on_.fill(0);
  remaining_.fill(0);
}

void GateGroup::Fire(int k, const GateGroupSettings& settings) {
  on_[static_cast<size_t>(k)] = 1;
  // The length is stored as set, so a hold length of -1 is never counted down.
  remaining_[static_cast<size_t>(k)] = settings.length[static_cast<size_t>(k)];
}

void GateGroup::NoteOn(int k, int velocity, const GateGroupSettings& settings) {
  if (k < 0 || k >= kGatesPerGroup) return;
  Fire(k, settings);
  // For example, k 2 with accent[1] set also fires gate 3.
  if (k % 2 == 0 && settings.accent[static_cast<size_t>(k / 2)] && velocity >= 64) {
    Fire(k + 1, settings);
  }
}

void GateGroup::NoteOff(int k, const GateGroupSettings& settings) {
  if (k < 0 || k >= kGatesPerGroup) return;
  on_[static_cast<size_t>(k)] = 0;
  // The accent closes with its main gate whatever the velocity that opened them.
  if (k % 2 == 0 && settings.accent[static_cast<size_t>(k / 2)])
    on_[static_cast<size_t>(k + 1)] = 0;
}

void GateGroup::AllOff() {
  on_.fill(0);
}

int32_t GateGroup::NextExpiry() const {
  int32_t next = -1;
  for (size_t k = 0; k < on_.size(); ++k) {
    // Gates held until their note-off (remaining -1) and closed gates are skipped.
    if (on_[k] != 0 && remaining_[k] > 0 && (next < 0 || remaining_[k] < next))
      next = remaining_[k];
  }
  return next;
}

void GateGroup::CountDown(int32_t samples) {
  for (size_t k = 0; k < on_.size(); ++k) {
    if (on_[k] == 0 || remaining_[k] <= 0) continue;
    // Clamped at 0, so a slice longer than the remaining time still closes the gate.
    remaining_[k] = std::max(remaining_[k] - samples, 0);
    if (remaining_[k] == 0) on_[k] = 0;
  }
}

uint8_t GateGroup::Bits() const {
  uint8_t bits = 0;
  for (size_t k = 0; k < on_.size(); ++k) {
    // For example, gates 0 and 3 open give 0x09.
    if (on_[k] != 0) bits |= static_cast<uint8_t>(1u << k);
  }
  return bits;
}

}  // namespace controller
