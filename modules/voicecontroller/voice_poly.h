// Polyphony across Voice Controller instances: the Master picks a voice for every note, posts the
// notes into a ring inside its own object and marks the sample at which a batch applies with a
// marker sample on its first output; each Voice reads the markers on its input and copies the
// batch it names out of the Master's ring.
//
// The ring is written by the Master's audio thread and copied by the Voices' audio threads, so
// its slots are atomics: a Voice never reads a torn slot. A Voice copies a batch after the Master
// rendered the block that posted it, or the one after (hosts that pipeline the two), so the ring
// holds two full blocks of batches: one record per frame at most, and every item those can carry
// (pitch-wheel floods are thinned to their last value per batch). Only a batch larger than the
// whole ring loses its oldest items.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace QvrlMirelockVoiceController {

// Records: two blocks of 4096 frames with a batch on every frame; the marker's record field
// stays below the float exponent of infinity.
inline constexpr uint32_t kPolyRecordCount = 8192;
// Items: every record's notes, their note-offs and a voice's stolen note-off, with room to spare.
inline constexpr uint32_t kPolyItemCount = 32768;
inline constexpr uint32_t kMaxVoices = 16;
inline constexpr uint8_t kPolyAllVoices = 0;  // target of an item meant for every voice

// One posted MIDI message and the voice it is for.
struct PolyItem {
  uint8_t status = 0;  // without channel bits
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  uint8_t target = kPolyAllVoices;
};

// The marker sample of a record: bit pattern 0x40800000 + (record << 16), 4.0 + record / 32 for
// the first 128 records, then on up the octaves (always finite).
float MarkerSample(uint32_t record);
// The record a sample marks. Only the exact patterns count: any other value at or above 2 (a loud
// input the Master passes on, say) is ordinary audio.
std::optional<uint32_t> MarkerRecord(float sample);
// The highest sample the Master passes on through its first output: below every marker.
float MasterPassLimit();

// A batch as a Voice copies it; storage made once, at construction.
struct PolyBatch {
  uint32_t count = 0;
  std::vector<PolyItem> items = std::vector<PolyItem>(kPolyItemCount);
};

// The Master's item ring and its records {first item slot, item count}.
class PolyRing {
 public:
  PolyRing() { Reset(); }
  void Reset();

  // Adds an item to the open batch (opening one). A pitch-wheel value replaces the one its target
  // got earlier in the same batch (only the last one counts at that sample). A batch larger than
  // the ring loses its oldest items.
  void Post(const PolyItem& item);
  bool BatchOpen() const { return batchCount_ > 0; }
  // Writes the open batch's record; answers its index for the marker.
  uint32_t CloseBatch();
  // Record `record`'s items (any thread).
  void CopyRecord(uint32_t record, PolyBatch& out) const;

 private:
  std::vector<std::atomic<uint32_t>> items_ = std::vector<std::atomic<uint32_t>>(kPolyItemCount);
  std::vector<std::atomic<uint64_t>> records_ =
      std::vector<std::atomic<uint64_t>>(kPolyRecordCount);
  uint32_t itemWrite_ = 0;
  uint32_t recordWrite_ = 0;
  uint32_t batchStart_ = 0;
  uint32_t batchCount_ = 0;
  // Per target: the slot of the open batch's pitch-wheel item, or kNoSlot.
  static constexpr uint32_t kNoSlot = ~0u;
  std::array<uint32_t, kMaxVoices + 1> pitchSlot_{};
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
  // All sound off: every voice free, no key held, the pedal up, the next voice 1.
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
