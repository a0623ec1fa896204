/*
 * Keeps one nonzero arrival stamp per held note in a 128-slot table, and answers note priority by
 * scanning it: the largest stamp for Newest, the first or last held slot for Lowest and Highest.
 */
#include "modules/shared/held_notes.h"

#include <algorithm>

namespace modules {

size_t HeldNotes::Index(int note) {
  // Out-of-range notes share an end slot: -5 reads as note 0, and 200 as note 127.
  return static_cast<size_t>(std::clamp(note, 0, kNoteCount - 1));
}

bool HeldNotes::Press(int note) {
  uint64_t& stamp = stamp_[Index(note)];
  if (stamp != 0) return false;
  stamp = ++lastStamp_;
  ++count_;
  return true;
}

bool HeldNotes::Release(int note) {
  uint64_t& stamp = stamp_[Index(note)];
  if (stamp == 0) return false;
  stamp = 0;
  // Stamps start again at 1 once nothing is held, because they are only compared among held notes.
  if (--count_ == 0) lastStamp_ = 0;
  return true;
}

void HeldNotes::Clear() {
  stamp_.fill(0);
  lastStamp_ = 0;
  count_ = 0;
}

int HeldNotes::Newest() const {
  int picked = -1;
  for (int n = 0; n < kNoteCount; ++n) {
    const uint64_t stamp = stamp_[static_cast<size_t>(n)];
    if (stamp != 0 && (picked < 0 || stamp > stamp_[static_cast<size_t>(picked)])) picked = n;
  }
  return picked;
}

int HeldNotes::Lowest() const {
  for (int n = 0; n < kNoteCount; ++n) {
    if (stamp_[static_cast<size_t>(n)] != 0) return n;
  }
  return -1;
}

int HeldNotes::Highest() const {
  for (int n = kNoteCount - 1; n >= 0; --n) {
    if (stamp_[static_cast<size_t>(n)] != 0) return n;
  }
  return -1;
}

}  // namespace modules
