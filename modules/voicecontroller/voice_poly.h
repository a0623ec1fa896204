// Polyphony across Voice Controller instances: the Master picks a voice for every note, posts the
// notes into a ring inside its own object and marks the sample at which a batch applies with a
// marker sample on its first output; each Voice reads the markers on its input and copies the
// batch it names out of the Master's ring.
//
// The ring is written by the Master's audio thread and copied by the Voices' audio threads, so
// its slots are atomics: a Voice never reads a torn slot, only (after 64 further items) a newer
// one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace QvrlMirelockVoiceController {

inline constexpr uint32_t kPolyRingSize = 64;
inline constexpr uint32_t kMaxVoices = 16;
inline constexpr uint8_t kPolyAllVoices = 0;  // target of an item meant for every voice

// One posted MIDI message and the voice it is for.
struct PolyItem {
  uint8_t status = 0;  // without channel bits
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  uint8_t target = kPolyAllVoices;
};

// The marker sample of a record: bit pattern 0x40800000 + (record << 16), 4.0 + record / 32.
float MarkerSample(uint32_t record);
// The record a sample marks. Only the exact patterns count: any other value between 2 and 8
// (a loud input the Master passes on, say) is ordinary audio.
std::optional<uint32_t> MarkerRecord(float sample);
// The highest sample the Master passes on through its first output: below every marker.
float MasterPassLimit();

// A batch as a Voice copies it.
struct PolyBatch {
  uint32_t count = 0;
  std::array<PolyItem, kPolyRingSize> items{};
};

// The Master's item ring and its 64 records {first item slot, item count}.
class PolyRing {
 public:
  PolyRing() { Reset(); }
  void Reset();

  // Adds an item to the open batch (opening one). A batch holds at most 64 items: further items
  // of the same sample replace the oldest of it.
  void Post(const PolyItem& item);
  bool BatchOpen() const { return batchCount_ > 0; }
  // Writes the open batch's record; answers its index for the marker.
  uint32_t CloseBatch();
  // Record `record`'s items (any thread).
  void CopyRecord(uint32_t record, PolyBatch& out) const;

 private:
  std::array<std::atomic<uint32_t>, kPolyRingSize> items_;
  std::array<std::atomic<uint64_t>, kPolyRingSize> records_;
  uint32_t itemWrite_ = 0;
  uint32_t recordWrite_ = 0;
  uint32_t batchStart_ = 0;
  uint32_t batchCount_ = 0;
};

// The Master's note bookkeeping: which voice plays which note and which voice is due next.
// What it decides is posted to the ring; the Master's own sound follows through the callbacks
// of the module.
class PolyMaster {
 public:
  PolyMaster() { Reset(); }
  void Reset();

  void SetPolyphony(uint32_t voices) { polyphony_ = voices < 1 ? 1 : (voices > 16 ? 16 : voices); }
  uint32_t Polyphony() const { return polyphony_; }
  uint32_t NextVoice() const { return nextVoice_; }
  int32_t VoiceNote(uint32_t voice) const { return voiceNote_[voice]; }
  int32_t HeldCount() const { return heldCount_; }

  // pick(current voice, number of voices) answers the voice for the note.
  template <typename Pick>
  void NoteOn(const PolyItem& item, PolyRing& ring, Pick&& pick) {
    const uint8_t n = item.data1 > 127 ? 127 : item.data1;
    if (heldOrder_[n] != 0) {
      PostNoteOff(ring, heldOrder_[n], n);
      if (voiceNote_[heldOrder_[n]] == n) voiceNote_[heldOrder_[n]] = -1;
    } else {
      ++heldCount_;
    }
    const uint32_t v = pick(nextVoice_, polyphony_);
    nextVoice_ = v + 1 > polyphony_ ? 1 : v + 1;
    if (voiceNote_[v] >= 0) PostNoteOff(ring, v, static_cast<uint8_t>(voiceNote_[v]));
    heldOrder_[n] = static_cast<uint8_t>(v);
    voiceNote_[v] = n;
    PolyItem posted = item;
    posted.target = static_cast<uint8_t>(v);
    ring.Post(posted);
  }
  // Answers true when no key is held any more (the Master's own gate closes).
  bool NoteOff(const PolyItem& item, PolyRing& ring);
  void Sustain(bool down, PolyRing& ring);
  void AllNotesOff(PolyRing& ring);
  // All sound off: every voice free, the next voice 1.
  void Clear();

 private:
  static void PostNoteOff(PolyRing& ring, uint32_t voice, uint8_t note);

  uint32_t polyphony_ = 1;
  uint32_t nextVoice_ = 1;
  std::array<int32_t, kMaxVoices + 1> voiceNote_{};  // entry 0 is never a voice
  std::array<uint8_t, 128> heldOrder_{};             // per note: the voice playing it, 0 none
  int32_t heldCount_ = 0;
  bool sustain_ = false;
};

}  // namespace QvrlMirelockVoiceController
