// The notes held on a monophonic channel, for note priority. Each held note keeps its arrival
// stamp, a count of the notes that came, so that "Newest" falls back to the latest note still
// held; a stamp taken from the held count would repeat after a release and tie two notes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace modules {

class HeldNotes {
 public:
  static constexpr int kNoteCount = 128;

  // True when the note was not held before; a note held again keeps its first stamp.
  bool Press(int note);
  // True when the note was held.
  bool Release(int note);
  void Clear();

  bool IsHeld(int note) const { return stamp_[Index(note)] != 0; }
  int32_t Count() const { return count_; }

  // The held note each rule picks; -1 when none is held.
  int Newest() const;
  int Lowest() const;
  int Highest() const;

 private:
  static size_t Index(int note);

  // Stamps 1, 2, ... in the order of arrival (never running over); 0 for a note not held.
  std::array<uint64_t, kNoteCount> stamp_{};
  uint64_t lastStamp_ = 0;
  int32_t count_ = 0;
};

}  // namespace modules
